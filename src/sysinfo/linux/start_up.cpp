// Linux counts disk I/O and processes without being asked; nothing to switch on.
#include "sysinfo/sysinfo.h"

namespace sysinfo {

void startUp() {}

} // namespace sysinfo
