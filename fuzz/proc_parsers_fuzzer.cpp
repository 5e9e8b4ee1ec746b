// Every /proc parser on arbitrary text: no crash, and figures within their own bounds.
#include "counter_parsers.h"
#include "process_files.h"
#include "network_table_parsers.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte chooses the parser, so an empty input has nothing to choose with.
    if (size == 0) return 0;
    // Everything after the selector byte is the text handed to the chosen parser.
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Nineteen choices: selectors 0 to 17 each have a case and only 18 reaches default; for
    // example, a byte of 37 gives 37 % 19 = 18.
    switch (data[0] % 19) {
    case 0:
        if (const auto counters = sysinfo::parseKernelCounters(text)) (void)sysinfo::cpuTimesOf(*counters);
        break;
    case 1: (void)sysinfo::parseCpuInfo(text); break;
    case 2: (void)sysinfo::ratedClockInModelName(text); break;
    case 3:
        if (const auto fields = sysinfo::parseMemoryFields(text)) {
            const auto memory = sysinfo::memoryStatusOf(*fields);
            // A derived memory status must keep its load at or below 100 and its available amount
            // at or below the total.
            if (memory && (memory->load > 100 || memory->available > memory->total)) std::abort();
        }
        break;
    case 4: (void)sysinfo::parseMountInfo(text); break;
    case 5: (void)sysinfo::parseBlockFileSystems(text); break;
    case 6: (void)sysinfo::platformNameOf(sysinfo::parseOsRelease(text)); break;
    case 7: (void)sysinfo::parseUptime(text); break;
    case 8: (void)sysinfo::parseStatThreads(text); break;
    case 9: (void)sysinfo::parseLoadAverage(text); break;
    case 10:
        if (const auto interfaces = sysinfo::parseNetDevTraffic(text)) (void)sysinfo::interfaceTotalsOf(*interfaces);
        break;
    case 11:
        // A parsed process name is taken from the text, so it can never be longer than the text.
        if (const auto stat = sysinfo::parseProcessStat(text); stat && stat->name.size() > text.size()) std::abort();
        break;
    case 12: (void)sysinfo::parseProcessIo(text); break;
    case 13:
        // The command line is held to the same bound as the process name.
        if (const auto command = sysinfo::commandLineOf(text); command && command->size() > text.size()) std::abort();
        break;
    case 14: (void)sysinfo::parseArpTable(text); break;
    case 15: {
        // The conntrack parser fills figures passed in by the caller rather than returning them.
        sysinfo::Figures<sysinfo::ConntrackFigure> conntrack;
        (void)sysinfo::parseConntrackStatistics(text, conntrack);
        break;
    }
    case 16: (void)sysinfo::parseSoftnetStat(text); break;
    case 17: (void)sysinfo::parseUdpQueues(text, "v4"); break;
    // Selector 18 runs two parsers, the socket figures and the disk statistics, on the same text,
    // and passes each disk's figures on to diskCountersOf.
    default: {
        std::vector<sysinfo::NamedFigure> sockets;
        sysinfo::parseSockStatFigures(text, 4096, sockets);
        (void)sysinfo::socketsIn(sockets);
        for (const auto& disk : sysinfo::parseDiskStatsFigures(text)) (void)sysinfo::diskCountersOf(disk);
    }
    }
    return 0;
}
