#pragma once
// The adapters GetAdaptersAddresses lists (loopback and down ones too), for the dashboard's
// network totals and the scrape's interfaces alike.
#include "sysinfo/sysinfo.h"

#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

namespace sysinfo {

class AdapterList {
public:
    // The list with the given GAA_FLAG_* flags; none at all is an empty list, not a failure.
    static Result<AdapterList> read(ULONG flags);

    template <class Visit>
    void forEach(Visit visit) const {
        if (buffer_.empty()) return;
        for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer_.data()); adapter != nullptr;
             adapter = adapter->Next)
            if (!visit(*adapter)) return;
    }

private:
    std::vector<unsigned char> buffer_; // 8-byte aligned by the allocator, as the list needs
};

// GetIfEntry2 for a listed adapter: its 64-bit counters and its link, or the call's error.
DWORD readInterfaceRow(const IP_ADAPTER_ADDRESSES& adapter, MIB_IF_ROW2& row);

} // namespace sysinfo
