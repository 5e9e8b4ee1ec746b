#pragma once
// How the kernel disciplines the system clock: whether it is synchronised, its offset and frequency
// adjustment, error bounds, and the pulse-per-second signal's state, as node_exporter's timex
// collector shows them. Absent where the OS keeps no such state for programs to read.
#include "sysinfo/counters.h"

namespace sysinfo {

// In base units: seconds, hertz, a ratio; counts as counts; the status word as its number.
enum class ClockFigure {
    syncStatus, // 1 synchronised, 0 not
    offsetSeconds,
    frequencyAdjustmentRatio,
    maxErrorSeconds,
    estimatedErrorSeconds,
    status,
    loopTimeConstant,
    tickSeconds,
    ppsFrequencyHertz,
    ppsJitterSeconds,
    ppsShiftSeconds,
    ppsStabilityHertz,
    ppsJitterCount,
    ppsCalibrationCount,
    ppsErrorCount,
    ppsStabilityExceededCount,
    taiOffsetSeconds,
    count
};

Part<Figures<ClockFigure>> readClockDiscipline();

} // namespace sysinfo
