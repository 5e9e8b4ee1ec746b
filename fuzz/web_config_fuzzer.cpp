// The web configuration reader on any text: it reads or refuses with a line inside the text, and
// what it reads keeps its promises (header values without control characters, bcrypt hashes
// that parse, a minimum version not above the maximum).
#include "access/web_config.h"
#include "bcrypt_hash.h"
#include "yaml_subset.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lines = static_cast<int>(std::ranges::count(text, '\n')) + 1;
    if (const auto yaml = access_control::parseYaml(text); !yaml && (yaml.error().line < 1 || yaml.error().line > lines))
        std::abort();
    const auto config = access_control::readWebConfig(text, "/etc/velkaro");
    if (!config) {
        if (config.error().line < 0 || config.error().line > lines || config.error().message.empty()) std::abort();
        return 0;
    }
    for (const auto& header : config->headers)
        if (std::ranges::any_of(header.value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; })) std::abort();
    if (config->users)
        for (const auto& user : *config->users)
            if (!access_control::parseBcryptSetting(user.hash)) std::abort();
    if (config->tls && (config->tls->minVersion > config->tls->maxVersion || config->tls->certFile.empty()))
        std::abort();
    return 0;
}
