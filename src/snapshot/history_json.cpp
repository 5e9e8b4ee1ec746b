/*
 * Encodes a HistoryTable as one JSON object. Its fields, in order, are the range and step, the
 * wall-clock times, one value array per column under "series", and each column's description under
 * "kinds". The "min" and "max" arrays follow only for tables that carry them, and "busiest" holds
 * per-entry top programs. Every number passes through historyRounded, and a missing or non-finite
 * value is written as null.
 */
#include "snapshot/history_json.h"

#include "snapshot/history_series.h"
#include "snapshot/json_writer.h"

#include <cmath>

namespace snapshot {
namespace {

void appendNumber(std::string& out, double value) {
    // Rounding happens before encoding. When appendFloat reports failure, null is written instead.
    if (!json::appendFloat(out, historyRounded(value))) out += "null"; // the rings keep finite values only
}

void appendValues(std::string& out, const std::vector<std::optional<double>>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        if (values[i]) appendNumber(out, *values[i]);
        else out += "null";
    }
    out += ']';
}

template <class Pick>
void appendSeries(std::string& out, std::string_view key, const HistoryTable& table, Pick pick) {
    out += ",\"";
    out += key;
    out += "\":{";
    bool first = true;
    // Columns appear in table order, each as "name":[values].
    for (const auto& column : table.columns) {
        if (!first) out += ',';
        first = false;
        json::appendString(out, column.name);
        out += ':';
        appendValues(out, pick(column));
    }
    out += '}';
}

// Per series what its name says: {"kind":..,"device":..,"unit":..}, without "device" for a figure
// of the whole machine, so that the page never takes a name apart.
void appendKinds(std::string& out, const HistoryTable& table) {
    out += ",\"kinds\":{";
    bool first = true;
    for (const auto& column : table.columns) {
        const auto description = describeSeries(column.name);
        // A column without a description is left out of "kinds" but still appears under "series".
        if (!description) continue; // every name the sample makes has one
        if (!first) out += ',';
        first = false;
        json::appendString(out, column.name);
        out += ":{\"kind\":";
        json::appendString(out, description->kind);
        if (!description->device.empty()) {
            out += ",\"device\":";
            json::appendString(out, description->device);
        }
        out += ",\"unit\":";
        json::appendString(out, description->unit);
        out += '}';
    }
    out += '}';
}

// Empty slots are skipped, so the array holds zero to three entries. Each entry is [name, pid,
// figure], with the figure rounded like the series values.
void appendPrograms(std::string& out, std::string_view key, const std::array<BusyProgram, 3>& programs) {
    out += '"';
    out += key;
    out += "\":[";
    bool first = true;
    for (const auto& program : programs) {
        if (program.empty()) continue;
        if (!first) out += ',';
        first = false;
        out += '[';
        json::appendString(out, program.nameView());
        out += ',';
        json::appendInteger(out, static_cast<std::uint64_t>(program.pid));
        out += ',';
        appendNumber(out, program.figure);
        out += ']';
    }
    out += ']';
}

} // namespace

double historyRounded(double value) {
    const auto magnitude = std::fabs(value);
    // Below 100 a value keeps two decimals, so 3.14159 becomes 3.14 and -0.456 becomes -0.46.
    if (magnitude < 100) return std::round(value * 100) / 100;
    // Three significant digits: what a chart or a tooltip shows, and far fewer distinct digits
    // for gzip to carry (an hour of memory bytes to the byte is most of a reply's entropy).
    const auto drop = std::pow(10.0, std::floor(std::log10(magnitude)) - 2);
    // For 123456, log10 is about 5.09 and floor gives 5, so drop is 10^3. round(123.456) is 123,
    // which gives 123000. A zero or tiny value never reaches here because of the check above.
    return std::round(value / drop) * drop;
}

std::string encodeHistory(const HistoryTable& table, std::string_view range, int step) {
    std::string out;
    // The reserve guesses 16 bytes per value, for the time array plus one array per column.
    out.reserve(64 + table.wallMilliseconds.size() * 16 * (table.columns.size() + 1));
    out += "{\"range\":";
    json::appendString(out, range);
    out += ",\"step\":";
    json::appendInteger(out, static_cast<std::int64_t>(step));
    out += ",\"time\":[";
    for (std::size_t i = 0; i < table.wallMilliseconds.size(); ++i) {
        if (i > 0) out += ',';
        json::appendInteger(out, table.wallMilliseconds[i]);
    }
    out += ']';
    appendSeries(out, "series", table, [](const HistoryTable::Column& column) { return column.values; });
    appendKinds(out, table);
    // Whether minimum values exist is judged from the first column alone. An empty table writes
    // neither "min" nor "max".
    const bool minutes = !table.columns.empty() && !table.columns.front().minimum.empty();
    if (minutes) {
        appendSeries(out, "min", table, [](const HistoryTable::Column& column) { return column.minimum; });
        appendSeries(out, "max", table, [](const HistoryTable::Column& column) { return column.maximum; });
    }
    // Writes one object per entry of table.busiest, each with "cpu", "memory" and "io" arrays.
    out += ",\"busiest\":[";
    for (std::size_t i = 0; i < table.busiest.size(); ++i) {
        if (i > 0) out += ',';
        out += '{';
        appendPrograms(out, "cpu", table.busiest[i].cpu);
        out += ',';
        appendPrograms(out, "memory", table.busiest[i].memory);
        out += ',';
        appendPrograms(out, "io", table.busiest[i].io);
        out += '}';
    }
    out += "]}";
    return out;
}

} // namespace snapshot
