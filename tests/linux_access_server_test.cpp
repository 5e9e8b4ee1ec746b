// The server behind a web configuration file, in process on an ephemeral port: every path behind
// the password, the file's headers on every reply, a changed file read again (a bad one kept
// out, a FIFO never waited on), good pairs kept across a reload, and TLS with its versions and
// client certificates, against OpenSSL's own client.
#include "access/guard.h"
#include "http/probe.h"
#include "http/router.h"
#include "http/server.h"
#include "support/temporary_root.h"
#include "support/test_server.h"

#include <boost/asio/ssl.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace {

namespace asio = boost::asio;
using testing_support::request;

using namespace std::chrono_literals;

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
    GuardedServer(const testing_support::TemporaryRoot& root, std::string_view config, bool loopbackOnly = false,
                  http::TimeLimits limits = {})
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
        asio::co_spawn(io_,
                       http::serve(std::move(*acceptor), router_, {io_.get_executor()}, limits, &activity_, &*guard_,
                                   loopbackOnly),
                       asio::detached);
        thread_ = std::jthread([this] { io_.run(); });
    }
    ~GuardedServer() {
        io_.stop();
        thread_ = {};
        pool_.join();
    }

    std::uint16_t port = 0;
    const access_control::Guard& guard() const { return *guard_; }
    asio::thread_pool& pool() { return pool_; }
    int tlsStates() const { return activity_.tlsStates.load(); }

private:
    const testing_support::TemporaryRoot& root_;
    asio::thread_pool pool_{1};
    asio::io_context io_;
    http::Activity activity_;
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
    const auto served = testing_support::exchangeRaw(server.port,
                                                     "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                         std::to_string(server.port) + "\r\n" + alice +
                                                         "Connection: close\r\n\r\n",
                                                     "127.0.0.1", false);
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

// The readiness probe, which has no client certificate, against each client_auth_type under each
// TLS version: what OpenSSL's client sees of the refusal is what the verdict reads.
TEST_F(AccessServerTls, TheProbeProvesEveryClientAuthTypeServing) {
    using access_control::ClientAuth;
    using namespace std::chrono_literals;
    const struct {
        std::string_view name;
        ClientAuth auth;
        bool refused;
    } types[] = {
        {"NoClientCert", ClientAuth::none, false},
        {"RequestClientCert", ClientAuth::request, false},
        {"RequireAnyClientCert", ClientAuth::requireAny, true},
        {"VerifyClientCertIfGiven", ClientAuth::verifyIfGiven, false},
        {"RequireAndVerifyClientCert", ClientAuth::requireAndVerify, true},
    };
    for (const auto& [name, auth, refused] : types) {
        for (const auto& [version, refusal] : {std::pair{"TLS12", 40}, std::pair{"TLS13", 116}}) {
            const std::string more = std::string(auth == ClientAuth::none ? "" : "  client_ca_file: ca.crt\n") +
                                     "  client_auth_type: " + std::string(name) + "\n  min_version: " + version +
                                     "\n  max_version: " + version + "\n";
            GuardedServer server(*root, tls(more));
            const auto outcome = http::probe("https://127.0.0.1:" + std::to_string(server.port) + "/", 3s, 10);
            const auto context = std::string(name) + " " + version + ": " + http::probeFailureReason(outcome);
            EXPECT_TRUE(http::showsServing(outcome, {true, auth})) << context;
            EXPECT_FALSE(outcome.timedOut) << context;
            EXPECT_EQ(outcome.tls.certificateAsked, refused) << context; // only failures keep what TLS saw
            if (refused) {
                EXPECT_EQ(outcome.tls.alert, refusal) << context;
                // The same ending proves nothing where the file asks for no certificate.
                EXPECT_FALSE(http::showsServing(outcome, {true, ClientAuth::none})) << context;
            } else {
                EXPECT_EQ(outcome.status, 401) << context;
            }
        }
    }
}

// Asks until `done` holds, for at most 10 s: the files are looked at once a second, on a request.
template <class Done>
bool within10s(Done done) {
    for (int i = 0; i < 100; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Requests for a while, each answered as the settings in force say, so that the guard looks at
// its files a few times meanwhile.
template <class Ask>
void keepAsking(std::chrono::milliseconds span, Ask ask) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        ask();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A FIFO put aside once the test is done with it, opened for writing on the way out: a reader
// that waited for a writer (as one without O_NONBLOCK does) is let go, so a failure ends the test
// rather than hanging it at the pool's join.
struct FifoAside {
    std::filesystem::path path;
    ~FifoAside() {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
};

TEST(AccessServer, AFifoInPlaceOfTheFileNeverStopsTheNextGoodOne) {
    const testing_support::TemporaryRoot root("access-fifo-config");
    GuardedServer server(root, users);
    ASSERT_EQ(request(server.port, "GET", "/", alice).status, 200);
    const auto file = root.path() / "web.yml";
    const FifoAside aside{root.path() / "web.fifo"};
    std::filesystem::rename(file, root.path() / "web.yml.good");
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    keepAsking(std::chrono::milliseconds(2500), [&] { EXPECT_EQ(request(server.port, "GET", "/", alice).status, 200); });
    std::filesystem::rename(file, aside.path);
    root.write("web.yml", "http_server_config:\n  headers:\n    X-Frame-Options: sameorigin\n");
    EXPECT_TRUE(within10s([&] { return request(server.port, "GET", "/", "").status == 200; }));
}

// cp -p, tar and rsync -t write the new text over the old and set its modification time back:
// same inode, same size, same time; only the change time tells.
TEST(AccessServer, AFileRewrittenWithItsSizeAndTimeIsRead) {
    const testing_support::TemporaryRoot root("access-cp-p");
    GuardedServer server(root, users);
    // Past the time grain of the statuses: the reading's own time no longer leaves them unsure.
    keepAsking(std::chrono::milliseconds(3000), [&] { EXPECT_EQ(request(server.port, "GET", "/", alice).status, 200); });
    const auto file = root.path() / "web.yml";
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    auto text = std::string(users);
    text.replace(text.find("alice"), 5, "carol");
    root.write("web.yml", text);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const std::string carol = "Authorization: Basic Y2Fyb2w6d29uZGVybGFuZA==\r\n"; // carol:wonderland
    EXPECT_TRUE(within10s([&] { return request(server.port, "GET", "/", carol).status == 200; }));
    EXPECT_EQ(request(server.port, "GET", "/", alice).status, 401);
}

// A changed mode alone (a key made readable at last, or unreadable) reads the file again; a file
// left alone is never read again, neither while its first looks are too soon to trust its status
// (its content is compared then) nor in the looks after them, once the status alone tells.
TEST(AccessServer, AChmodAloneIsReadAndAnUntouchedFileIsNot) {
    const testing_support::TemporaryRoot root("access-chmod");
    GuardedServer server(root, users);
    const auto first = server.guard().current();
    keepAsking(std::chrono::milliseconds(6000), [&] { EXPECT_TRUE(server.guard().current() == first) << "read again"; });
    std::filesystem::permissions(root.path() / "web.yml", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(within10s([&] { return server.guard().current() != first; }));
}

// A reload keeps the pairs found good of users whose hash did not change: alice is answered while
// the pool, where bcrypt runs, is held; bob, whose hash changed, is checked again.
TEST(AccessServer, AReloadKeepsTheGoodPairsOfUsersWhoseHashStayed) {
    const testing_support::TemporaryRoot root("access-kept-pairs");
    const std::string bobWonderland = "Authorization: Basic Ym9iOndvbmRlcmxhbmQ=\r\n"; // bob:wonderland
    const std::string bobBuilder = "Authorization: Basic Ym9iOmJ1aWxkZXI=\r\n";        // bob:builder
    GuardedServer server(root, std::string(users) + "  bob: $2y$04$FTiBE1vCQnvYzrfqQIlAnu/6Bpom7wasEB94GeiN3YuHs6cFnLbE2\n");
    ASSERT_EQ(request(server.port, "GET", "/", alice).status, 200);
    ASSERT_EQ(request(server.port, "GET", "/", bobWonderland).status, 200);
    root.write("web.yml", std::string(users) + "  bob: $2y$04$ncVh804QpjJowIHZ1Ot4fuUDg7VTFhOAnt8KNqQORsG0z89SN8A6m\n" +
                              "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
    ASSERT_TRUE(within10s([&] { return request(server.port, "GET", "/", "").header("X-Frame-Options") == "deny"; }));

    std::promise<void> letGo;
    std::promise<bool> heldToTheEnd; // true: nobody let it go within 10 s
    asio::post(server.pool(), [released = letGo.get_future(), &heldToTheEnd]() mutable {
        heldToTheEnd.set_value(released.wait_for(std::chrono::seconds(10)) == std::future_status::timeout);
    });
    // A bcrypt would be queued behind the holder: this answer would wait for its 10 s.
    EXPECT_EQ(request(server.port, "GET", "/", alice).status, 200);
    letGo.set_value();
    EXPECT_FALSE(heldToTheEnd.get_future().get()) << "alice's pair was checked again after the reload";
    EXPECT_EQ(request(server.port, "GET", "/", bobWonderland).status, 401);
    EXPECT_EQ(request(server.port, "GET", "/", bobBuilder).status, 200);
}

// A flood of guesses: at most Guard::checksWaiting checks wait for the password lane; beyond them
// a request is answered 503 at once, while a pair remembered before is never queued at all.
TEST(AccessServer, ChecksBeyondTheBoundAreRefusedAtOnceAndARememberedUserIsNeverQueued) {
    const testing_support::TemporaryRoot root("access-flood");
    GuardedServer server(root, users);
    ASSERT_EQ(request(server.port, "GET", "/", alice).status, 200);
    std::promise<void> letGo;
    asio::post(server.pool(), [released = letGo.get_future()] { released.wait_for(std::chrono::seconds(30)); });
    // Guesses from clients that stay: each waits for the lane, which the holder keeps.
    std::vector<std::future<std::string>> waiting;
    for (int i = 0; i < access_control::Guard::checksWaiting; ++i)
        waiting.push_back(std::async(std::launch::async, [&] {
            return testing_support::exchangeRaw(server.port,
                                                "GET / HTTP/1.1\r\nHost: t\r\n" + wrongPassword +
                                                    "Connection: close\r\n\r\n",
                                                "127.0.0.1", false);
        }));
    // Once they all wait, the next is refused without waiting for the lane (the holder is still there).
    for (int i = 0; i < 600 && server.guard().checksUnderWay() < access_control::Guard::checksWaiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(server.guard().checksUnderWay(), access_control::Guard::checksWaiting);
    const auto busy = request(server.port, "GET", "/", unknownUser);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.header("Retry-After"), "1");
    EXPECT_EQ(busy.header("WWW-Authenticate"), "<absent>");
    EXPECT_EQ(request(server.port, "GET", "/", alice).status, 200);
    letGo.set_value();
    for (auto& guess : waiting) EXPECT_EQ(testing_support::parseResponses(guess.get()).at(0).status, 401);
}

// A check whose client has gone by the time the lane takes it is not made: the right password of a
// client that ended its side is never checked (a check would have admitted it).
TEST(AccessServer, TheCheckOfAClientThatHasGoneIsDropped) {
    const testing_support::TemporaryRoot root("access-gone");
    GuardedServer server(root, users);
    std::promise<void> letGo;
    asio::post(server.pool(), [released = letGo.get_future()] { released.wait_for(std::chrono::seconds(30)); });
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    client.connect({asio::ip::make_address("127.0.0.1"), server.port});
    const auto ask = "GET / HTTP/1.1\r\nHost: t\r\n" + alice + "\r\n";
    asio::write(client, asio::buffer(ask));
    client.shutdown(asio::ip::tcp::socket::shutdown_send); // before the lane is free: gone when its turn comes
    letGo.set_value();
    std::string reply;
    boost::system::error_code ec;
    asio::read(client, asio::dynamic_buffer(reply), ec);
    EXPECT_EQ(testing_support::parseResponses(reply).at(0).status, 401) << reply;
    // alice was not remembered by the dropped check: a client that stays is checked and admitted.
    EXPECT_EQ(request(server.port, "GET", "/", alice).status, 200);
}

TEST_F(AccessServerTls, AFifoInPlaceOfTheCertificateNeverStopsTheNextGoodOne) {
    const testing_support::TemporaryRoot own("access-fifo-cert");
    for (const auto* name : {"server.crt", "server.key"}) std::filesystem::copy(root->path() / name, own.path() / name);
    const std::string tlsOnly = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    GuardedServer server(own, tlsOnly + std::string(users));
    const auto nothing = [](asio::ssl::context&) {};
    ASSERT_EQ(tlsStatus(server.port, nothing, ""), 401);
    const auto certificate = own.path() / "server.crt";
    const FifoAside aside{own.path() / "server.fifo"};
    std::filesystem::rename(certificate, own.path() / "server.crt.good");
    ASSERT_EQ(::mkfifo(certificate.c_str(), 0600), 0);
    keepAsking(std::chrono::milliseconds(2500), [&] { EXPECT_EQ(tlsStatus(server.port, nothing, ""), 401); });
    std::filesystem::rename(certificate, aside.path);
    std::filesystem::rename(own.path() / "server.crt.good", certificate);
    own.write("web.yml", tlsOnly);
    EXPECT_TRUE(within10s([&] { return tlsStatus(server.port, nothing, "") == 200; }));
}

// A TLS client over memory BIOs, so that the test decides when each of its bytes reaches the
// server: its ClientHello can be sent a few bytes at a time.
class TlsByHand {
public:
    explicit TlsByHand(std::uint16_t port) : socket_(io_), ssl_(SSL_new(context_.native_handle())) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        SSL_set_bio(ssl_, toClient_, fromClient_);
        SSL_set_connect_state(ssl_);
        SSL_do_handshake(ssl_);
        hello_ = pending();
    }
    ~TlsByHand() { SSL_free(ssl_); }
    TlsByHand(const TlsByHand&) = delete;
    TlsByHand& operator=(const TlsByHand&) = delete;

    std::string& hello() { return hello_; }
    void close() { socket_.close(); }
    void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
    // Whether the server has closed the connection, asked without waiting.
    bool closedByServer() {
        char byte = 0;
        const auto got = ::recv(socket_.native_handle(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    // The rest of the handshake after the hello, then one request; the reply's text.
    std::string finishAndAsk(const std::string& message) {
        while (SSL_do_handshake(ssl_) != 1) {
            send(pending());
            if (SSL_get_error(ssl_, -1) != SSL_ERROR_WANT_READ || !receive()) return "handshake failed";
        }
        send(pending());
        SSL_write(ssl_, message.data(), static_cast<int>(message.size()));
        send(pending());
        std::string reply;
        for (char chunk[4096];;) {
            const int got = SSL_read(ssl_, chunk, sizeof chunk);
            if (got > 0) {
                reply.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            send(pending()); // a TLS 1.3 ticket needs no answer; this is for symmetry only
            if (SSL_get_error(ssl_, got) != SSL_ERROR_WANT_READ || !receive()) return reply;
        }
    }

private:
    std::string pending() {
        std::string bytes(static_cast<std::size_t>(BIO_ctrl_pending(fromClient_)), '\0');
        if (!bytes.empty()) BIO_read(fromClient_, bytes.data(), static_cast<int>(bytes.size()));
        return bytes;
    }
    bool receive() {
        char chunk[4096];
        boost::system::error_code ec;
        const auto got = socket_.read_some(asio::buffer(chunk), ec);
        if (got > 0) BIO_write(toClient_, chunk, static_cast<int>(got));
        return !ec;
    }

    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    asio::ssl::context context_{asio::ssl::context::tls_client};
    SSL* ssl_;
    BIO* toClient_ = BIO_new(BIO_s_mem());
    BIO* fromClient_ = BIO_new(BIO_s_mem());
    std::string hello_;
};

// Waits until the server holds `count` TLS states, for at most 10 s.
bool holdsTlsStates(const GuardedServer& server, int count) {
    return within10s([&] { return server.tlsStates() == count; });
}

// A connection makes TLS state only once its first record is whole: neither a crowd of silent
// connections nor a hello cut short holds any, while one client past its handshake holds one. The
// hello, sent in pieces, still leads to a handshake and an answer.
TEST_F(AccessServerTls, TlsStateWaitsForTheWholeFirstRecord) {
    GuardedServer server(*root, tls());
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> silent;
    for (int i = 0; i < 50; ++i) {
        silent.emplace_back(io);
        silent.back().connect({asio::ip::make_address("127.0.0.1"), server.port});
    }
    TlsByHand slow(server.port);
    ASSERT_GT(slow.hello().size(), 100u);
    slow.send(slow.hello().substr(0, 3));
    slow.send(slow.hello().substr(3, 40)); // the record's header is whole, its body not
    // One complete client, accepted after all of them on the server's one thread, so that they
    // have all reached their first read by the time its state is counted.
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_verify_mode(asio::ssl::verify_none);
    asio::ssl::stream<asio::ip::tcp::socket> complete(io, context);
    complete.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port});
    complete.handshake(asio::ssl::stream_base::client);
    EXPECT_TRUE(holdsTlsStates(server, 1)) << server.tlsStates();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.tlsStates(), 1);
    for (std::size_t sent = 43; sent < slow.hello().size(); sent += 16) {
        slow.send(slow.hello().substr(sent, 16));
        std::this_thread::sleep_for(5ms);
    }
    const auto reply = slow.finishAndAsk("GET / HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" + alice + "\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply.substr(0, 60);
    EXPECT_NE(reply.find("figures"), std::string::npos);
    complete.next_layer().close();
    slow.close();
    EXPECT_TRUE(holdsTlsStates(server, 0)) << server.tlsStates();
}

// The head's limit holds from the connection's start, however the client fills it: a silent
// client is closed at it, never before, and bytes trickled one at a time never extend it.
TEST_F(AccessServerTls, SilentAndTricklingClientsAreClosedAtTheHeadsLimit) {
    http::TimeLimits limits;
    limits.head = 4s;
    GuardedServer server(*root, tls(), false, limits);
    TlsByHand silent(server.port);
    TlsByHand trickling(server.port);
    // The server's limit began at its accept, after the connect: a quarter of it has not passed
    // there, with room for a sleep that a busy machine stretches.
    std::this_thread::sleep_for(limits.head / 4);
    EXPECT_FALSE(silent.closedByServer());
    // At one byte every 50 ms its hello would take well over twice the limit.
    ASSERT_GT(trickling.hello().size(), 200u);
    std::size_t sent = 0;
    for (; sent < trickling.hello().size() && !trickling.closedByServer(); ++sent) {
        trickling.send(trickling.hello().substr(sent, 1));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LT(sent, trickling.hello().size()) << "the trickle extended the limit";
    EXPECT_TRUE(within10s([&] { return silent.closedByServer(); }));
    EXPECT_EQ(server.tlsStates(), 0);
}

} // namespace
