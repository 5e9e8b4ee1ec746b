// The Windows TLS path's pure parts, on every OS: PEM blocks, the three forms of a private key,
// the protocol bits and the client-certificate verdicts, and the stream's steps after each
// SChannel answer (most of which Wine's SChannel never gives).
#include "pem_blocks.h"
#include "private_key.h"
#include "schannel_rules.h"
#include "schannel_steps.h"
#include "support/golden.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace access_control;
using testing_support::fixturePath;
using testing_support::readText;

std::string bytesText(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(PemBlocks, BlocksInOrderWithTextAroundThemIgnored) {
    const auto blocks = readPemBlocks("subject=CN = leaf\n-----BEGIN CERTIFICATE-----\r\nTWFu\r\n-----END CERTIFICATE-----\r\n"
                                      "junk\n-----BEGIN PRIVATE KEY-----\n TW E=\n-----END PRIVATE KEY-----");
    ASSERT_TRUE(blocks) << blocks.error();
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[0].label, "CERTIFICATE");
    EXPECT_EQ(bytesText((*blocks)[0].der.view()), "Man");
    EXPECT_EQ((*blocks)[1].label, "PRIVATE KEY");
    EXPECT_EQ(bytesText((*blocks)[1].der.view()), "Ma");
    EXPECT_TRUE(readPemBlocks("no PEM at all")->empty());
}

TEST(PemBlocks, RefusalsNameTheBlock) {
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {"-----BEGIN CERTIFICATE-----\nTWFu\n", "PEM block 'CERTIFICATE' has no END line"},
        {"-----BEGIN CERTIFICATE-----\nTWFu\n-----BEGIN CERTIFICATE-----\n", "PEM block 'CERTIFICATE' has no END line"},
        {"-----BEGIN CERTIFICATE-----\nTWFu\n-----END PRIVATE KEY-----\n", "PEM block 'CERTIFICATE' ends as 'PRIVATE KEY'"},
        {"-----BEGIN CERTIFICATE-----\nTW!u\n-----END CERTIFICATE-----\n", "invalid base64 in PEM block 'CERTIFICATE'"},
        {"-----BEGIN CERTIFICATE-----\nTWFuT\n-----END CERTIFICATE-----\n", "invalid base64 in PEM block 'CERTIFICATE'"},
        {"-----BEGIN CERTIFICATE-----\nTW=u\n-----END CERTIFICATE-----\n", "invalid base64 in PEM block 'CERTIFICATE'"},
        {"-----BEGIN CERTIFICATE-----\n\n-----END CERTIFICATE-----\n", "empty PEM block in PEM block 'CERTIFICATE'"},
        {"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nTWFu\n"
         "-----END RSA PRIVATE KEY-----\n",
         "encrypted PEM block 'RSA PRIVATE KEY' (give the key unencrypted)"},
    };
    for (const auto& [text, message] : cases) {
        const auto blocks = readPemBlocks(text);
        ASSERT_FALSE(blocks) << text;
        EXPECT_EQ(blocks.error(), message) << text;
    }
}

PrivateKey keyFromFixture(const std::string& name) {
    const auto blocks = readPemBlocks(readText(fixturePath("tls/" + name)));
    EXPECT_TRUE(blocks && blocks->size() == 1) << name;
    auto key = privateKeyOf(blocks->front());
    EXPECT_TRUE(key) << name << ": " << key.error();
    return std::move(*key);
}

// The public half appears, byte for byte, in the certificate's subjectPublicKeyInfo.
bool certificateCarries(const std::string& certificate, std::span<const std::uint8_t> publicKey) {
    const auto blocks = readPemBlocks(readText(fixturePath("tls/" + certificate)));
    const auto der = blocks->front().der.view();
    return !publicKey.empty() && !std::ranges::search(der, publicKey).empty();
}

// OpenSSL wrote the PKCS#8 files from the others; the forms must come out as the same key.
TEST(PrivateKeys, EveryFormGivesTheSameKeyInPkcs8) {
    const auto rsa8 = keyFromFixture("server-rsa.pkcs8.key");
    const auto rsa1 = keyFromFixture("server-rsa.pkcs1.key");
    EXPECT_EQ(rsa1.algorithm, KeyAlgorithm::rsa);
    EXPECT_TRUE(std::ranges::equal(rsa1.pkcs8.view(), rsa8.pkcs8.view()));
    EXPECT_TRUE(std::ranges::equal(rsa1.inner.view(), rsa8.inner.view()));
    EXPECT_EQ(rsa1.publicKey, rsa8.publicKey);
    EXPECT_TRUE(certificateCarries("server-rsa.crt", rsa8.publicKey));
    EXPECT_FALSE(certificateCarries("server-ec.crt", rsa8.publicKey));

    const auto ec8 = keyFromFixture("server-ec.pkcs8.key");
    const auto sec1 = keyFromFixture("server-ec.sec1.key");
    EXPECT_EQ(sec1.algorithm, KeyAlgorithm::ecdsa);
    EXPECT_EQ(sec1.publicKey.size(), 65u); // an uncompressed P-256 point
    EXPECT_EQ(sec1.publicKey, ec8.publicKey);
    EXPECT_TRUE(certificateCarries("server-ec.crt", sec1.publicKey));
    // The SEC 1 key wrapped here reads back as PKCS#8 with the same point.
    PemBlock rewrapped{"PRIVATE KEY", SecretBytes(sec1.pkcs8.size())};
    rewrapped.der.append(sec1.pkcs8.view());
    const auto reread = privateKeyOf(rewrapped);
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(reread->publicKey, ec8.publicKey);
}

TEST(PrivateKeys, RefusalsSayWhy) {
    const auto block = [](std::string label, std::vector<std::uint8_t> der) {
        PemBlock made{std::move(label), SecretBytes(der.size())};
        made.der.append(der);
        return made;
    };
    const struct {
        PemBlock block;
        std::string_view message;
    } cases[] = {
        {block("CERTIFICATE", {0x30, 0}), "no private key (found 'CERTIFICATE')"},
        {block("ENCRYPTED PRIVATE KEY", {0x30, 0}), "encrypted private key (give the key unencrypted)"},
        {block("PRIVATE KEY", {0x30, 0x05, 0x02, 0x01}), "not a PKCS#8 private key"}, // length past the end
        {block("PRIVATE KEY", {0x30, 0x0b, 0x02, 0x01, 0x00, 0x30, 0x04, 0x06, 0x02, 0x2b, 0x65, 0x04, 0x00}),
         "key type not supported (RSA and ECDSA are)"}, // an OID of the Edwards family
        {block("RSA PRIVATE KEY", {0x30, 0x03, 0x02, 0x01, 0x00}), "not an RSA private key"},
        {block("EC PRIVATE KEY", {0x30, 0x06, 0x02, 0x01, 0x01, 0x04, 0x01, 0x07}), "EC key without its public point"},
        {block("EC PRIVATE KEY", {0x30, 0x0c, 0x02, 0x01, 0x01, 0x04, 0x01, 0x07, 0xa1, 0x04, 0x03, 0x02, 0x00, 0x04}),
         "EC key without a named curve"},
        {block("EC PRIVATE KEY", {0x30, 0x84, 0xff, 0xff, 0xff, 0xff}), "not an EC private key"}, // a 4-byte length
    };
    for (const auto& [input, message] : cases) {
        const auto key = privateKeyOf(input);
        ASSERT_FALSE(key) << message;
        EXPECT_EQ(key.error(), message);
    }
}

TEST(SchannelProtocols, RangeToTheBitsEachCredentialFormWants) {
    using V = TlsVersion;
    constexpr std::uint32_t always = protocol::ssl2 | protocol::ssl3 | protocol::dtls10 | protocol::dtls12;
    const struct {
        V min, max;
        std::uint32_t disabled;
        std::optional<std::uint32_t> enabledBefore13;
    } cases[] = {
        {V::tls12, V::tls13, always | protocol::tls10 | protocol::tls11, protocol::tls12}, // the file's default
        {V::tls10, V::tls13, always, protocol::tls10 | protocol::tls11 | protocol::tls12},
        {V::tls12, V::tls12, always | protocol::tls10 | protocol::tls11 | protocol::tls13, protocol::tls12},
        {V::tls11, V::tls12, always | protocol::tls10 | protocol::tls13, protocol::tls11 | protocol::tls12},
        {V::tls13, V::tls13, always | protocol::tls10 | protocol::tls11 | protocol::tls12, std::nullopt},
    };
    for (const auto& [min, max, disabled, enabledBefore13] : cases) {
        EXPECT_EQ(disabledServerProtocols(min, max), disabled) << nameOf(min) << "-" << nameOf(max);
        EXPECT_EQ(enabledServerProtocolsBeforeTls13(min, max), enabledBefore13) << nameOf(min) << "-" << nameOf(max);
    }
}

TEST(ClientCertificates, EachTypeAsksRequiresAndVerifiesAsGoDoes) {
    constexpr std::uint32_t untrustedRoot = 0x20, notForClientAuth = 0x10, expired = 0x1, partialChain = 0x10000;
    constexpr std::optional<std::uint32_t> none, trusted = 0, revocationUnknown = revocationNotChecked;
    const struct {
        ClientAuth auth;
        bool ask;
        std::optional<std::uint32_t> chain;
        bool admitted;
    } cases[] = {
        {ClientAuth::none, false, none, true},
        {ClientAuth::request, true, none, true},
        {ClientAuth::request, true, untrustedRoot, true},
        {ClientAuth::requireAny, true, none, false},
        {ClientAuth::requireAny, true, untrustedRoot | expired, true},
        {ClientAuth::verifyIfGiven, true, none, true},
        {ClientAuth::verifyIfGiven, true, trusted, true},
        {ClientAuth::verifyIfGiven, true, untrustedRoot, false},
        {ClientAuth::requireAndVerify, true, none, false},
        {ClientAuth::requireAndVerify, true, trusted, true},
        {ClientAuth::requireAndVerify, true, revocationUnknown, true},
        {ClientAuth::requireAndVerify, true, notForClientAuth, false},
        {ClientAuth::requireAndVerify, true, expired, false},
        {ClientAuth::requireAndVerify, true, partialChain | untrustedRoot, false},
    };
    for (const auto& [auth, ask, chain, admitted] : cases) {
        const auto policy = clientCertificatePolicy(auth);
        EXPECT_EQ(policy.ask, ask) << static_cast<int>(auth);
        EXPECT_EQ(admitsClient(policy, chain), admitted) << static_cast<int>(auth) << " chain " << chain.value_or(~0u);
    }
}

TEST(SchannelHandshake, EachAnswerSaysWhatToSendAndWhatComesNext) {
    namespace s = http::schannel::status;
    using http::schannel::HandshakeNext;
    constexpr std::int32_t illegalMessage = static_cast<std::int32_t>(0x80090326u), completeNeeded = 0x00090313;
    const struct {
        std::int32_t answer;
        bool token;
        std::size_t extra;
        bool send;
        HandshakeNext next;
    } cases[] = {
        {s::continueNeeded, true, 0, true, HandshakeNext::read},   // ServerHello..Done sent, the client's turn
        {s::continueNeeded, true, 37, true, HandshakeNext::again}, // two messages came in one read
        {s::continueNeeded, false, 0, false, HandshakeNext::read},
        {s::incompleteMessage, false, 0, false, HandshakeNext::read},
        {s::ok, true, 0, true, HandshakeNext::done}, // the server's Finished
        {s::ok, false, 90, false, HandshakeNext::done},
        {illegalMessage, true, 0, true, HandshakeNext::fail}, // the alert goes out first
        {illegalMessage, false, 0, false, HandshakeNext::fail},
        {completeNeeded, true, 0, false, HandshakeNext::fail},
        {s::renegotiate, false, 0, false, HandshakeNext::fail},
        // The probe's client side: a server that asks for a certificate ends it, which the
        // readiness verdict takes as the server's answer.
        {s::incompleteCredentials, false, 0, false, HandshakeNext::fail},
    };
    for (const auto& [answer, token, extra, send, next] : cases) {
        const auto step = http::schannel::handshakeStep(answer, token, extra);
        EXPECT_EQ(step.send, send) << std::hex << answer;
        EXPECT_EQ(step.next, next) << std::hex << answer;
    }
}

TEST(SchannelRecords, InputCarriedAndOutcomeOfEachAnswer) {
    namespace s = http::schannel::status;
    using http::schannel::RecordOutcome;
    constexpr std::int32_t decryptFailed = static_cast<std::int32_t>(0x80090330u);
    // held, extra -> kept
    EXPECT_EQ(http::schannel::bytesKept(s::incompleteMessage, 3, 0), 3u); // a record's first bytes wait
    EXPECT_EQ(http::schannel::bytesKept(s::ok, 600, 120), 120u);          // the next record, already read
    EXPECT_EQ(http::schannel::bytesKept(s::continueNeeded, 600, 0), 0u);
    EXPECT_EQ(http::schannel::bytesKept(s::ok, 100, 101), 0u);
    EXPECT_EQ(http::schannel::bytesKept(decryptFailed, 100, 50), 0u);

    EXPECT_EQ(http::schannel::recordOutcome(s::ok), RecordOutcome::data);
    EXPECT_EQ(http::schannel::recordOutcome(s::incompleteMessage), RecordOutcome::readMore);
    EXPECT_EQ(http::schannel::recordOutcome(s::contextExpired), RecordOutcome::closed);
    EXPECT_EQ(http::schannel::recordOutcome(s::renegotiate), RecordOutcome::fail);
    EXPECT_EQ(http::schannel::recordOutcome(decryptFailed), RecordOutcome::fail);
}

TEST(SchannelHandshake, OnlyTheServersOwnFaultsAreWorthALogLine) {
    constexpr std::uint32_t unsupported = 0x80090302u, internalError = 0x80090304u, noCredentials = 0x8009030eu,
                            illegalMessage = 0x80090326u, certificateUnknown = 0x80090327u, decryptFailed = 0x80090330u;
    for (const auto answer : {unsupported, internalError, noCredentials})
        EXPECT_TRUE(http::schannel::serverSideFault(static_cast<std::int32_t>(answer))) << std::hex << answer;
    // A client that speaks badly or brings a bad certificate is its own to report.
    for (const auto answer : {illegalMessage, certificateUnknown, decryptFailed, 0u, 0x00090312u})
        EXPECT_FALSE(http::schannel::serverSideFault(static_cast<std::int32_t>(answer))) << std::hex << answer;
}

} // namespace
