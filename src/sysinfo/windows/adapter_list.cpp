#include "adapter_list.h"
#include "win32/errors.h"

namespace sysinfo {

Result<AdapterList> AdapterList::read(ULONG flags) {
    AdapterList list;
    ULONG size = 16 * 1024;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the call that sizes it and the next.
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        list.buffer_.resize(size);
        status = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(list.buffer_.data()), &size);
    }
    if (status == ERROR_NO_DATA) {
        list.buffer_.clear();
        return list;
    }
    if (status != NO_ERROR) return std::unexpected(win32::apiError("GetAdaptersAddresses", status));
    return list;
}

DWORD readInterfaceRow(const IP_ADAPTER_ADDRESSES& adapter, MIB_IF_ROW2& row) {
    row = MIB_IF_ROW2{};
    // The LUID names every adapter; its IPv4 and IPv6 indexes are 0 where that protocol is unbound.
    row.InterfaceLuid = adapter.Luid;
    return GetIfEntry2(&row);
}

} // namespace sysinfo
