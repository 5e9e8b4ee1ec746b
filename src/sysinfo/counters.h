#pragma once
// The machine's running totals and current sizes per processor, disk and interface, as one
// Prometheus scrape reads them: each source once, no sample, no wait. A part is absent where the
// OS has no such facility at all, and carries its error where the read failed.
#include "sysinfo/sysinfo.h"

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sysinfo {

// A fixed set of figures indexed by an enumeration ending in `count`; a figure the OS does not
// keep is not set, so it is left out rather than shown as 0.
template <class Field>
class Figures {
public:
    static constexpr std::size_t size = static_cast<std::size_t>(Field::count);
    void set(Field field, double value) {
        values_[index(field)] = value;
        present_.set(index(field));
    }
    bool has(Field field) const { return present_.test(index(field)); }
    double operator[](Field field) const { return values_[index(field)]; }

private:
    static constexpr std::size_t index(Field field) { return static_cast<std::size_t>(field); }
    std::array<double, size> values_{};
    std::bitset<size> present_;
};

// --- Processors and the kernel's own counters -------------------------------------------------

// Seconds since boot; guest time is also inside user and nice, as the kernel counts it.
enum class CpuMode { user, nice, system, idle, iowait, irq, softirq, steal, guestUser, guestNice, count };

// The modes in GetSystemTimes' three: user and nice are user; system, irq, softirq and steal are
// system; idle and iowait (a processor waiting for a disk does no work) are idle. A mode the OS does
// not count adds nothing.
CpuTimes cpuTimesOf(const Figures<CpuMode>& seconds);

struct ProcessorTimes {
    unsigned cpu = 0;
    Figures<CpuMode> seconds;
};

enum class KernelFigure { bootTime, contextSwitches, forks, interrupts, procsRunning, procsBlocked, count };

struct KernelCounters {
    std::vector<ProcessorTimes> processors;
    std::optional<Figures<CpuMode>> total; // all processors together, where the OS sums them
    Figures<KernelFigure> figures;
};

// --- Memory, load, pressure ------------------------------------------------------------------

// One line of the memory table, named as the OS names it ("MemTotal", "Active(anon)").
struct MemoryField {
    std::string name;
    double value = 0;
    bool bytes = true; // false for counts such as HugePages_Total
};

struct LoadAverage {
    double load1 = 0, load5 = 0, load15 = 0;
    std::int64_t tasks = 0; // scheduling entities that exist, the threads of every process
};

// Seconds some (waiting) or all (stalled) runnable tasks were delayed.
enum class Stall { cpuWaiting, cpuStalled, ioWaiting, ioStalled, memoryWaiting, memoryStalled, count };

enum class VmFigure { oomKill, pgfault, pgmajfault, pgpgin, pgpgout, pswpin, pswpout, count };

// --- Host ------------------------------------------------------------------------------------

struct KernelIdentity {
    std::string sysname, nodename, release, version, machine, domainname;
};

// The os-release keys, by their lower-case names ("pretty_name"); missing ones are empty.
struct OsRelease {
    std::vector<std::pair<std::string, std::string>> keys;
    std::optional<double> versionNumber; // VERSION_ID as a number, where it reads as one
};

struct FileHandles {
    double allocated = 0, maximum = 0;
};

// --- Disks and interfaces --------------------------------------------------------------------

// In base units: sectors read and written as bytes (512 each), milliseconds as seconds.
enum class DiskFigure {
    readsCompleted,
    readsMerged,
    readBytes,
    readSeconds,
    writesCompleted,
    writesMerged,
    writtenBytes,
    writeSeconds,
    ioNow,
    ioSeconds,
    ioWeightedSeconds,
    discardsCompleted,
    discardsMerged,
    discardedSectors,
    discardSeconds,
    flushRequests,
    flushSeconds,
    count
};

struct DiskStats {
    std::string device;
    Figures<DiskFigure> figures;
};

// In the order of /proc/net/dev's columns.
enum class TrafficFigure {
    receiveBytes,
    receivePackets,
    receiveErrs,
    receiveDrop,
    receiveFifo,
    receiveFrame,
    receiveCompressed,
    receiveMulticast,
    transmitBytes,
    transmitPackets,
    transmitErrs,
    transmitDrop,
    transmitFifo,
    transmitColls,
    transmitCarrier,
    transmitCompressed,
    count
};

struct InterfaceTraffic {
    std::string device;
    Figures<TrafficFigure> figures;
};

// receiveNohandler: packets received for no protocol handler, a counter the link facts carry.
enum class LinkFigure { up, carrier, mtuBytes, speedBytes, receiveNohandler, count };

struct InterfaceLink {
    std::string device;
    Figures<LinkFigure> figures;
    std::string address, broadcast, duplex, ifalias, operstate;
};

// --- Sockets and protocols -------------------------------------------------------------------

// "TCP_inuse", "sockets_used", "TCP_mem_bytes", "Tcp_InSegs": the exporter's name after its prefix.
struct NamedFigure {
    std::string name;
    double value = 0;
};

// The sockets the dashboard counts among the kernel's socket counts: TCP in use and in TIME_WAIT
// (counted once for both families, on the IPv4 line), UDP in use.
std::int64_t socketsIn(const std::vector<NamedFigure>& sockstat);

// --- This process ----------------------------------------------------------------------------

enum class SelfFigure { cpuSeconds, residentBytes, virtualBytes, openFds, maxFds, startTime, count };

// --- One reading -----------------------------------------------------------------------------

template <class T>
struct Part {
    std::optional<Result<T>> value; // absent: this OS has no such facility
    double seconds = 0;             // how long its read took
};

// The part's value where it was read, else null.
template <class T>
const T* valueOf(const Part<T>& part) {
    return part.value && *part.value ? &**part.value : nullptr;
}

// A part read by `read` (which returns a Result), with the time the read took.
template <class Read>
auto timed(Read read) {
    const auto start = std::chrono::steady_clock::now();
    auto result = read();
    Part<typename decltype(result)::value_type> part{std::move(result), 0};
    part.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return part;
}

struct CounterReading {
    std::chrono::steady_clock::time_point taken; // when the reading began, for rates between two
    Part<KernelCounters> kernel; // the processors' times and the kernel's counters: one table
    Part<std::vector<MemoryField>> memory;
    Part<LoadAverage> load;
    Part<Figures<Stall>> pressure;
    Part<KernelIdentity> uname;
    Part<OsRelease> os;
    Part<FileHandles> filefd;
    Part<double> entropy;
    Part<Figures<VmFigure>> vmstat;
    Part<std::vector<DiskStats>> disks;
    Part<std::vector<InterfaceTraffic>> traffic;
    Part<std::vector<InterfaceLink>> links;
    Part<std::vector<NamedFigure>> sockstat;
    Part<std::vector<NamedFigure>> netstat;
    Part<ProcessTally> processes;
    Figures<SelfFigure> self; // what the OS tells of this process; never a failure
};

// Which tables a reading takes: every one for a scrape, or only those a moment's levels and rates
// are made of (processor times, memory, load, disks, interface traffic), which the history reads
// every few seconds and for which a process count or a netlink walk would be wasted.
enum class CounterScope { scrape, activity };

CounterReading readCounters(const System& system, CounterScope scope = CounterScope::scrape);

} // namespace sysinfo
