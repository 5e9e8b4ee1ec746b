// Access control's pure parts: the YAML the web configuration files use, the file's meaning and
// its refusals (line and key), the Authorization header, bcrypt against published vectors and
// against the system's own check (libxcrypt on Linux), and the bounded cache of good pairs.
#include "access/basic_credentials.h"
#include "access/web_config.h"
#include "bcrypt_hash.h"
#include "config_files.h"
#include "decoy.h"
#include "password_check.h"
#include "verified_cache.h"
#include "yaml_subset.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using access_control::YamlNode;
using Kind = YamlNode::Kind;

// A compact picture of a node: scalars as text ('quoted' in quotes, ~ for null), lists as [...],
// mappings as {key=value,...}.
std::string shape(const YamlNode& node) {
    switch (node.kind) {
    case Kind::null: return "~";
    case Kind::scalar: return node.quoted ? "'" + node.text + "'" : node.text;
    case Kind::list: {
        std::string text = "[";
        for (const auto& item : node.items) text += (text.size() > 1 ? "," : "") + shape(item);
        return text + "]";
    }
    case Kind::mapping: {
        std::string text = "{";
        for (const auto& entry : node.entries) text += (text.size() > 1 ? "," : "") + entry.key + "=" + shape(entry.value);
        return text + "}";
    }
    }
    return "?";
}

TEST(Yaml, ReadsTheSubsetWebConfigurationsUse) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "~"},
        {"# only a comment\n\n", "~"},
        {"---\na: 1\n", "{a=1}"},
        {"a: 1\nb:\n", "{a=1,b=~}"},
        {"a:\n  b: x y  # comment\n  c: 'it''s'\n", "{a={b=x y,c='it's'}}"},
        {"a: \"tab\\there \\u00e9 \\x41 \\\"q\\\"\"\n", "{a='tab\there \xc3\xa9 A \"q\"'}"},
        {"a:\n- x\n- y\n", "{a=[x,y]}"},
        {"a:\n  - x\n  -   y\n", "{a=[x,y]}"},
        {"a: [x, 'y z', \"w\",]\n", "{a=[x,'y z','w']}"},
        {"a: {b: 1, c: [2, 3]}\n", "{a={b=1,c=[2,3]}}"},
        {"a: []\nb: {}\n", "{a=[],b={}}"},
        {"- a: 1\n  b: 2\n- c\n", "[{a=1,b=2},c]"},
        {"- - x\n  - y\n", "[[x,y]]"},
        {"url: http://host:9/x#frag\n", "{url=http://host:9/x#frag}"},
        {"a: ~\nb: null\nc: 'null'\n", "{a=~,b=~,c='null'}"},
        {"\"quoted key\": v\n", "{quoted key=v}"},
        {"hash: $2y$10$abc/def.\r\n", "{hash=$2y$10$abc/def.}"},
        {"a: 1\n...\nignored: [\n", "{a=1}"},
    };
    for (const auto& [text, expected] : cases) {
        const auto node = access_control::parseYaml(text);
        ASSERT_TRUE(node) << text << ": line " << node.error().line << ": " << node.error().message;
        EXPECT_EQ(shape(*node), expected) << text;
    }
}

TEST(Yaml, RefusesWhatItDoesNotReadWithTheLine) {
    const std::tuple<std::string, int, std::string> cases[] = {
        {"a: 1\na: 2\n", 2, "key 'a' appears twice"},
        {"a: {b: 1, b: 2}\n", 1, "key 'b' appears twice"},
        {"a:\n\tb: 1\n", 2, "a tab in the indentation"},
        {"a: 1\n  b: 2\n", 2, "a value may not go on over several lines"},
        {"a: x\n  y\n", 2, "a value may not go on over several lines"},
        {"a:\n    b: 1\n  c: 2\n", 3, "unexpected indentation"},
        {"a: &anchor x\n", 1, "'&' (anchors, aliases, tags, block scalars) is not supported"},
        {"a: *anchor\n", 1, "'*' (anchors, aliases, tags, block scalars) is not supported"},
        {"a: !!str x\n", 1, "'!' (anchors, aliases, tags, block scalars) is not supported"},
        {"a: |\n  text\n", 1, "'|' (anchors, aliases, tags, block scalars) is not supported"},
        {"a: [x, y\n", 1, "a flow list or mapping must end on its line"},
        {"a: 'open\n", 1, "a quoted value must end on its line"},
        {"a: \"\\q\"\n", 1, "unknown escape '\\q'"},
        {"a: \"\\ud800\"\n", 1, "an invalid \\u escape"},
        {"a: b: c\n", 1, "a value may not hold ': ' unquoted"},
        {"a: 'x' y\n", 1, "unexpected text after the value: 'y'"},
        {"a: 1\n- b\n", 2, "a list item where a key was expected"},
        {"a: 1\nb\n", 2, "expected 'key: value'"},
        {"a: \x01\n", 1, "a control character"},
        {"a: 1\n---\nb: 2\n", 2, "only one document is supported"},
        {"a: [[[[[[[[[[[[[[[[[[x]]]]]]]]]]]]]]]]]]\n", 1, "flow collections nested too deep"},
    };
    for (const auto& [text, line, message] : cases) {
        const auto node = access_control::parseYaml(text);
        ASSERT_FALSE(node) << text << " read as " << shape(*node);
        EXPECT_EQ(node.error().line, line) << text;
        EXPECT_EQ(node.error().message, message) << text;
    }
}

constexpr std::string_view aliceHash = "$2y$10$OZaqie.gskQLdPFSM39JxehUhp9oOMX56bo374V5EALyF2es0tli.";

TEST(WebConfig, ReadsTheExportersFormat) {
    const auto config = access_control::readWebConfig(R"(# as node_exporter reads it
tls_server_config:
  cert_file: server.crt
  key_file: /etc/velkaro/server.key
  client_ca_file: ca.crt
  client_auth_type: RequireAndVerifyClientCert
  min_version: TLS13
http_server_config:
  http2: false
  headers:
    X-Frame-Options: deny
    Strict-Transport-Security: max-age=31536000
basic_auth_users:
  alice: $2y$10$OZaqie.gskQLdPFSM39JxehUhp9oOMX56bo374V5EALyF2es0tli.
  "bob smith": '$2y$10$OZaqie.gskQLdPFSM39JxehUhp9oOMX56bo374V5EALyF2es0tli.'
)",
                                                      "/srv/conf");
    ASSERT_TRUE(config) << config.error().message;
    ASSERT_TRUE(config->tls);
    EXPECT_EQ(config->tls->certFile, std::filesystem::path("/srv/conf") / "server.crt");
    EXPECT_EQ(config->tls->keyFile, std::filesystem::path("/etc/velkaro/server.key"));
    EXPECT_EQ(config->tls->clientCaFile, std::filesystem::path("/srv/conf") / "ca.crt");
    EXPECT_EQ(config->tls->clientAuth, access_control::ClientAuth::requireAndVerify);
    EXPECT_EQ(config->tls->minVersion, access_control::TlsVersion::tls13);
    EXPECT_EQ(config->tls->maxVersion, access_control::TlsVersion::tls13);
    ASSERT_EQ(config->headers.size(), 2u);
    EXPECT_EQ(config->headers[1].name, "Strict-Transport-Security");
    EXPECT_EQ(config->headers[1].value, "max-age=31536000");
    ASSERT_TRUE(config->users);
    ASSERT_EQ(config->users->size(), 2u);
    EXPECT_EQ((*config->users)[1].name, "bob smith");
    EXPECT_EQ((*config->users)[1].hash, aliceHash);
}

TEST(WebConfig, WhatTurnsTlsAndPasswordsOn) {
    const std::tuple<std::string, bool, std::optional<std::size_t>> cases[] = {
        {"", false, std::nullopt},
        {"tls_server_config:\nbasic_auth_users:\n", false, std::nullopt},
        // Nothing names a certificate: the exporters serve plain HTTP whatever the versions say.
        {"tls_server_config:\n  min_version: TLS13\n", false, std::nullopt},
        // An empty user list still asks every request for a user, none of which can pass.
        {"basic_auth_users: {}\n", false, 0},
        {"tls_server_config:\n  cert_file: c\n  key_file: k\n", true, std::nullopt},
    };
    for (const auto& [text, tls, users] : cases) {
        const auto config = access_control::readWebConfig(text, ".");
        ASSERT_TRUE(config) << text << ": " << config.error().message;
        EXPECT_EQ(config->tls.has_value(), tls) << text;
        EXPECT_EQ(config->users ? std::optional(config->users->size()) : std::nullopt, users) << text;
    }
}

TEST(WebConfig, RefusesWithLineAndKey) {
    const std::string tls = "tls_server_config:\n  cert_file: c\n  key_file: k\n";
    const std::tuple<std::string, std::string> cases[] = {
        {"bogus: 1\n", "w.yml:1: bogus: unknown key"},
        {"tls_server_config:\n  cert_file: c\n  key_file: k\n  ciphers: x\n", "w.yml:4: tls_server_config.ciphers: unknown key"},
        {tls + "  client_allowed_sans: [a]\n", "w.yml:4: tls_server_config.client_allowed_sans: not supported by Velkaro"},
        {tls + "  min_version: TLS14\n", "w.yml:4: tls_server_config.min_version: 'TLS14' is not one of TLS10, TLS11, TLS12, TLS13"},
        {tls + "  min_version: TLS13\n  max_version: TLS12\n", "w.yml:4: tls_server_config.min_version: above max_version"},
        {tls + "  client_auth_type: Sometimes\n", "w.yml:1: tls_server_config.client_auth_type: unknown type 'Sometimes'"},
        {tls + "  client_ca_file: ca\n", "w.yml:1: tls_server_config.client_ca_file: given without a client_auth_type that asks for a certificate"},
        {tls + "  client_auth_type: VerifyClientCertIfGiven\n", "w.yml:1: tls_server_config.client_ca_file: needed to verify client certificates"},
        {"tls_server_config:\n  key_file: k\n", "w.yml:1: tls_server_config.cert_file: missing"},
        {"tls_server_config:\n  cert_file: c\n", "w.yml:1: tls_server_config.key_file: missing"},
        {"tls_server_config:\n  cert_file: [c]\n", "w.yml:2: tls_server_config.cert_file: expected a value, found a list"},
        {"tls_server_config: yes\n", "w.yml:1: tls_server_config: expected a mapping, found a value"},
        {"http_server_config:\n  headers:\n    Server: x\n", "w.yml:3: http_server_config.headers.Server: this header cannot be set"},
        {"http_server_config:\n  headers:\n    X-Frame-Options: allow\n", "w.yml:3: http_server_config.headers.X-Frame-Options: 'allow' is not one of deny, sameorigin"},
        {"http_server_config:\n  headers:\n    X-XSS-Protection: \"1\\r\\nSet-Cookie: x\"\n", "w.yml:3: http_server_config.headers.X-XSS-Protection: a control character in the value"},
        {"http_server_config:\n  http2: maybe\n", "w.yml:2: http_server_config.http2: expected true or false"},
        {"basic_auth_users:\n  alice: secret\n", "w.yml:2: basic_auth_users.alice: not a bcrypt hash ($2a$, $2b$ or $2y$)"},
        {"basic_auth_users:\n  alice: $1$abc$def\n", "w.yml:2: basic_auth_users.alice: not a bcrypt hash ($2a$, $2b$ or $2y$)"},
        {"basic_auth_users:\n  alice: x\n  alice: y\n", "w.yml:3: key 'alice' appears twice"},
        {"- a\n", "w.yml:1: expected a mapping, found a list"},
    };
    for (const auto& [text, message] : cases) {
        const auto config = access_control::readWebConfig(text, ".");
        ASSERT_FALSE(config) << text;
        EXPECT_EQ(access_control::describe(config.error(), "w.yml"), message) << text;
    }
}

TEST(BasicCredentials, ReadsAsGoReadsThem) {
    const std::tuple<std::string, std::optional<std::pair<std::string, std::string>>> cases[] = {
        {"Basic YWxpY2U6d29uZGVybGFuZA==", std::pair{"alice", "wonderland"}},
        {"basic YWxpY2U6d29uZGVybGFuZA==", std::pair{"alice", "wonderland"}},
        {"BASIC YTpiOmM=", std::pair{"a", "b:c"}},      // the first colon splits
        {"Basic OnNlY3JldA==", std::pair{"", "secret"}}, // no user
        {"Basic YTo=", std::pair{"a", ""}},
        {"Basic ", std::nullopt},                        // nothing: no colon
        {"Basic YWxpY2U=", std::nullopt},                // "alice", no colon
        {"Basic  YTpi", std::nullopt},                   // two blanks
        {"Basic YTpi=", std::nullopt},                   // not whole groups of four
        {"Basic YTo", std::nullopt},                     // padding missing
        {"Basic YT=6", std::nullopt},                    // padding inside
        {"Basic YTpi!!!!", std::nullopt},
        {"Bearer YTpi", std::nullopt},
        {"Basi", std::nullopt},
        {"Digest username=\"a\"", std::nullopt},
    };
    for (const auto& [header, expected] : cases) {
        const auto credentials = access_control::parseBasicCredentials(header);
        ASSERT_EQ(credentials.has_value(), expected.has_value()) << header;
        if (!credentials) continue;
        EXPECT_EQ(credentials->user, expected->first) << header;
        EXPECT_EQ(credentials->password, expected->second) << header;
    }
}

TEST(Bcrypt, PiGivesBlowfishsInitialState) {
    const auto& pi = access_control::blowfishPi();
    EXPECT_EQ(pi.p[0], 0x243F6A88u);
    EXPECT_EQ(pi.p[1], 0x85A308D3u);
    EXPECT_EQ(pi.p[17], 0x8979FB1Bu);
    EXPECT_EQ(pi.s[0][0], 0xD1310BA6u);
    EXPECT_EQ(pi.s[3][255], 0x3AC372E6u);
}

// Published bcrypt vectors (OpenBSD's and crypt_blowfish's test sets): each held by this layer's
// own bcrypt and by the system's check alike.
TEST(Bcrypt, PublishedVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
        {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
        {"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
        {"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
        {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored",
         "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"},
        {"\xa3", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
        {"wonderland", std::string(aliceHash)},
    };
    for (const auto& [password, hash] : vectors) {
        const auto setting = access_control::parseBcryptSetting(hash);
        ASSERT_TRUE(setting) << hash;
        EXPECT_EQ(access_control::bcryptHash(password, *setting), hash) << password;
        EXPECT_TRUE(access_control::passwordMatches(password, hash)) << password;
        EXPECT_EQ(access_control::passwordMatches(password + "x", hash), password.size() >= 72) << password;
    }
}

TEST(Bcrypt, OwnHashAgreesWithTheSystemsCheck) {
    std::mt19937 random(20261216);
    const auto alphabet = std::string_view("./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    for (int round = 0; round < 12; ++round) {
        std::string password(random() % 80, ' ');
        for (auto& c : password) c = static_cast<char>(1 + random() % 0x7E); // ASCII, no NUL
        std::string setting = round % 2 == 0 ? "$2b$04$" : "$2y$05$";
        for (int i = 0; i < 21; ++i) setting += alphabet[random() % 64];
        setting += alphabet[(random() % 4) * 16]; // the last character's spare bits clear
        const auto parsed = access_control::parseBcryptSetting(setting);
        ASSERT_TRUE(parsed) << setting;
        const auto own = access_control::bcryptHash(password, *parsed);
        ASSERT_TRUE(own);
        EXPECT_TRUE(access_control::passwordMatches(password, *own)) << password << " " << *own;
        // Only the first 72 bytes count.
        EXPECT_EQ(access_control::passwordMatches(password + "!", *own), password.size() >= 72) << password;
    }
}

TEST(Bcrypt, SettingsAndHashesThatAreRefused) {
    const std::string good(aliceHash);
    EXPECT_TRUE(access_control::isBcryptHash(good));
    for (const std::string& bad : {good.substr(0, 59), good + ".", "$2x" + good.substr(3), "$2$" + good.substr(3),
                                   "$2y$03" + good.substr(6), "$2y$32" + good.substr(6), "$2y$1a" + good.substr(6),
                                   good.substr(0, 20) + "!" + good.substr(21), "$1$" + good.substr(3)})
        EXPECT_FALSE(access_control::isBcryptHash(bad)) << bad;
    // A NUL would cut the password short in C's crypt: such a password matches nothing.
    EXPECT_FALSE(access_control::passwordMatches(std::string("wonderland\0x", 12), good));
    EXPECT_FALSE(access_control::bcryptHash(std::string("a\0b", 3), *access_control::parseBcryptSetting(good)));
    EXPECT_FALSE(access_control::passwordMatches("wonderland", "not a hash"));
}

// Whether a file the configuration was read from has changed, from its status then and now: a
// replacement of the same size and modification time (cp -p, tar, rsync -t) and a chmod show in
// the change time or the inode; a status taken too soon after a change leaves only the content.
TEST(FileChange, FromTwoStatuses) {
    using access_control::FileChange;
    using access_control::FileStatus;
    constexpr std::int64_t second = 1'000'000'000;
    const FileStatus read{.present = true, .regular = true, .device = 1, .inode = 2, .size = 100,
                          .written = 50 * second, .changed = 60 * second, .taken = 90 * second};
    const auto with = [&](auto change) {
        auto status = read;
        change(status);
        return status;
    };
    const struct {
        const char* what;
        FileStatus recorded, now;
        FileChange change;
    } cases[] = {
        {"untouched", read, with([](auto& s) { s.taken += 5 * second; }), FileChange::none},
        {"absent then and now", FileStatus{}, FileStatus{}, FileChange::none},
        {"removed", read, FileStatus{}, FileChange::changed},
        {"made", FileStatus{}, read, FileChange::changed},
        {"renamed over (cp -p to a new file, then mv)", read, with([](auto& s) { s.inode = 3; }), FileChange::changed},
        {"another file system mounted over", read, with([](auto& s) { s.device = 9; }), FileChange::changed},
        {"another size", read, with([](auto& s) { s.size = 101; }), FileChange::changed},
        {"written", read, with([](auto& s) { s.written += 1; s.changed += 1; }), FileChange::changed},
        {"written, its time set back (cp -p in place)", read, with([](auto& s) { s.changed += 1; }), FileChange::changed},
        {"chmod alone", read, with([](auto& s) { s.changed += 30 * second; }), FileChange::changed},
        {"a FIFO in its place", read, with([](auto& s) { s.regular = false; }), FileChange::changed},
        {"recorded within the grain of its change", with([](auto& s) { s.taken = s.changed + second; }),
         read, FileChange::unsure},
        {"recorded before its change (the clock set back)", with([](auto& s) { s.taken = s.changed - second; }),
         read, FileChange::unsure},
        {"recorded just past the grain", with([](auto& s) { s.taken = s.changed + access_control::timeGrain; }),
         read, FileChange::none},
    };
    for (const auto& [what, recorded, now, change] : cases) {
        EXPECT_EQ(access_control::changeBetween(recorded, now), change) << what;
    }
}

// An unknown name costs what most real users cost: never the dearest one alone (the exporters' own
// test file holds one user at cost 18 among users at 10 and 12).
TEST(Decoy, CostsWhatMostUsersCost) {
    const struct {
        std::vector<int> costs;
        int decoy;
    } cases[] = {
        {{}, 10},
        {{10}, 10},
        {{4}, 4},
        {{10, 10, 10}, 10},
        {{12, 18, 10, 10}, 10}, // the exporters' web_config_users.good.yml
        {{18, 10}, 10},         // as common: the lower
        {{14, 12}, 12},
        {{12, 12, 4, 31}, 12},
        {{31, 31, 10}, 31},     // most users are that dear: so is an unknown one
    };
    for (const auto& [costs, decoy] : cases) {
        EXPECT_EQ(access_control::decoyCost(costs), decoy) << ::testing::PrintToString(costs);
    }
    const std::vector<access_control::User> users{{"alice", "$2y$12$1DpfPeqF9HzHJt.EWswy1exHluGfbhnn3yXhR7Xes6m3WJqFg0Wby"},
                                                  {"bob", "$2y$18$4VeFDzXIoPHKnKTU3O3GH.N.vZu06CVqczYZ8WvfzrddFU6tGqjR."},
                                                  {"carol", "$2y$10$qRTBuFoULoYNA7AQ/F3ck.trZBPyjV64.oA4ZsSBCIWvXuvQlQTuu"}};
    for (const auto& [given, cost] : {std::pair{users, 10}, std::pair{std::vector{users[1]}, 18}}) {
        const auto decoy = access_control::decoyHashFor(given);
        ASSERT_TRUE(access_control::isBcryptHash(decoy)) << decoy;
        EXPECT_EQ(access_control::parseBcryptSetting(decoy)->cost, cost);
    }
    EXPECT_FALSE(access_control::passwordMatches("", access_control::decoyHashFor(users)));
}

TEST(VerifiedCache, KeepsTheMostRecentlyUsedPairs) {
    access_control::VerifiedCache cache(2);
    const auto pair = [](std::uint8_t n) {
        access_control::Digest digest{};
        digest[0] = n;
        return digest;
    };
    EXPECT_FALSE(cache.contains(pair(1)));
    cache.add(pair(1));
    cache.add(pair(2));
    EXPECT_TRUE(cache.contains(pair(1))); // 1 used last: 2 leaves first
    cache.add(pair(3));
    EXPECT_TRUE(cache.contains(pair(1)));
    EXPECT_FALSE(cache.contains(pair(2)));
    EXPECT_TRUE(cache.contains(pair(3)));
    cache.add(pair(3)); // again: no second place taken
    cache.add(pair(4));
    EXPECT_FALSE(cache.contains(pair(1)));
    EXPECT_TRUE(cache.contains(pair(3)));
}

} // namespace
