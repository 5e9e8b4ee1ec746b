#include "access/protection.h"

#include "bcrypt_hash.h"
#include "console/excerpt.h"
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
    const auto name = console::shortened(utf8Name(file), console::nameExcerptLength);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected(name + ": " + ec.message());
    if (size > fileLimit) return std::unexpected(name + ": larger than 1 MiB");
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::unexpected(name + ": cannot be opened");
    std::ostringstream content;
    content << stream.rdbuf();
    return std::move(content).str();
}

std::string decoyHashFor(const std::vector<User>& users) {
    int cost = 10;
    if (!users.empty()) {
        cost = 4;
        for (const auto& user : users)
            if (const auto setting = parseBcryptSetting(user.hash)) cost = std::max(cost, setting->cost);
    }
    const std::string costText{static_cast<char>('0' + cost / 10), static_cast<char>('0' + cost % 10)};
    return "$2b$" + costText + "$VelkaroDecoySaltNoOne.KeyOfNoUserVelkaroNoPasswordMat";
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
