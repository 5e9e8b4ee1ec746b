/*
 * Reads the YAML text of a web configuration into a WebConfig, checking it as the exporters would
 * and refusing with a ConfigError that holds the line, the dotted key and a message. readWebConfig
 * parses the document, then passes each of the three known top-level sections to readTls, readHttp
 * or readUsers; the first error anywhere ends the read. File names in the TLS section are resolved
 * against the configuration's folder. The functions after the namespace turn these errors, and
 * files that cannot be opened, into the one-line messages the loader logs.
 */
#include "access/web_config.h"

#include "bcrypt_hash.h"
#include "console/excerpt.h"
#include "yaml_subset.h"

#include <algorithm>
#include <array>
#include <utility>

namespace access_control {
namespace {

using Kind = YamlNode::Kind;
using console::excerpt;
using console::shortened;

// Wrapped in std::unexpected so that each reader can return it directly, whatever type of value it
// would otherwise return.
std::unexpected<ConfigError> failure(int line, std::string key, std::string message) {
    return std::unexpected(ConfigError{line, std::move(key), std::move(message)});
}

// Keys the exporters know that Velkaro does not act on: refused by name, since ignoring one
// (client_allowed_sans above all) would serve with less protection than the file asks for.
constexpr std::array unsupportedTlsKeys{std::string_view("cert"),        std::string_view("key"),
                                        std::string_view("client_ca"),   std::string_view("cipher_suites"),
                                        std::string_view("curve_preferences"),
                                        std::string_view("client_allowed_sans")};

// The names the exporters read in cipher_suites and curve_preferences: a name outside them is
// refused as the name it is, before the key itself is refused as not supported. The ciphers are
// Go's crypto/tls CipherSuites(), without the insecure ones, which the exporters refuse too.
constexpr std::array<std::string_view, 17> goCipherSuites{
    "TLS_RSA_WITH_AES_128_CBC_SHA", "TLS_RSA_WITH_AES_256_CBC_SHA", "TLS_RSA_WITH_AES_128_GCM_SHA256",
    "TLS_RSA_WITH_AES_256_GCM_SHA384", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA",
    "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
    "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
    "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256",
    "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
    "TLS_CHACHA20_POLY1305_SHA256"};
constexpr std::array<std::string_view, 4> goCurves{"CurveP256", "CurveP384", "CurveP521", "X25519"};

// The headers the exporters let a file add, with the values allowed where they are limited.
struct AllowedHeader {
    std::string_view name;
    // A header limited to one value fills the second slot with an empty string. An empty first
    // slot marks a header whose value is free.
    std::array<std::string_view, 2> values; // empty: any value
};
constexpr std::array allowedHeaders{
    AllowedHeader{"Strict-Transport-Security", {}},
    AllowedHeader{"X-Content-Type-Options", {"nosniff", ""}},
    AllowedHeader{"X-Frame-Options", {"deny", "sameorigin"}},
    AllowedHeader{"X-XSS-Protection", {}},
    AllowedHeader{"Content-Security-Policy", {}},
};

// Used both ways: lookUp reads a name into a version, and nameOf turns a version back into its
// name.
constexpr std::array<std::pair<std::string_view, TlsVersion>, 4> versionNames{{
    {"TLS10", TlsVersion::tls10},
    {"TLS11", TlsVersion::tls11},
    {"TLS12", TlsVersion::tls12},
    {"TLS13", TlsVersion::tls13},
}};

// The empty name maps to none, so a client_auth_type that is absent or empty reads as no client
// certificate.
constexpr std::array<std::pair<std::string_view, ClientAuth>, 7> clientAuthNames{{
    {"", ClientAuth::none},
    {"NoClientCert", ClientAuth::none},
    {"RequestClientCert", ClientAuth::request},
    {"RequireAnyClientCert", ClientAuth::requireAny},
    {"RequireClientCert", ClientAuth::requireAny}, // the exporters' older name, still read
    {"VerifyClientCertIfGiven", ClientAuth::verifyIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::requireAndVerify},
}};

// The noun used in "expected a value, found a list" messages.
std::string kindName(Kind kind) {
    switch (kind) {
    case Kind::null: return "nothing";
    case Kind::scalar: return "a value";
    case Kind::list: return "a list";
    case Kind::mapping: return "a mapping";
    }
    return "?";
}

// A boolean as go-yaml reads one into a Go bool: YAML 1.1's words, unquoted, or nothing.
bool isBoolean(const YamlNode& node) {
    constexpr std::array words{std::string_view("y"),    std::string_view("Y"),     std::string_view("yes"),
                               std::string_view("Yes"),  std::string_view("YES"),   std::string_view("on"),
                               std::string_view("On"),   std::string_view("ON"),    std::string_view("true"),
                               std::string_view("True"), std::string_view("TRUE"),  std::string_view("n"),
                               std::string_view("N"),    std::string_view("no"),    std::string_view("No"),
                               std::string_view("NO"),   std::string_view("off"),   std::string_view("Off"),
                               std::string_view("OFF"),  std::string_view("false"), std::string_view("False"),
                               std::string_view("FALSE")};
    // An empty value counts as a boolean, as go-yaml reads it. A quoted "true" is a string and is
    // refused.
    return node.kind == Kind::null ||
           (node.kind == Kind::scalar && !node.quoted && std::ranges::find(words, node.text) != words.end());
}

// A string field: null reads as empty, as the exporters read it.
std::expected<std::string, ConfigError> stringOf(const YamlNode& node, const std::string& key) {
    // This is what lets an empty cert_file or min_version read as unset rather than as an error.
    if (node.kind == Kind::null) return std::string();
    if (node.kind != Kind::scalar) return failure(node.line, key, "expected a value, found " + kindName(node.kind));
    return node.text;
}

std::expected<void, ConfigError> expectMapping(const YamlNode& node, const std::string& key) {
    if (node.kind != Kind::mapping && node.kind != Kind::null)
        return failure(node.line, key, "expected a mapping, found " + kindName(node.kind));
    return {};
}

std::filesystem::path resolved(const std::string& name, const std::filesystem::path& folder) {
    // An empty name stays an empty path, so the loader's clientCaFile.empty() test means no CA was
    // named.
    if (name.empty()) return {};
    // Built from a u8string, so the name's bytes are read as UTF-8 whatever the platform's narrow
    // encoding is.
    const std::filesystem::path path(std::u8string(name.begin(), name.end()));
    return path.is_absolute() ? path : folder / path;
}

// The first item of a list of names that is not one of `known`, as the exporters refuse it.
template <std::size_t N>
std::expected<void, ConfigError> knownNames(const YamlNode& list, const std::string& key,
                                            const std::array<std::string_view, N>& known, std::string_view what) {
    // Only scalar items are checked; the first unknown one is named with its own line.
    for (const auto& item : list.items)
        if (item.kind == Kind::scalar && std::ranges::find(known, item.text) == known.end())
            return failure(item.line, key, "unknown " + std::string(what) + " " + excerpt(item.text));
    return {};
}

template <typename Value, std::size_t N>
std::optional<Value> lookUp(const std::array<std::pair<std::string_view, Value>, N>& table, std::string_view name) {
    // A linear search, where the first matching name wins.
    const auto found = std::ranges::find(table, name, &std::pair<std::string_view, Value>::first);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// None when nothing names a certificate: the exporters then serve plain HTTP whatever else is set.
std::expected<std::optional<TlsServerConfig>, ConfigError> readTls(const YamlEntry& section, const std::filesystem::path& folder) {
    const std::string prefix = "tls_server_config.";
    TlsServerConfig tls;
    tls.line = section.line;
    std::string cert, key, clientCa, clientAuth;
    // Falls back to the section's line, so a min above max is still reported at some line when
    // min_version was never given.
    int minLine = section.line;
    for (const auto& entry : section.value.entries) {
        const auto path = prefix + shortened(entry.key);
        // The four text keys are gathered into local strings and checked together after the loop,
        // since whether each one is needed depends on the others.
        std::string* target = entry.key == "cert_file"          ? &cert
                              : entry.key == "key_file"         ? &key
                              : entry.key == "client_ca_file"   ? &clientCa
                              : entry.key == "client_auth_type" ? &clientAuth
                                                                : nullptr;
        if (target != nullptr) {
            // Each key's own line is kept, so that tlsFileError can point at it when the named
            // file later fails to load.
            if (target == &cert) tls.certLine = entry.line;
            if (target == &key) tls.keyLine = entry.line;
            if (target == &clientCa) tls.clientCaLine = entry.line;
            auto text = stringOf(entry.value, path);
            if (!text) return std::unexpected(text.error());
            *target = std::move(*text);
            continue;
        }
        if (entry.key == "min_version" || entry.key == "max_version") {
            auto text = stringOf(entry.value, path);
            if (!text) return std::unexpected(text.error());
            // An empty version keeps the default. Given twice, a key's later value replaces the
            // earlier one.
            if (text->empty()) continue;
            const auto version = lookUp(versionNames, *text);
            if (!version) return failure(entry.line, path, excerpt(*text) + " is not one of TLS10, TLS11, TLS12, TLS13");
            (entry.key == "min_version" ? tls.minVersion : tls.maxVersion) = *version;
            if (entry.key == "min_version") minLine = entry.line;
            continue;
        }
        if (entry.key == "prefer_server_cipher_suites") {
            // Go has not acted on it since 1.18, the exporters included: read and without effect.
            if (!isBoolean(entry.value)) return failure(entry.line, path, "expected true or false");
            continue;
        }
        // No continue here: once the names are known, control falls through to the refusal below.
        // So "cipher_suites: [FOO]" is refused as an unknown cipher, and a list of valid names as
        // not supported.
        if (entry.key == "cipher_suites" || entry.key == "curve_preferences") {
            const bool ciphers = entry.key == "cipher_suites";
            auto known = ciphers ? knownNames(entry.value, path, goCipherSuites, "cipher")
                                 : knownNames(entry.value, path, goCurves, "curve");
            if (!known) return std::unexpected(known.error());
        }
        if (std::ranges::find(unsupportedTlsKeys, entry.key) != unsupportedTlsKeys.end())
            return failure(entry.line, path, "not supported by Velkaro");
        return failure(entry.line, path, "unknown key");
    }
    // A section that holds only versions, or is empty, yields no TLS at all, and the server serves
    // plain HTTP.
    if (cert.empty() && key.empty() && clientCa.empty() && clientAuth.empty()) return std::nullopt;
    if (cert.empty()) return failure(section.line, prefix + "cert_file", "missing");
    if (key.empty()) return failure(section.line, prefix + "key_file", "missing");
    const auto auth = lookUp(clientAuthNames, clientAuth);
    if (!auth) return failure(section.line, prefix + "client_auth_type", "unknown type " + excerpt(clientAuth));
    tls.clientAuth = *auth;
    // Example: a client_ca_file with client_auth_type NoClientCert, or with no client_auth_type,
    // is refused.
    if (!clientCa.empty() && tls.clientAuth == ClientAuth::none)
        return failure(section.line, prefix + "client_ca_file", "given without a client_auth_type that asks for a certificate");
    // Without a CA of its own, Go checks client certificates against the system's roots, which
    // would admit anyone holding any public certificate: Velkaro asks for the CA instead.
    if (clientCa.empty() && (tls.clientAuth == ClientAuth::verifyIfGiven || tls.clientAuth == ClientAuth::requireAndVerify))
        return failure(section.line, prefix + "client_ca_file", "needed to verify client certificates");
    // Compared by enumerator order. The error points at min_version's own line when it was given.
    if (tls.minVersion > tls.maxVersion)
        return failure(minLine, prefix + "min_version", "above max_version");
    // Names are resolved only after every check has passed; an empty name stays empty.
    tls.certFile = resolved(cert, folder);
    tls.keyFile = resolved(key, folder);
    tls.clientCaFile = resolved(clientCa, folder);
    return tls;
}

bool printable(std::string_view text) {
    return std::ranges::none_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // C0 control bytes other than tab, and DEL, are refused; bytes from 0x80 up pass, so UTF-8
        // text is kept.
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
}

std::expected<std::vector<HeaderLine>, ConfigError> readHttp(const YamlEntry& section) {
    const std::string prefix = "http_server_config.";
    std::vector<HeaderLine> headers;
    for (const auto& entry : section.value.entries) {
        const auto path = prefix + shortened(entry.key);
        if (entry.key == "http2") {
            // HTTP/2 is never offered; either value reads, as the exporters read it.
            if (!isBoolean(entry.value)) return failure(entry.line, path, "expected true or false");
            continue;
        }
        // Any key besides http2 and headers ends the read here, before its value is looked at.
        if (entry.key != "headers") return failure(entry.line, path, "unknown key");
        // A null headers value passes and adds nothing, since it has no entries.
        if (auto mapping = expectMapping(entry.value, path); !mapping) return std::unexpected(mapping.error());
        for (const auto& header : entry.value.entries) {
            const auto headerPath = path + "." + shortened(header.key);
            const auto allowed = std::ranges::find(allowedHeaders, header.key, &AllowedHeader::name);
            if (allowed == allowedHeaders.end()) return failure(header.line, headerPath, "this header cannot be set");
            auto value = stringOf(header.value, headerPath);
            if (!value) return std::unexpected(value.error());
            if (!printable(*value)) return failure(header.line, headerPath, "a control character in the value");
            // Only the header's own value is tested: for X-Frame-Options, "deny" passes and "DENY"
            // is refused.
            const bool limited = !allowed->values.front().empty();
            if (limited && std::ranges::find(allowed->values, *value) == allowed->values.end()) {
                std::string expected;
                // Joins the allowed values for the message, skipping the empty slot: "deny,
                // sameorigin", or just "nosniff".
                for (const auto one : allowed->values)
                    if (!one.empty()) expected += (expected.empty() ? "" : ", ") + std::string(one);
                return failure(header.line, headerPath, excerpt(*value) + " is not one of " + expected);
            }
            // Headers keep the file's order. A header given twice is added twice.
            headers.push_back({header.key, std::move(*value)});
        }
    }
    return headers;
}

// Each entry's key is the user name and its value must be one bcrypt hash.
std::expected<std::vector<User>, ConfigError> readUsers(const YamlEntry& section) {
    std::vector<User> users;
    for (const auto& entry : section.value.entries) {
        const auto path = "basic_auth_users." + shortened(entry.key);
        auto hash = stringOf(entry.value, path);
        if (!hash) return std::unexpected(hash.error());
        if (!isBcryptHash(*hash)) {
            // "alice: |" keeps the line break: a hash that no password would ever match.
            const auto end = hash->find_last_not_of(" \t\r\n");
            if (end != std::string::npos && end + 1 < hash->size() && isBcryptHash(hash->substr(0, end + 1)))
                return failure(entry.line, path, "a bcrypt hash with blanks or a line break after it (write '|-', not '|')");
            return failure(entry.line, path, "not a bcrypt hash ($2a$, $2b$ or $2y$)");
        }
        users.push_back({entry.key, std::move(*hash)});
    }
    return users;
}

} // namespace

std::expected<WebConfig, ConfigError> readWebConfig(std::string_view text, const std::filesystem::path& folder) {
    const auto document = parseYaml(text);
    // A parse error has no key, so describe prints only the file and line.
    if (!document) return failure(document.error().line, "", document.error().message);
    // An empty document is null, which passes and yields a WebConfig with nothing set.
    if (auto mapping = expectMapping(*document, ""); !mapping) return std::unexpected(mapping.error());
    WebConfig config;
    for (const auto& entry : document->entries) {
        if (entry.key != "tls_server_config" && entry.key != "http_server_config" && entry.key != "basic_auth_users")
            return failure(entry.line, shortened(entry.key), "unknown key");
        // Each section must be a mapping or nothing; a null section leaves its part of the config
        // unset.
        if (auto mapping = expectMapping(entry.value, entry.key); !mapping) return std::unexpected(mapping.error());
        if (entry.key == "tls_server_config") {
            auto tls = readTls(entry, folder);
            if (!tls) return std::unexpected(tls.error());
            config.tls = std::move(*tls);
        } else if (entry.key == "http_server_config") {
            auto headers = readHttp(entry);
            if (!headers) return std::unexpected(headers.error());
            config.headers = std::move(*headers);
        } else if (entry.value.kind == Kind::mapping) {
            auto users = readUsers(entry);
            if (!users) return std::unexpected(users.error());
            // A section given twice ends with the later one's value.
            config.users = std::move(*users);
        }
    }
    return config;
}

ConfigError tlsFileError(const TlsServerConfig& config, std::string_view key, std::string message) {
    // Picks the line of the key whose file failed. Any other key uses the section's line.
    const int line = key == "cert_file"        ? config.certLine
                     : key == "key_file"       ? config.keyLine
                     : key == "client_ca_file" ? config.clientCaLine
                                               : config.line;
    // A key line left at 0 because the key never appeared falls back to the section's line.
    return ConfigError{line > 0 ? line : config.line, "tls_server_config." + std::string(key), std::move(message)};
}

std::string utf8Name(const std::filesystem::path& path) {
    // path's u8string holds char8_t, so its bytes are copied into a plain std::string for
    // messages.
    const auto name = path.u8string();
    return std::string(name.begin(), name.end());
}

std::string quotedName(const std::filesystem::path& path) { return excerpt(utf8Name(path), console::nameExcerptLength); }

std::string unreadableFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code form does not throw; when the status cannot be read, its message is appended
    // to the last case below.
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return quotedName(path) + " does not exist";
    if (status.type() == std::filesystem::file_type::directory) return quotedName(path) + " is a folder";
    return quotedName(path) + " cannot be read" + (ec ? ": " + ec.message() : std::string());
}

std::string describe(const ConfigError& error, const std::filesystem::path& file) {
    auto text = shortened(utf8Name(file), console::nameExcerptLength);
    // Example: "web.yml:12: tls_server_config.cert_file: missing". A line of 0 and an empty key
    // are each left out.
    if (error.line > 0) text += ":" + std::to_string(error.line);
    text += ": ";
    if (!error.key.empty()) text += error.key + ": ";
    return text + error.message;
}

std::string_view nameOf(TlsVersion version) {
    // The reverse of lookUp on versionNames; a value missing from that table gives "?".
    for (const auto& [name, value] : versionNames)
        if (value == version) return name;
    return "?";
}

} // namespace access_control
