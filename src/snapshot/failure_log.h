#pragma once
// The collectors' failure lines: a description, ": " and the error's text. Users and log scrapers
// match the descriptions byte for byte (the full-width "，" in the processor one included), and
// "<nil>" stands where a failure has no error text of its own; never reword them.
#include "console/log.h"

#include <string_view>

namespace snapshot::failure {

inline constexpr std::string_view cpuUsage = "获取CPU使用率失败";
inline constexpr std::string_view processorDetails = "获取CPU详细信息失败，使用备用方案";
inline constexpr std::string_view memory = "获取内存信息失败";
inline constexpr std::string_view systemDisk = "获取磁盘信息失败";
inline constexpr std::string_view host = "获取主机信息失败";
inline constexpr std::string_view processes = "获取进程列表失败";
inline constexpr std::string_view network = "获取网络IO统计失败";
inline constexpr std::string_view partitions = "获取磁盘分区失败";
inline constexpr std::string_view diskIO = "获取磁盘IO统计失败";

inline constexpr std::string_view noErrorText = "<nil>";

// A volume whose query outlived the bound: once when it stops answering and is skipped, once when
// its call returns and it is asked again.
inline constexpr std::string_view volumeStuck = "磁盘卷无响应，暂停查询";
inline constexpr std::string_view volumeRecovered = "磁盘卷恢复响应";

// The history's sampler stopped for good (it never should): the history keeps what it had.
inline constexpr std::string_view history = "历史采样停止";

inline void log(std::string_view description, std::string_view error) {
    std::string line(description);
    line += ": ";
    line += error;
    console::logLine(line);
}

} // namespace snapshot::failure
