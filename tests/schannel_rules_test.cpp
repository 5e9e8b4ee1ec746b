// The Windows TLS path's pure parts, on every OS: PEM blocks, the three forms of a private key,
// the protocol bits of both sides, which certificates of the chain go to the user's CA store, the
// client-certificate verdicts, and the stream's steps after each SChannel answer (most of which
// Wine's SChannel never gives).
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

TEST(SchannelProtocols, RangeToTheBitsEachCredentialFormWantsOnEitherSide) {
    using V = TlsVersion;
    constexpr std::uint32_t always = protocol::ssl2 | protocol::ssl3 | protocol::dtls10 | protocol::dtls12;
    const struct {
        V min, max;
        std::uint32_t disabled;
        std::optional<std::uint32_t> enabledBefore13;
    } cases[] = {
        {V::tls12, V::tls13, always | protocol::tls10 | protocol::tls11, protocol::tls12}, // the file's default
        {V::tls10, V::tls13, always, protocol::tls10 | protocol::tls11 | protocol::tls12}, // the probe's
        {V::tls12, V::tls12, always | protocol::tls10 | protocol::tls11 | protocol::tls13, protocol::tls12},
        {V::tls11, V::tls12, always | protocol::tls10 | protocol::tls13, protocol::tls11 | protocol::tls12},
        {V::tls13, V::tls13, always | protocol::tls10 | protocol::tls11 | protocol::tls12, std::nullopt}, // no fallback
    };
    for (const auto& [min, max, disabled, enabledBefore13] : cases) {
        const auto range = std::string(nameOf(min)) + "-" + std::string(nameOf(max));
        const auto server = protocolSettings(min, max, Side::server);
        EXPECT_EQ(server.disabled, disabled) << range;
        EXPECT_EQ(server.enabledBeforeTls13, enabledBefore13) << range;
        // SP_PROT_*_CLIENT: each server bit's twin, the next one up.
        const auto client = protocolSettings(min, max, Side::client);
        EXPECT_EQ(client.disabled, disabled << 1) << range;
        EXPECT_EQ(client.enabledBeforeTls13, enabledBefore13 ? std::optional(*enabledBefore13 << 1) : std::nullopt) << range;
    }
    // SP_PROT_TLS1_2_CLIENT and SP_PROT_TLS1_3_CLIENT stay on for the probe.
    EXPECT_EQ(protocolSettings(V::tls10, V::tls13, Side::client).disabled & 0x2800u, 0u);
}

// Certificates described as the chain store sees them: DER bytes and names, with whether the
// signature checks with the certificate's own key.
struct MadeCertificate {
    std::vector<std::uint8_t> der, subject, issuer;
    bool signedByOwnKey = false;
};
MadeCertificate made(const std::string& der, const std::string& subject, const std::string& issuer, bool signedByOwnKey) {
    const auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    return {bytes(der), bytes(subject), bytes(issuer), signedByOwnKey};
}

TEST(SchannelChain, OnlyIntermediatesGoToTheUsersCaStoreEachOnce) {
    const auto leaf = made("leaf", "CN=host", "CN=Issuing CA", false);
    const auto issuing = made("issuing", "CN=Issuing CA", "CN=Root", false);
    const auto policy = made("policy", "CN=Policy CA", "CN=Root", false);
    const auto root = made("root", "CN=Root", "CN=Root", true);
    // Its issuer's name, but signed by another key: a CA re-keyed under its old name.
    const auto rekeyed = made("rekeyed", "CN=Root", "CN=Root", false);
    // Signed by its own key, but issued by another name: a cross-signed CA, an intermediate.
    const auto crossSigned = made("cross", "CN=Policy CA", "CN=Old Root", true);
    const auto selfSignedLeaf = made("self", "CN=host", "CN=host", true);
    const struct {
        const char* title;
        std::vector<MadeCertificate> chain;
        std::vector<std::size_t> stored;
    } cases[] = {
        {"a self-signed leaf alone", {selfSignedLeaf}, {}},
        {"a leaf alone", {leaf}, {}},
        {"leaf and intermediate", {leaf, issuing}, {1}},
        {"leaf, two intermediates and the root", {leaf, issuing, policy, root}, {1, 2}},
        {"an intermediate twice, the root between", {leaf, issuing, root, issuing}, {1}},
        {"the leaf again further on", {leaf, issuing, leaf}, {1}},
        {"a same-named issuer that is no self-signed root", {leaf, rekeyed}, {1}},
        {"a certificate signed by its own key under another name", {leaf, crossSigned}, {1}},
        {"nothing at all", {}, {}},
    };
    for (const auto& [title, chain, stored] : cases) {
        std::vector<ChainCertificate> described;
        for (const auto& certificate : chain)
            described.push_back({certificate.der, certificate.subject, certificate.issuer, certificate.signedByOwnKey});
        EXPECT_EQ(intermediatesToStore(described), stored) << title;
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
    constexpr std::int32_t completeNeeded = 0x00090313;
    const struct {
        std::int32_t answer;
        bool token;
        std::size_t extra;
        bool declinedBefore;
        bool send;
        HandshakeNext next;
    } cases[] = {
        {s::continueNeeded, true, 0, false, true, HandshakeNext::read},   // ServerHello..Done sent, the peer's turn
        {s::continueNeeded, true, 37, false, true, HandshakeNext::again}, // two messages came in one read
        {s::continueNeeded, false, 0, false, false, HandshakeNext::read},
        {s::incompleteMessage, false, 0, false, false, HandshakeNext::read},
        {s::ok, true, 0, false, true, HandshakeNext::done}, // the server's Finished
        {s::ok, false, 90, false, false, HandshakeNext::done},
        {s::illegalMessage, true, 0, false, true, HandshakeNext::fail}, // the alert goes out first
        {s::illegalMessage, false, 0, false, false, HandshakeNext::fail},
        {completeNeeded, true, 0, false, false, HandshakeNext::fail},
        {s::renegotiate, false, 0, false, false, HandshakeNext::fail},
        // The probe's side, asked for a certificate it has not: called again at once, the same
        // bytes held, it goes on without one; asked again, it gives up.
        {s::incompleteCredentials, false, 0, false, false, HandshakeNext::again},
        {s::incompleteCredentials, false, 120, false, false, HandshakeNext::again},
        {s::incompleteCredentials, false, 0, true, false, HandshakeNext::fail},
        {s::ok, true, 0, true, true, HandshakeNext::done},
    };
    for (const auto& [answer, token, extra, declinedBefore, send, next] : cases) {
        const auto step = http::schannel::handshakeStep(answer, token, extra, declinedBefore);
        EXPECT_EQ(step.send, send) << std::hex << answer << " declined " << declinedBefore;
        EXPECT_EQ(step.next, next) << std::hex << answer << " declined " << declinedBefore;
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
    EXPECT_EQ(http::schannel::bytesKept(s::incompleteCredentials, 900, 0), 900u); // the server's flight, read again
    EXPECT_EQ(http::schannel::bytesKept(s::renegotiate, 700, 300), 300u);         // the message after the handshake

    // answer, TLS 1.3 -> outcome: a handshake message after the handshake goes to the context call
    // in TLS 1.3 (a KeyUpdate; a session ticket to the probe), and is a refused renegotiation before.
    const struct {
        std::int32_t answer;
        bool tls13;
        RecordOutcome outcome;
    } cases[] = {
        {s::ok, false, RecordOutcome::data},
        {s::ok, true, RecordOutcome::data},
        {s::incompleteMessage, true, RecordOutcome::readMore},
        {s::contextExpired, false, RecordOutcome::closed},
        {s::contextExpired, true, RecordOutcome::closed},
        {s::renegotiate, true, RecordOutcome::postHandshake},
        {s::renegotiate, false, RecordOutcome::fail},
        {decryptFailed, true, RecordOutcome::fail},
        {s::certUnknown, false, RecordOutcome::fail},
    };
    for (const auto& [answer, tls13, outcome] : cases)
        EXPECT_EQ(http::schannel::recordOutcome(answer, tls13), outcome) << std::hex << answer << " tls13 " << tls13;
}

TEST(SchannelRecords, RoomForTheLargestRecordOfTheProtocol) {
    // SP_PROT_* from SecPkgContext_ConnectionInfo, either side's bit
    constexpr std::uint32_t tls10Server = 0x40, tls12Server = 0x400, tls12Client = 0x800, tls13Server = 0x1000,
                            tls13Client = 0x2000;
    const struct {
        std::uint32_t protocol;
        bool tls13;
        std::size_t room;
    } cases[] = {
        {tls12Server, false, 18437}, // 5 + 2^14 + 2048: TLSCiphertext's limit
        {tls12Client, false, 18437},
        {tls10Server, false, 18437},
        {tls13Server, true, 16645}, // 5 + 2^14 + 256: TLSCiphertext's limit in TLS 1.3
        {tls13Client, true, 16645},
        {0, false, 18437}, // not known: the larger room
    };
    for (const auto& [protocol, tls13, room] : cases) {
        EXPECT_EQ(http::schannel::isTls13(protocol), tls13) << std::hex << protocol;
        EXPECT_EQ(http::schannel::largestRecord(protocol), room) << std::hex << protocol;
    }
}

TEST(SchannelRecords, TheAlertBehindAnErrorWhereTheErrorNamesIt) {
    namespace s = http::schannel::status;
    // The errors SChannel reports for received alerts; SEC_E_ILLEGAL_MESSAGE stands for many.
    EXPECT_EQ(http::schannel::receivedAlert(s::certUnknown), 42); // this server's own refusal
    EXPECT_EQ(http::schannel::receivedAlert(s::certExpired), 45);
    EXPECT_EQ(http::schannel::receivedAlert(s::untrustedRoot), 48);
    EXPECT_EQ(http::schannel::receivedAlert(s::revoked), 44);
    for (const auto answer : {s::illegalMessage, s::ok, s::incompleteMessage, s::contextExpired, 10054})
        EXPECT_EQ(http::schannel::receivedAlert(answer), std::nullopt) << std::hex << answer;
    // What the server sends is what the probe reads back as a refusal.
    EXPECT_EQ(http::schannel::refusalAlert, 42u);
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
