// The server behind a web configuration file, in process on an ephemeral port: every path behind
// the password, the file's headers on every reply, a changed file read again (a bad one kept
// out), and TLS with its versions and client certificates, against OpenSSL's own client.
#include "access/guard.h"
#include "http/router.h"
#include "http/server.h"
#include "support/temporary_root.h"
#include "support/test_server.h"

#include <boost/asio/ssl.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

namespace asio = boost::asio;
using testing_support::request;

// alice's password is "wonderland" (htpasswd -nbBC 4, so that the suite stays quick).
constexpr std::string_view users = "basic_auth_users:\n"
                                   "  alice: $2y$04$JSMpz5YzwjH8PpBS.ANMO.D0A86vw90ZPEmF7tqllYqHt6DW0xL/i\n";
const std::string alice = "Authorization: Basic YWxpY2U6d29uZGVybGFuZA==\r\n";          // alice:wonderland
const std::string wrongPassword = "Authorization: Basic YWxpY2U6d29uZGVybGFuRA==\r\n";  // alice:wonderlanD
const std::string unknownUser = "Authorization: Basic Ym9iOndvbmRlcmxhbmQ=\r\n";        // bob:wonderland

// A CA, a server certificate for localhost and a client certificate, both signed by the CA, and a
// stranger's certificate that signs itself.
void makeCertificates(const std::filesystem::path& folder) {
    const auto dir = folder.string();
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    const std::string commands =
        "cd '" + dir + "' && openssl req -x509 " + key + "-keyout ca.key -out ca.crt -days 2 -subj /CN=test-ca && " +
        "openssl req " + key + "-keyout server.key -out server.csr -subj /CN=localhost && " +
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 && " +
        "openssl req " + key + "-keyout client.key -out client.csr -subj /CN=client && " +
        "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 2 && " +
        "openssl req -x509 " + key + "-keyout stranger.key -out stranger.crt -days 2 -subj /CN=stranger";
    ASSERT_EQ(std::system((commands + " >/dev/null 2>&1").c_str()), 0) << "openssl could not make the certificates";
}

class GuardedServer {
public:
    GuardedServer(const testing_support::TemporaryRoot& root, std::string_view config, bool loopbackOnly = false)
        : root_(root) {
        root.write("web.yml", config);
        auto protection = access_control::loadProtection(root.path() / "web.yml");
        if (!protection) throw std::runtime_error(protection.error());
        guard_.emplace(root.path() / "web.yml", std::move(*protection), pool_.get_executor());
        http::handle(router_, "/", [](const http::Request&) -> http::Answer {
            http::Response response;
            response.body = "figures";
            return response;
        });
        auto acceptor = http::listen(io_.get_executor(), 0, asio::ip::make_address("127.0.0.1"));
        if (!acceptor) throw std::runtime_error(acceptor.error());
        port = acceptor->local_endpoint().port();
        asio::co_spawn(io_, http::serve(std::move(*acceptor), router_, {}, &*guard_, loopbackOnly), asio::detached);
        thread_ = std::jthread([this] { io_.run(); });
    }
    ~GuardedServer() {
        io_.stop();
        thread_ = {};
        pool_.join();
    }

    std::uint16_t port = 0;

private:
    const testing_support::TemporaryRoot& root_;
    asio::thread_pool pool_{1};
    asio::io_context io_;
    http::Router router_;
    std::optional<access_control::Guard> guard_;
    std::jthread thread_;
};

TEST(AccessServer, EveryPathWantsTheRightPassword) {
    const testing_support::TemporaryRoot root("access-paths");
    GuardedServer server(root, std::string(users) + "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
    for (const std::string target : {"/", "/api/stats", "/metrics", "/later/added"}) {
        for (const auto& credentials : {std::string(), wrongPassword, unknownUser, std::string("Authorization: Basic\r\n")}) {
            const auto refused = request(server.port, "GET", target, credentials);
            EXPECT_EQ(refused.status, 401) << target << " " << credentials;
            EXPECT_EQ(refused.header("WWW-Authenticate"), "Basic realm=\"Velkaro\"");
            EXPECT_EQ(refused.body.find("figures"), std::string::npos);
            EXPECT_EQ(refused.header("X-Frame-Options"), "deny");
        }
        const auto served = request(server.port, "GET", target, alice);
        EXPECT_EQ(served.status, 200) << target;
        EXPECT_EQ(served.body, "figures");
        EXPECT_EQ(served.header("X-Frame-Options"), "deny");
    }
    EXPECT_EQ(request(server.port, "HEAD", "/", "").status, 401);
    EXPECT_EQ(request(server.port, "OPTIONS", "*", "").status, 401);
    // Once verified, the pair is kept: the next request is answered without a bcrypt.
    EXPECT_EQ(request(server.port, "GET", "/api/stats", alice).status, 200);
}

// On loopback alone, a request for another host is refused before its password is looked at:
// a page on a rebound name learns nothing, not even whether a guess was right.
TEST(AccessServer, AForeignHostIsRefusedBeforeThePassword) {
    const testing_support::TemporaryRoot root("access-hosts");
    GuardedServer server(root, users, true);
    for (const auto& credentials : {std::string(), wrongPassword, alice}) {
        const auto raw = testing_support::exchangeRaw(server.port, "GET /api/stats HTTP/1.1\r\nHost: evil.example\r\n" +
                                                                       credentials + "\r\n");
        const auto refused = testing_support::parseResponses(raw);
        ASSERT_EQ(refused.size(), 1u) << raw;
        EXPECT_EQ(refused.front().status, 403) << credentials;
        EXPECT_EQ(refused.front().header("WWW-Authenticate"), "<absent>");
    }
    const auto raw = testing_support::exchangeRaw(server.port, "GET /api/stats HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(testing_support::parseResponses(raw).at(0).status, 401);
    const auto served = testing_support::exchangeRaw(
        server.port,
        "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n" + alice + "\r\n");
    EXPECT_EQ(testing_support::parseResponses(served).at(0).status, 200);
}

TEST(AccessServer, AChangedFileAppliesAndABadOneIsKeptOut) {
    const testing_support::TemporaryRoot root("access-reload");
    GuardedServer server(root, users);
    ASSERT_EQ(request(server.port, "GET", "/", alice).status, 200);
    // Without users, no password is asked; the change is seen within a second or two.
    root.write("web.yml", "http_server_config:\n  headers:\n    X-Frame-Options: sameorigin\n");
    int status = 0;
    for (int i = 0; i < 40 && status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = request(server.port, "GET", "/", "").status;
    }
    ASSERT_EQ(status, 200);
    EXPECT_EQ(request(server.port, "GET", "/", "").header("X-Frame-Options"), "sameorigin");
    // A file that does not read keeps the settings in force.
    root.write("web.yml", "basic_auth_users:\n  alice: not-a-hash\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(request(server.port, "GET", "/", "").status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

// One request over TLS; 0 when no HTTP answer came (the handshake failed, or the server ended it).
int tlsStatus(std::uint16_t port, const std::function<void(asio::ssl::context&)>& configure,
              const std::string& credentials = alice) {
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_verify_mode(asio::ssl::verify_none);
    configure(context);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
    boost::system::error_code ec;
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
    if (ec) return 0;
    const std::string message = "GET /api/stats HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" + credentials + "\r\n";
    asio::write(stream, asio::buffer(message), ec);
    std::string reply;
    asio::read(stream, asio::dynamic_buffer(reply), ec);
    return reply.starts_with("HTTP/1.1 ") ? std::stoi(reply.substr(9, 3)) : 0;
}

class AccessServerTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new testing_support::TemporaryRoot("access-tls");
        makeCertificates(root->path());
    }
    static void TearDownTestSuite() { delete root; }
    static inline testing_support::TemporaryRoot* root = nullptr;

    static std::string tls(std::string_view more = "") {
        return "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n" + std::string(more) +
               std::string(users);
    }
};

TEST_F(AccessServerTls, ServesTlsWithThePasswordAndItsVersions) {
    GuardedServer server(*root, tls());
    const auto nothing = [](asio::ssl::context&) {};
    EXPECT_EQ(tlsStatus(server.port, nothing), 200);
    EXPECT_EQ(tlsStatus(server.port, nothing, ""), 401);
    EXPECT_EQ(tlsStatus(server.port, nothing, wrongPassword), 401);
    // A client limited to TLS 1.1 meets the default minimum, TLS 1.2.
    EXPECT_EQ(tlsStatus(server.port, [](asio::ssl::context& context) {
                  SSL_CTX_set_security_level(context.native_handle(), 0);
                  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_VERSION);
                  SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_1_VERSION);
              }),
              0);
    // Plain HTTP to the TLS port: a plain answer that says why.
    const auto plain = request(server.port, "GET", "/", alice);
    EXPECT_EQ(plain.status, 400);
    EXPECT_NE(plain.body.find("HTTPS"), std::string::npos);
}

// A client refused while it still sends (here a body too large, refused at its head) must read the
// refusal, over TLS as over plain HTTP: closing with its bytes unread would send a reset.
TEST_F(AccessServerTls, ARefusedClientStillSendingReadsTheRefusal) {
    GuardedServer server(*root, tls());
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_verify_mode(asio::ssl::verify_none);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port});
    stream.handshake(asio::ssl::stream_base::client);
    const std::string message =
        "POST / HTTP/1.1\r\nHost: test\r\n" + alice + "Content-Length: 900000\r\n\r\n" + std::string(900000, 'x');
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(message), ec);
    EXPECT_FALSE(ec) << "the server reset the connection: " << ec.message();
    std::string reply;
    asio::read(stream, asio::dynamic_buffer(reply), ec);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply.substr(0, 40) << " / " << ec.message();
}

TEST_F(AccessServerTls, ClientCertificatesAsTheTypeAsks) {
    const auto withCertificate = [](asio::ssl::context& context) {
        context.use_certificate_file((root->path() / "client.crt").string(), asio::ssl::context::pem);
        context.use_private_key_file((root->path() / "client.key").string(), asio::ssl::context::pem);
    };
    const auto withStranger = [](asio::ssl::context& context) {
        context.use_certificate_file((root->path() / "stranger.crt").string(), asio::ssl::context::pem);
        context.use_private_key_file((root->path() / "stranger.key").string(), asio::ssl::context::pem);
    };
    const auto without = [](asio::ssl::context&) {};
    {
        GuardedServer server(*root, tls("  client_ca_file: ca.crt\n  client_auth_type: RequireAndVerifyClientCert\n"));
        EXPECT_EQ(tlsStatus(server.port, withCertificate), 200);
        EXPECT_EQ(tlsStatus(server.port, without), 0);
        EXPECT_EQ(tlsStatus(server.port, withStranger), 0);
    }
    {
        GuardedServer server(*root, tls("  client_ca_file: ca.crt\n  client_auth_type: VerifyClientCertIfGiven\n"));
        EXPECT_EQ(tlsStatus(server.port, withCertificate), 200);
        EXPECT_EQ(tlsStatus(server.port, without), 200);
        EXPECT_EQ(tlsStatus(server.port, withStranger), 0);
    }
    {
        // Any certificate, trusted or not; none is refused.
        GuardedServer server(*root, tls("  client_auth_type: RequireAnyClientCert\n"));
        EXPECT_EQ(tlsStatus(server.port, withStranger), 200);
        EXPECT_EQ(tlsStatus(server.port, without), 0);
    }
}

} // namespace
