#pragma once
// The process view's JSON: the machine's CPU share and what no listed process accounts for, then
// the processes in the order asked, at most as many as asked, only those that hold the filter when
// one is given. A reply is bounded whatever the processes: each command's text and the whole.
#include "snapshot/process_rates.h"
#include "sysinfo/process_list.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
    // Text that a process's name, user, pid (its decimal digits) or command must hold; letters A to Z
    // match in either case, any other byte only as itself. Empty: every process.
    std::string filter;
};

// At most this many bytes of a command's JSON text (between its quotes, escapes counted as
// written); a longer one is cut at a whole character and its row carries "commandCut":true.
inline constexpr std::size_t commandBytesShown = 4096;
// At most this many bytes of a reply: the rows that would pass it are left out, and the reply
// carries "rowsCut":true. 2,000 rows of commands at their bound fit.
inline constexpr std::size_t replyBytesShown = 8 * 1024 * 1024;

// Whether `text` holds `filter` (as ProcessSelection::filter says).
bool holdsFilter(std::string_view text, std::string_view filter);

// Whether the name, user or pid of a process holds the filter; its command is asked apart, since
// reading it costs a file.
bool matchesApartFromCommand(const sysinfo::ProcessEntry& entry, std::string_view filter);

// The processes to send, in order: indices into the listing (and its rates), taken from
// `candidates` (indices too) or, without them, from every process. The filter is not applied here.
std::vector<std::size_t> selectProcesses(const sysinfo::ProcessListing& listing, const ProcessRates& rates,
                                         const ProcessSelection& selection,
                                         std::optional<std::vector<std::size_t>> candidates = std::nullopt);

// `commands` holds one command line per row when they are shown; when it is empty each row's
// executable name stands for its command. `matchCount`, how many processes hold the filter, is
// written when a filter was given. `bound` is the reply's (replyBytesShown but in tests).
std::string encodeProcesses(const sysinfo::ProcessListing& listing, const ProcessRates& rates,
                            const std::vector<std::size_t>& rows,
                            const std::vector<std::optional<std::string>>& commands,
                            std::optional<std::size_t> matchCount = std::nullopt,
                            std::size_t bound = replyBytesShown);

// The whole reply for a selection: the processes that hold its filter, ordered and cut to its
// limit, written with their command lines when shown. `readCommand` reads one process's command
// line; it is asked only for the rows sent and, with a filter, for the processes whose name, user
// and pid do not hold it.
using CommandReader = std::function<std::optional<std::string>(const sysinfo::ProcessEntry&)>;
std::string processesReply(const sysinfo::ProcessListing& listing, const ProcessRates& rates,
                           const ProcessSelection& selection, const CommandReader& readCommand);

} // namespace snapshot
