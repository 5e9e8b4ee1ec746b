#pragma once
// The process view's JSON: the machine's CPU share and what no listed process accounts for, then
// the processes in the order asked, at most as many as asked.
#include "snapshot/process_rates.h"
#include "sysinfo/process_list.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace snapshot {

// Figures from the largest down, a process without the figure last; names from A; pids from 1.
enum class ProcessOrder { cpu, memory, io, name, pid };

struct ProcessSelection {
    ProcessOrder order = ProcessOrder::cpu;
    std::optional<std::size_t> limit; // none: every process
    // A command line can carry a password: sent in full only when this is set (the server listens on
    // loopback alone, or access to it is protected); otherwise the executable's name stands for it.
    bool commandLinesShown = false;
};

// The processes to send, in order: indices into the listing (and its rates).
std::vector<std::size_t> selectProcesses(const sysinfo::ProcessListing& listing, const ProcessRates& rates,
                                         const ProcessSelection& selection);

// `commands` holds one command line per row when they are shown; when it is empty each row's
// executable name stands for its command.
std::string encodeProcesses(const sysinfo::ProcessListing& listing, const ProcessRates& rates,
                            const std::vector<std::size_t>& rows,
                            const std::vector<std::optional<std::string>>& commands);

} // namespace snapshot
