#include "access/protection.h"

#include "decoy.h"
#include "verified_cache.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace access_control {
namespace {

// Larger than any sensible configuration; a bigger file is a mistake, not something to parse.
constexpr std::uintmax_t fileLimit = 1024 * 1024;

std::expected<std::string, std::string> readFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected(utf8Name(file) + ": " + ec.message());
    if (size > fileLimit) return std::unexpected(utf8Name(file) + ": larger than 1 MiB");
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::unexpected(utf8Name(file) + ": cannot be opened");
    std::ostringstream content;
    content << stream.rdbuf();
    return std::move(content).str();
}

std::string randomSalt() {
    std::random_device device;
    std::string salt;
    for (int i = 0; i < 4; ++i) {
        const auto word = device();
        salt.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
    return salt;
}

} // namespace

std::expected<std::shared_ptr<const Protection>, std::string> loadProtection(const std::filesystem::path& file) {
    const auto content = readFile(file);
    if (!content) return std::unexpected(content.error());
    const auto config = readWebConfig(*content, file.parent_path());
    if (!config) return std::unexpected(describe(config.error(), file));

    auto protection = std::make_shared<Protection>();
    protection->sources.push_back(file);
    if (config->tls) {
        auto tls = makeTlsContext(*config->tls);
        if (!tls) return std::unexpected(describe(tls.error(), file));
        protection->tls = std::move(*tls);
        for (const auto& named : {config->tls->certFile, config->tls->keyFile, config->tls->clientCaFile})
            if (!named.empty()) protection->sources.push_back(named);
    }
    protection->headers = config->headers;
    if (config->users) {
        protection->passwords = Passwords{*config->users, decoyHashFor(*config->users), randomSalt(),
                                          std::make_shared<VerifiedCache>()};
    }
    return protection;
}

} // namespace access_control
