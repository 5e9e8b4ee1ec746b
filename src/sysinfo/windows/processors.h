#pragma once
// The processor facts' early question, for start-up.

namespace sysinfo {

// Starts the processor query without waiting for it, so that the first request finds its answer.
void askProcessorsEarly();

} // namespace sysinfo
