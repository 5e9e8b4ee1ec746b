#pragma once
// The web configuration file of the Prometheus exporters (their --web.config.file): TLS, extra
// reply headers and basic-auth users with bcrypt hashes, read with the exporters' meaning. A key
// it does not know is refused, as the exporters refuse it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace access_control {

enum class TlsVersion { tls10, tls11, tls12, tls13 };

// Go's tls.ClientAuthType, by the names the file uses.
enum class ClientAuth { none, request, requireAny, verifyIfGiven, requireAndVerify };

struct TlsServerConfig {
    std::filesystem::path certFile; // a relative name is taken from the file's own folder
    std::filesystem::path keyFile;
    std::filesystem::path clientCaFile; // empty: none
    ClientAuth clientAuth = ClientAuth::none;
    TlsVersion minVersion = TlsVersion::tls12;
    TlsVersion maxVersion = TlsVersion::tls13;
    // Where tls_server_config and its file keys stand, for what is found wrong in the files later.
    int line = 0;
    int certLine = 0;
    int keyLine = 0;
    int clientCaLine = 0;
};

// The texts of the files a TlsServerConfig names, as its reader read them (clientCa: empty when
// none is named).
struct TlsFileTexts {
    std::string_view cert;
    std::string_view key;
    std::string_view clientCa;
};

struct HeaderLine {
    std::string name;
    std::string value;
};

struct User {
    std::string name;
    std::string hash; // bcrypt, "$2a$", "$2b$" or "$2y$"
};

struct WebConfig {
    std::optional<TlsServerConfig> tls; // none: plain HTTP
    std::vector<HeaderLine> headers;    // added to every reply
    // None: no password asked. Present, even empty: every request must give a listed user.
    std::optional<std::vector<User>> users;
};

struct ConfigError {
    int line = 0;    // 0: not tied to a line
    std::string key; // dotted path, "tls_server_config.min_version"; may be empty
    std::string message;
};

// What the file's text asks for; relative file names are taken from `folder`.
std::expected<WebConfig, ConfigError> readWebConfig(std::string_view text, const std::filesystem::path& folder);

// What is found wrong, later, with one of tls_server_config's keys: at the line of its file key
// ("cert_file", "key_file", "client_ca_file"), else at tls_server_config's own.
ConfigError tlsFileError(const TlsServerConfig& config, std::string_view key, std::string message);

// A file's name as the messages write it, in UTF-8 on every OS.
std::string utf8Name(const std::filesystem::path& path);

// The same as a message quotes it, cut short if very long: "'server.crt'".
std::string quotedName(const std::filesystem::path& path);

// Why a file that could not be opened cannot be read: "'server.crt' does not exist".
std::string unreadableFile(const std::filesystem::path& path);

// One line for the console and the log: "web.yml:3: tls_server_config.foo: unknown key".
std::string describe(const ConfigError& error, const std::filesystem::path& file);

// The value a version has in the file ("TLS12").
std::string_view nameOf(TlsVersion version);

} // namespace access_control
