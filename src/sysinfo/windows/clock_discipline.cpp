// Windows gives programs no kernel clock discipline to read (GetSystemTimeAdjustmentPrecise shows
// only the adjustment applied per tick, not whether or how well the clock is synchronised): the part
// is absent, and /metrics has no timex collector there.
#include "sysinfo/clock_discipline.h"

namespace sysinfo {

Part<Figures<ClockFigure>> readClockDiscipline() { return {}; }

} // namespace sysinfo
