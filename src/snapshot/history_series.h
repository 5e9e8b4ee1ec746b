#pragma once
// The kinds of the history's series, in one table: the sample names each series by it
// (`seriesName`) and /api/history describes each series by it (`describeSeries`), so the names
// and what the page is told about them cannot drift apart. A series is named by its kind alone for
// a figure of the whole machine ("cpu", "net.rx"), or by its kind, a dot and a device ("cpu.3",
// "disk.read.sda"); no kind's name is another kind's name with a dot after it, so a name has one
// reading.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace snapshot {

enum class SeriesKind {
    cpu, // the machine, or one processor
    memoryUsed,
    memoryPercent,
    swapUsed,
    systemDiskPercent,
    load1,
    load5,
    load15,
    netReceive, // the counted interfaces' total, or one interface
    netTransmit,
    diskRead,
    diskWrite,
    diskBusy,
};

struct SeriesKindEntry {
    SeriesKind kind;
    std::string_view name; // the series' name, or its name before the device
    std::string_view unit; // "percent", "bytes", "bytes/s" or "load"
};

std::span<const SeriesKindEntry> seriesKinds();

std::string seriesName(SeriesKind kind, std::string_view device = {});

struct SeriesDescription {
    std::string_view kind;
    std::string_view device; // empty for a figure of the whole machine
    std::string_view unit;
};

// What a series' name says, by the table (the device a view into `name`); nothing for a name the
// table does not make.
std::optional<SeriesDescription> describeSeries(std::string_view name);

} // namespace snapshot
