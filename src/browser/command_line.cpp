/*
 * Turns a program name and its arguments into one Windows command line, quoting only the items
 * that need it.
 */
#include "browser/command_line.h"

namespace browser {
namespace {

std::string quoted(const std::string& item) {
    // An empty item is still quoted, as "", so that it counts as an argument.
    if (item.find_first_of(" \t\"") == std::string::npos && !item.empty()) return item;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : item) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A run of backslashes before a quote is doubled, plus one to escape the quote: a\"b
        // becomes a\\\"b.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled so they do not escape the closing quote.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

} // namespace

std::string joinCommandLine(const std::vector<std::string>& items) {
    std::string line;
    for (const auto& item : items) {
        if (!line.empty()) line += ' ';
        line += quoted(item);
    }
    return line;
}

} // namespace browser
