// OpenSSL 3 (Debian's libssl): SSL_CTX through boost::asio::ssl::context, from the files' texts
// (read by the caller, bounded: OpenSSL's own file reading would wait on a FIFO).
#include "access/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <memory>

namespace access_control {
namespace {

namespace ssl = boost::asio::ssl;

int protocolOf(TlsVersion version) {
    switch (version) {
    case TlsVersion::tls10: return TLS1_VERSION;
    case TlsVersion::tls11: return TLS1_1_VERSION;
    case TlsVersion::tls12: return TLS1_2_VERSION;
    case TlsVersion::tls13: return TLS1_3_VERSION;
    }
    return TLS1_2_VERSION;
}

// The CAs' names that go out with the request for a certificate, as Go sends them: the subject
// of every certificate in the text.
void setClientCaNames(SSL_CTX* native, std::string_view text) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                       &BIO_free);
    if (!bio) return;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        SSL_CTX_add_client_CA(native, certificate);
        X509_free(certificate);
    }
    ERR_clear_error(); // the end of the text reads as an error
}

// Go's RequestClientCert and RequireAnyClientCert take any certificate, trusted or not.
int acceptAny(int, X509_STORE_CTX*) { return 1; }

} // namespace

std::expected<std::shared_ptr<TlsContext>, ConfigError> makeTlsContext(const TlsServerConfig& config,
                                                                       const TlsFileTexts& files) {
    const auto failure = [&](std::string_view key, std::string message) {
        return std::unexpected(tlsFileError(config, key, std::move(message)));
    };
    auto context = std::make_shared<TlsContext>(ssl::context::tls_server);
    auto* native = context->native_handle();
    // Renegotiation and compression only ever served attacks here.
    context->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_set_min_proto_version(native, protocolOf(config.minVersion)) != 1 ||
        SSL_CTX_set_max_proto_version(native, protocolOf(config.maxVersion)) != 1)
        return failure("min_version", "not available in this OpenSSL");

    boost::system::error_code ec;
    if (context->use_certificate_chain(boost::asio::buffer(files.cert), ec); ec)
        return failure("cert_file", quotedName(config.certFile) + ": " + ec.message());
    if (context->use_private_key(boost::asio::buffer(files.key), ssl::context::pem, ec); ec)
        return failure("key_file", quotedName(config.keyFile) + ": " + ec.message());
    if (SSL_CTX_check_private_key(native) != 1)
        return failure("key_file", "does not match the certificate of cert_file");

    if (!config.clientCaFile.empty()) {
        if (context->add_certificate_authority(boost::asio::buffer(files.clientCa), ec); ec)
            return failure("client_ca_file", quotedName(config.clientCaFile) + ": " + ec.message());
        setClientCaNames(native, files.clientCa);
    }
    const int fail = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    switch (config.clientAuth) {
    case ClientAuth::none: SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr); break;
    case ClientAuth::request: SSL_CTX_set_verify(native, SSL_VERIFY_PEER, acceptAny); break;
    case ClientAuth::requireAny: SSL_CTX_set_verify(native, fail, acceptAny); break;
    case ClientAuth::verifyIfGiven: SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr); break;
    case ClientAuth::requireAndVerify: SSL_CTX_set_verify(native, fail, nullptr); break;
    }
    // A session resumed under a client-certificate policy must name the context it came from.
    static constexpr unsigned char sessionContext[] = "velkaro";
    SSL_CTX_set_session_id_context(native, sessionContext, sizeof sessionContext - 1);
    return context;
}

} // namespace access_control
