#pragma once
// A Windows command line from its arguments, by the C runtime's rules (CommandLineToArgvW): an
// argument is taken whole between double quotes, and backslashes are literal unless they precede a
// quote. Text only, so that it is the same rule on every OS and tested there.
#include <string>
#include <string_view>
#include <vector>

namespace command_line {

// The argument between double quotes, a quote in it and the backslashes before it (or before the
// closing quote) escaped.
inline std::string quoted(std::string_view argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// The argument as it is, unless it is empty or holds a blank, a tab or a double quote.
inline std::string asArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
    return quoted(argument);
}

// The arguments, each as `asArgument` writes it, joined by single blanks.
inline std::string joined(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty()) line += ' ';
        line += asArgument(argument);
    }
    return line;
}

} // namespace command_line
