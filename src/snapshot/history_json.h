#pragma once
// The history's JSON form, compact: one array of times and one array per series, a null where a
// series had no value (a device that showed later, a counter that went back), and per point the
// busiest programs as [name, pid, figure]. Minutes carry their minimum and maximum beside the mean.
// "kinds" describes each series by the one table of kinds (history_series.h).
//
// {"range":"1h","step":3,"time":[ms since 1970, ...],"series":{"cpu":[12.5,null,...],...},
//  "kinds":{"cpu":{"kind":"cpu","unit":"percent"},"disk.read.sda":{"kind":"disk.read","device":"sda",
//  "unit":"bytes/s"},...},"min":{...},"max":{...},"busiest":[{"cpu":[["make",4242,93.5],...],...},...]}
#include "snapshot/history_rings.h"

#include <string>
#include <string_view>

namespace snapshot {

// `step` is the seconds between points (3 for samples, 60 for minutes).
std::string encodeHistory(const HistoryTable& table, std::string_view range, int step);

// A figure as the history shows it: two decimals below 100, three significant digits above.
double historyRounded(double value);

} // namespace snapshot
