// GetAdaptersAddresses lists every adapter (loopback and down ones too); GetIfEntry2 gives each
// one's 64-bit counters. Sockets are the rows of the extended TCP and UDP tables of both families.
#include "adapter_list.h"
#include "sysinfo/sysinfo.h"
#include "windows_rules.h"
#include "win32/errors.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

namespace sysinfo {
namespace {

// The first call, with no buffer, learns the size; each later try adds 4096 spare bytes because
// the table can grow between calls; success reads the leading row count, while any other error or
// four short buffers give 0.
template <class Reader>
DWORD rowsOf(Reader read) {
    ULONG size = 0;
    read(nullptr, &size);
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<unsigned char> buffer(size + 4096);
        size = static_cast<ULONG>(buffer.size());
        const DWORD status = read(buffer.data(), &size);
        if (status == NO_ERROR) return *reinterpret_cast<const DWORD*>(buffer.data()); // dwNumEntries leads
        if (status != ERROR_INSUFFICIENT_BUFFER) return 0;
    }
    return 0;
}

} // namespace

Result<InterfaceCounters> interfaceCounters(const System&) {
    // Anycast, multicast and DNS-server lists are skipped; only each adapter's interface row is
    // needed here.
    const auto adapters =
        AdapterList::read(GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER);
    if (!adapters) return std::unexpected(adapters.error());
    std::vector<Result<InterfaceCounters>> interfaces;
    adapters->forEach([&](const IP_ADAPTER_ADDRESSES& adapter) {
        MIB_IF_ROW2 row;
        // A failing adapter's error is kept among the results; sumInterfaceCounters decides how
        // errors and counters combine.
        if (const DWORD error = readInterfaceRow(adapter, row); error != NO_ERROR) {
            interfaces.push_back(std::unexpected(win32::apiError("GetIfEntry2", error)));
            return false;
        }
        interfaces.push_back(InterfaceCounters{row.OutOctets, row.InOctets, row.OutUcastPkts, row.InUcastPkts});
        return true;
    });
    return sumInterfaceCounters(interfaces);
}

// Counts TCP rows of every state and UDP rows for IPv4 and IPv6; a table that cannot be read adds
// 0 rather than failing the count.
std::int64_t countSockets(const System&) {
    std::int64_t rows = 0;
    for (const ULONG family : {AF_INET, AF_INET6}) {
        rows += rowsOf([family](void* table, ULONG* size) {
            return GetExtendedTcpTable(table, size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
        });
    }
    for (const ULONG family : {AF_INET, AF_INET6}) {
        rows += rowsOf([family](void* table, ULONG* size) {
            return GetExtendedUdpTable(table, size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
        });
    }
    return rows;
}

} // namespace sysinfo
