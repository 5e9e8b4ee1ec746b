// The C runtime's argv is in the ANSI code page; the UTF-16 command line keeps every character.
#include "options/options.h"
#include "win32/text.h"

#include <windows.h>

#include <shellapi.h>

#include <memory>

namespace options {

Platform currentPlatform() { return Platform::windows; }

std::vector<std::string> processArguments(int, char**) {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> words(CommandLineToArgvW(GetCommandLineW(), &count),
                                                              &LocalFree);
    std::vector<std::string> arguments;
    if (!words) return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(win32::narrow(words.get()[i]));
    return arguments;
}

} // namespace options
