#pragma once
// The Windows layer asks the live system only; there is nothing to point elsewhere.

namespace sysinfo {

struct System {};

} // namespace sysinfo
