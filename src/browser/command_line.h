#pragma once
// A Windows command line from a program name and its arguments.
#include <string>
#include <vector>

namespace browser {

// Joined by single blanks; an item is quoted only when it holds a blank, a tab or a double quote,
// with backslashes doubled before a quote as the C runtime's parser expects.
std::string joinCommandLine(const std::vector<std::string>& items);

} // namespace browser
