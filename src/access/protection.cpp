/*
 * Loads a web configuration file into a Protection ready to serve: the file is read and parsed by
 * readWebConfig, then the certificate, key and client CA files its TLS section names are read and
 * built into one TLS context, and the headers and users are copied over. Every file goes through
 * readSource, which appends its SHA-256 to the protection's sources in reading order, so the
 * configuration comes first, then cert, key and CA. Any failure ends the load with one line naming
 * the file, the line and the key at fault. When the protection being replaced had passwords, its
 * cache and salt are reused, so verified pairs survive a reload.
 */
#include "access/protection.h"

#include "config_files.h"
#include "decoy.h"
#include "digest.h"
#include "console/excerpt.h"
#include "verified_cache.h"

#include <random>

namespace access_control {
namespace {

// The file's bytes; its digest joins the sources.
std::expected<SecretBytes, FileRefusal> readSource(const std::filesystem::path& file, std::vector<SourceFile>& sources) {
    auto bytes = readConfigFile(file);
    // Only a read that succeeded is recorded; a refused file adds nothing, and its caller then
    // fails the whole load.
    if (bytes) sources.push_back({file, sha256({bytes->text()})});
    return bytes;
}

// The context from the files the section names, each read once; the error is the line to log.
std::expected<std::shared_ptr<TlsContext>, std::string> tlsContextOf(const TlsServerConfig& tls,
                                                                    const std::filesystem::path& file,
                                                                    std::vector<SourceFile>& sources) {
    // A file that could not be opened is named with what is wrong with it ("'server.key' does not exist").
    const auto refused = [&](std::string_view key, const std::filesystem::path& named, const FileRefusal& refusal) {
        // A file that was opened but then refused gives its own reason after its name; one that
        // never opened is examined again by unreadableFile, which tells a missing file or a folder
        // from other failures.
        const auto message = refusal.opened ? quotedName(named) + ": " + refusal.reason : unreadableFile(named);
        return std::unexpected(describe(tlsFileError(tls, key, message), file));
    };
    const auto cert = readSource(tls.certFile, sources);
    if (!cert) return refused("cert_file", tls.certFile, cert.error());
    const auto key = readSource(tls.keyFile, sources);
    if (!key) return refused("key_file", tls.keyFile, key.error());
    // A default-constructed expected holds an empty SecretBytes, so with no client_ca_file the
    // check below passes and makeTlsContext gets empty CA text.
    std::expected<SecretBytes, FileRefusal> clientCa;
    if (!tls.clientCaFile.empty()) clientCa = readSource(tls.clientCaFile, sources);
    if (!clientCa) return refused("client_ca_file", tls.clientCaFile, clientCa.error());
    auto context = makeTlsContext(tls, {cert->text(), key->text(), clientCa->text()});
    if (!context) return std::unexpected(describe(context.error(), file));
    return std::move(*context);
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

std::expected<std::shared_ptr<const Protection>, std::string> loadProtection(const std::filesystem::path& file,
                                                                             const Protection* previous) {
    auto protection = std::make_shared<Protection>();
    // Taken before any file is read, so a change made while the files are being read carries a
    // later change time and is caught by comparing content.
    protection->readFrom = wallClockNow();
    const auto content = readSource(file, protection->sources);
    if (!content)
        return std::unexpected(console::shortened(utf8Name(file), console::nameExcerptLength) + ": " + content.error().reason);
    const auto config = readWebConfig(content->text(), file.parent_path());
    if (!config) return std::unexpected(describe(config.error(), file));

    if (config->tls) {
        auto tls = tlsContextOf(*config->tls, file, protection->sources);
        if (!tls) return std::unexpected(tls.error());
        protection->tls = std::move(*tls);
        protection->clientAuth = config->tls->clientAuth;
    }
    protection->headers = config->headers;
    if (config->users) {
        // Salt and cache are carried over together: the cache's digests are salted, so a new salt
        // would make every remembered pair unfindable. The decoy hash is always rebuilt from the
        // new users.
        const auto* before = previous != nullptr && previous->passwords ? &*previous->passwords : nullptr;
        protection->passwords = Passwords{*config->users, decoyHashFor(*config->users),
                                          before ? before->cacheSalt : randomSalt(),
                                          before ? before->verified : std::make_shared<VerifiedCache>()};
    }
    return protection;
}

} // namespace access_control
