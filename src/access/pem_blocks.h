#pragma once
// PEM files as the certificate and key files hold them: "-----BEGIN <label>-----", base64,
// "-----END <label>-----", with any text between blocks ignored, as OpenSSL and Go ignore it.
#include "secret_bytes.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace access_control {

struct PemBlock {
    std::string label; // "CERTIFICATE", "PRIVATE KEY", ...
    SecretBytes der;
};

// Every block in order. An unfinished block, an END line whose label differs, bad base64 or an
// encrypted legacy key (its "Proc-Type:" header) is refused with a one-line reason.
std::expected<std::vector<PemBlock>, std::string> readPemBlocks(std::string_view text);

} // namespace access_control
