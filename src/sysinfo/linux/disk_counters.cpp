// Stands in for IOCTL_DISK_PERFORMANCE per physical disk: /proc/diskstats, every column the
// kernel has (11, 15 or 17 after the name), for the whole disks the disk I/O totals count.
// Sectors are 512 bytes whatever the disk's own sector size; milliseconds become seconds.
#include "counter_parsers.h"

namespace sysinfo {
namespace {

constexpr double sectorBytes = 512, millisecond = 0.001;

// Column after the name, its figure and its scale.
struct Column {
    DiskFigure figure;
    double scale;
};
constexpr Column columns[] = {{DiskFigure::readsCompleted, 1},
                              {DiskFigure::readsMerged, 1},
                              {DiskFigure::readBytes, sectorBytes},
                              {DiskFigure::readSeconds, millisecond},
                              {DiskFigure::writesCompleted, 1},
                              {DiskFigure::writesMerged, 1},
                              {DiskFigure::writtenBytes, sectorBytes},
                              {DiskFigure::writeSeconds, millisecond},
                              {DiskFigure::ioNow, 1},
                              {DiskFigure::ioSeconds, millisecond},
                              {DiskFigure::ioWeightedSeconds, millisecond},
                              {DiskFigure::discardsCompleted, 1},
                              {DiskFigure::discardsMerged, 1},
                              {DiskFigure::discardedSectors, 1},
                              {DiskFigure::discardSeconds, millisecond},
                              {DiskFigure::flushRequests, 1},
                              {DiskFigure::flushSeconds, millisecond}};

} // namespace

std::vector<DiskStats> parseDiskStatsFigures(std::string_view diskstats) {
    std::vector<DiskStats> disks;
    forEachLine(diskstats, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.size() < 14) return; // major minor name and at least the 11 classic columns
        DiskStats disk{std::string(fields[2]), {}};
        for (std::size_t i = 0; i < std::size(columns) && i + 3 < fields.size(); ++i) {
            const auto value = parseUnsigned(fields[i + 3]);
            if (!value) return;
            disk.figures.set(columns[i].figure, static_cast<double>(*value) * columns[i].scale);
        }
        disks.push_back(std::move(disk));
    });
    return disks;
}

} // namespace sysinfo
