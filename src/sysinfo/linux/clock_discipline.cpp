// adjtimex(2) (kernel/time/ntp.c), asked to change nothing: the kernel clock's discipline as the
// NTP daemon left it. Read with the system call, as node_exporter reads it, whatever root the
// system reads its files below: the clock is the running kernel's.
// Windows gives programs no such state (GetSystemTimeAdjustmentPrecise shows only the adjustment
// applied per tick); there the part is absent.
#include "network_table_parsers.h"
#include "proc_files.h"

#include <cerrno>
#include <sys/timex.h>

namespace sysinfo {

Figures<ClockFigure> clockFiguresFrom(const KernelClock& clock) {
    // The offset and jitter are in nanoseconds when STA_NANO is set, else microseconds; the error
    // bounds and the tick always in microseconds; frequencies in ppm with a 16-bit fraction.
    constexpr int staNano = 0x2000, timeError = 5;
    constexpr double ppmWithFraction = 1e6 * 65536;
    const double fineUnit = (clock.status & staNano) != 0 ? 1e9 : 1e6;
    Figures<ClockFigure> figures;
    const auto set = [&](ClockFigure figure, double value) { figures.set(figure, value); };
    set(ClockFigure::syncStatus, clock.state == timeError ? 0 : 1);
    set(ClockFigure::offsetSeconds, static_cast<double>(clock.offset) / fineUnit);
    set(ClockFigure::frequencyAdjustmentRatio, 1 + static_cast<double>(clock.freq) / ppmWithFraction);
    set(ClockFigure::maxErrorSeconds, static_cast<double>(clock.maxerror) / 1e6);
    set(ClockFigure::estimatedErrorSeconds, static_cast<double>(clock.esterror) / 1e6);
    set(ClockFigure::status, clock.status);
    set(ClockFigure::loopTimeConstant, static_cast<double>(clock.constant));
    set(ClockFigure::tickSeconds, static_cast<double>(clock.tick) / 1e6);
    set(ClockFigure::ppsFrequencyHertz, static_cast<double>(clock.ppsfreq) / ppmWithFraction);
    set(ClockFigure::ppsJitterSeconds, static_cast<double>(clock.jitter) / fineUnit);
    set(ClockFigure::ppsShiftSeconds, clock.shift);
    set(ClockFigure::ppsStabilityHertz, static_cast<double>(clock.stabil) / ppmWithFraction);
    set(ClockFigure::ppsJitterCount, static_cast<double>(clock.jitcnt));
    set(ClockFigure::ppsCalibrationCount, static_cast<double>(clock.calcnt));
    set(ClockFigure::ppsErrorCount, static_cast<double>(clock.errcnt));
    set(ClockFigure::ppsStabilityExceededCount, static_cast<double>(clock.stbcnt));
    set(ClockFigure::taiOffsetSeconds, clock.tai);
    return figures;
}

Part<Figures<ClockFigure>> readClockDiscipline() {
    return timed([]() -> Result<Figures<ClockFigure>> {
        timex asked{};
        const int state = ::adjtimex(&asked);
        if (state < 0) return std::unexpected("adjtimex: " + errorText(errno));
        return clockFiguresFrom({state, asked.offset, asked.freq, asked.maxerror, asked.esterror, asked.status,
                                 asked.constant, asked.tick, asked.ppsfreq, asked.jitter, asked.shift, asked.stabil,
                                 asked.jitcnt, asked.calcnt, asked.errcnt, asked.stbcnt, asked.tai});
    });
}

} // namespace sysinfo
