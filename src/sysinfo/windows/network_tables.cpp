// Windows keeps its neighbour, connection and socket tables in forms of its own (GetIpNetTable2,
// the filtering platform), which node_exporter's Linux families do not describe: every part is
// absent, and /metrics has no such collectors there.
#include "sysinfo/network_tables.h"

namespace sysinfo {

NetworkTables readNetworkTables(const System&) { return {}; }

} // namespace sysinfo
