// POSIX hands the arguments over as the bytes typed, UTF-8 on any current system.
#include "options/options.h"

namespace options {

Platform currentPlatform() { return Platform::posix; }

std::vector<std::string> processArguments(int argc, char** argv) {
    if (argc < 1) return {};
    return {argv + 1, argv + argc};
}

} // namespace options
