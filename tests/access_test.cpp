// Access control's pure parts: the YAML the web configuration files use, the file's meaning and
// its refusals (line and key, quoting a short excerpt), the exporters' own test files, the
// Authorization header, bcrypt against published vectors and
// against the system's own check (libxcrypt on Linux), and the bounded cache of good pairs.
#include "access/basic_credentials.h"
#include "access/protection.h"
#include "access/web_config.h"
#include "bcrypt_hash.h"
#include "config_files.h"
#include "decoy.h"
#include "console/excerpt.h"
#include "password_check.h"
#include "verified_cache.h"
#include "yaml_subset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>

namespace {

using access_control::YamlNode;
using Kind = YamlNode::Kind;

// A compact picture of a node: scalars as text ('quoted' in quotes, ~ for null), lists as [...],
// mappings as {key=value,...}.
std::string shape(const YamlNode& node) {
    // Recurses through the node. The switch has one case for each of the four kinds, so the final
    // "?" is reached only when kind matches none of them.
    switch (node.kind) {
    case Kind::null: return "~";
    // Quote marks keep a quoted scalar apart from a plain one in the expectations below: 'null'
    // stays distinct from ~, and '1' under !!str from a plain 1.
    case Kind::scalar: return node.quoted ? "'" + node.text + "'" : node.text;
    case Kind::list: {
        std::string text = "[";
        // A comma goes in only once the text holds more than the opening bracket. For items x and
        // y the text grows "[" to "[x" to "[x,y", and the closing bracket is added after the loop.
        for (const auto& item : node.items) text += (text.size() > 1 ? "," : "") + shape(item);
        return text + "]";
    }
    case Kind::mapping: {
        std::string text = "{";
        // Keys are written bare and in stored order. That lets the merge cases check that a
        // mapping's own keys come before merged ones, as in {m=3,k=1}, and that the first merged
        // source wins, as in {x=1,y=2}.
        for (const auto& entry : node.entries) text += (text.size() > 1 ? "," : "") + entry.key + "=" + shape(entry.value);
        return text + "}";
    }
    }
    return "?";
}

// Each case pairs an input with the shape its node must have. An empty or comment-only input gives
// null. Of several documents only the first is read, even when a later one would not parse.
TEST(Yaml, ReadsTheFormsGoYamlReads) {
    // The double-quoted case expects each escape as the bytes it stands for. Folded scalars join
    // lines with a blank but keep blank lines and more-indented lines as line breaks. An empty
    // literal block before the next key gives ''.
    const std::pair<std::string, std::string> cases[] = {
        {"", "~"},
        {"# only a comment\n\n", "~"},
        {"---\na: 1\n", "{a=1}"},
        {"%YAML 1.1\n--- # the document\na: 1\n", "{a=1}"},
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
        {"hash: $2y$10$abc/def.\r\n", "{hash=$2y$10$abc/def.}"},
        // Quoted keys, and comments anywhere a line may end.
        {"\"quoted key\": v\n'it''s': w\n", "{quoted key=v,it's=w}"},
        {"# c\na: # c\n  b: 1 # c\n# c\n  c: [1, # c\n    2] # c\n", "{a={b=1,c=[1,2]}}"},
        // Anchors and aliases, on values and on blocks; merge keys, the mapping's own keys first.
        {"a: &x 1\nb: *x\n", "{a=1,b=1}"},
        {"a: &x\n  k: v\nb: *x\nc: &y\n- 1\nd: [*y, *x]\n", "{a={k=v},b={k=v},c=[1],d=[[1],{k=v}]}"},
        {"base: &b {k: 1, m: 2}\nuse:\n  <<: *b\n  m: 3\n", "{base={k=1,m=2},use={m=3,k=1}}"},
        {"a: &a {x: 1}\nb: &b {x: 2, y: 2}\nc: {<<: [*a, *b]}\n", "{a={x=1},b={x=2,y=2},c={x=1,y=2}}"},
        {"- &x a\n- *x\n", "[a,a]"},
        // Block scalars: literal and folded, their chomping and indentation indicators.
        {"a: |\n  one\n   two\n\nb: 1\n", "{a='one\n two\n',b=1}"},
        {"a: |-\n  one\n\n  two\n\n", "{a='one\n\ntwo'}"},
        {"a: |+\n  one\n\n\nb: 1\n", "{a='one\n\n\n',b=1}"},
        {"a: >\n  one\n  two\n\n  three\n    more\n  end\n", "{a='one two\nthree\n  more\nend\n'}"},
        {"a: >-\n  one\n  two\n", "{a='one two'}"},
        {"a: >+\n  one\n\n", "{a='one\n\n'}"},
        {"a: |2\n    x\n  y\n", "{a='  x\ny\n'}"},
        {"a: >1-  # comment\n  x\n", "{a=' x'}"},
        {"- |\n  # not a comment\n- x\n", "['# not a comment\n',x]"},
        {"a: |\nb: 1\n", "{a='',b=1}"},
        {"--- |\n  text\n", "'text\n'"},
        // Scalars and flows over several lines.
        {"a: one\n  two\n\n  three\nb: 1\n", "{a=one two\nthree,b=1}"},
        {"a: 'one\n  two'\nb: \"x\\\n  y\"\n", "{a='one two',b='xy'}"},
        {"a: [x,\n  y, # c\n  z]\nb: {c: 1,\n d: 2}\n", "{a=[x,y,z],b={c=1,d=2}}"},
        {"one\ntwo\n", "one two"},
        {"a: [b: 1, c]\nd: {e, f: 2}\n", "{a=[{b=1},c],d={e=~,f=2}}"},
        // The core tags.
        {"a: !!str 1\nb: !!map {c: 2}\nc: !!str\nd: !!int 3\n", "{a='1',b={c=2},c='',d=3}"},
        // Of several documents, the first.
        {"a: 1\n...\nignored: [\n", "{a=1}"},
        {"a: 1\n---\nb: [\n", "{a=1}"},
        {"---\na: 1\n--- !garbage\n", "{a=1}"},
    };
    for (const auto& [text, expected] : cases) {
        // parseYaml returns an expected-like value: a node, or an error that carries a line and a
        // message.
        const auto node = access_control::parseYaml(text);
        // ASSERT ends the test at the first input that fails to parse and prints its line and
        // message. A parse that succeeds with the wrong shape only fails the EXPECT, and the loop
        // goes on.
        ASSERT_TRUE(node) << text << ": line " << node.error().line << ": " << node.error().message;
        EXPECT_EQ(shape(*node), expected) << text;
    }
}

// Each case names the line the error must report, counted from 1, and its exact message. Duplicate
// keys are refused in block mappings and in flow mappings alike.
TEST(Yaml, RefusesWhatItDoesNotReadWithTheLine) {
    // An alias inside the collection its own anchor marks is reported as an unknown anchor, so a
    // node cannot contain itself. The key of 1025 characters is one over the limit, and its
    // message quotes 42 characters, an ellipsis and the last 21.
    const std::tuple<std::string, int, std::string> cases[] = {
        {"a: 1\na: 2\n", 2, "key 'a' appears twice"},
        {"a: {b: 1, b: 2}\n", 1, "key 'b' appears twice"},
        {"a:\n\tb: 1\n", 2, "a tab in the indentation"},
        // "unexpected indentation" names the line that is indented wrongly, and only such a line.
        {"a: 1\n  b: 2\n", 2, "unexpected indentation"},
        {"a:\n    b: 1\n  c: 2\n", 3, "unexpected indentation"},
        {"a: 'x'\n  y\n", 2, "unexpected indentation"},
        {"a: |\n    x\n  y\n", 3, "unexpected indentation"},
        {"a:\n  b: 1\n c: 2\n", 3, "unexpected indentation"},
        {"a: *nowhere\n", 1, "unknown anchor 'nowhere'"},
        {"a: &x [1, *x]\n", 1, "unknown anchor 'x'"},
        {"a: &x *y\n", 1, "an alias cannot have an anchor or a tag"},
        {"a: !custom x\n", 1, "the tag '!custom' is not supported"},
        {"a: !!map x\n", 1, "'!!map' on a value"},
        {"<<: 1\n", 1, "'<<' merges a mapping or a list of mappings"},
        {"? a\n: b\n", 1, "complex keys ('? ') are not supported"},
        {"a: |x\n  y\n", 1, "unexpected text after the block scalar's indicator: 'x'"},
        {"%TAG ! tag:x,2000:\n---\na: 1\n", 1, "directives other than %YAML are not supported"},
        {"a: [x, y\n", 1, "a flow list or mapping that does not end"},
        {"a: {b: |\n  x}\n", 1, "'|' cannot start a value here"},
        {"a: [x,, y]\n", 1, "an empty entry in a flow list or mapping"},
        {"a: 'open\nb: 1\n", 1, "a quoted value that does not end"},
        {"'a\n  b': 1\n", 2, "a key where a value was expected"},
        {"a: \"\\q\"\n", 1, "unknown escape '\\q'"},
        {"a: \"\\ud800\"\n", 1, "an invalid \\u escape"},
        {"a: b: c\n", 1, "a value may not hold ': ' unquoted"},
        {"a: 'x' y\n", 1, "unexpected text after the value: 'y'"},
        {"a: 1\n- b\n", 2, "a list item where a key was expected"},
        {"a: 1\nb\n", 2, "expected 'key: value'"},
        {"a: \x01\n", 1, "a control character"},
        {"a: [[[[[[[[[[[[[[[[[[x]]]]]]]]]]]]]]]]]]\n", 1, "flow collections nested too deep"},
        {"a: 1\n" + std::string(1025, 'k') + ": 2\n", 2,
         "a key longer than 1024 characters: '" + std::string(42, 'k') + "…" + std::string(21, 'k') + "'"},
    };
    for (const auto& [text, line, message] : cases) {
        const auto node = access_control::parseYaml(text);
        // shape(*node) runs only inside the failure message, and gtest builds that message only
        // when the assertion fails. The error case's node is therefore never dereferenced.
        ASSERT_FALSE(node) << text << " read as " << shape(*node);
        EXPECT_EQ(node.error().line, line) << text;
        EXPECT_EQ(node.error().message, message) << text;
    }
}

// Nine aliases of nine aliases of ...: a few hundred bytes that would expand to a billion nodes.
TEST(Yaml, AliasesExpandToABoundedNumberOfNodes) {
    // Builds ten lines. a holds nine x, and each of b through j holds nine aliases of the line
    // before, so j alone would stand for nine to the tenth power leaves.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x]\n";
    for (char level = 'b'; level <= 'j'; ++level) {
        laughs += std::string(1, level) + ": &" + level + " [";
        // The first alias gets no comma, so b's line reads "b: &b [*a, *a, ...]" with nine aliases
        // of a.
        for (int i = 0; i < 9; ++i) laughs += std::string(i > 0 ? ", *" : "*") + static_cast<char>(level - 1);
        laughs += "]\n";
    }
    const auto node = access_control::parseYaml(laughs);
    ASSERT_FALSE(node);
    EXPECT_EQ(node.error().line, 4); // d's aliases copy 9 × 91 nodes, on top of b's and c's
    EXPECT_EQ(node.error().message, "anchors and aliases copy more than 10000 nodes");
    // Below the bound, every use is a whole copy.
    const auto few = access_control::parseYaml("a: &a [x, x]\nb: &b [*a, *a]\nc: [*b, *b]\n");
    ASSERT_TRUE(few) << few.error().message;
    EXPECT_EQ(shape(*few), "{a=[x,x],b=[[x,x],[x,x]],c=[[[x,x],[x,x]],[[x,x],[x,x]]]}");
}

// A bcrypt hash at cost 10, shared by several tests. PublishedVectors pairs it with the password
// "wonderland".
constexpr std::string_view aliceHash = "$2y$10$OZaqie.gskQLdPFSM39JxehUhp9oOMX56bo374V5EALyF2es0tli.";

// Relative certificate and CA paths resolve against the folder given as the second argument, while
// an absolute key path stays as written. A quoted user name may hold a blank.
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
    // Each ASSERT guards a dereference that follows it: config, then tls, then users are checked
    // before their members are read.
    ASSERT_TRUE(config->tls);
    EXPECT_EQ(config->tls->certFile, std::filesystem::path("/srv/conf") / "server.crt");
    EXPECT_EQ(config->tls->keyFile, std::filesystem::path("/etc/velkaro/server.key"));
    EXPECT_EQ(config->tls->clientCaFile, std::filesystem::path("/srv/conf") / "ca.crt");
    EXPECT_EQ(config->tls->clientAuth, access_control::ClientAuth::requireAndVerify);
    EXPECT_EQ(config->tls->minVersion, access_control::TlsVersion::tls13);
    // max_version is not in the file, yet with min_version TLS13 it comes out as TLS13 as well.
    EXPECT_EQ(config->tls->maxVersion, access_control::TlsVersion::tls13);
    // Headers keep the file's order, so the second header written is at index 1.
    ASSERT_EQ(config->headers.size(), 2u);
    EXPECT_EQ(config->headers[1].name, "Strict-Transport-Security");
    EXPECT_EQ(config->headers[1].value, "max-age=31536000");
    ASSERT_TRUE(config->users);
    ASSERT_EQ(config->users->size(), 2u);
    EXPECT_EQ((*config->users)[1].name, "bob smith");
    EXPECT_EQ((*config->users)[1].hash, aliceHash);
}

// tls is set only when the file names a certificate. users tells an absent list (nullopt, no
// passwords asked) from an empty one (0, every request asked, none able to pass).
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
        // A relative base of "." is enough here, since none of these cases names a file that must
        // exist.
        const auto config = access_control::readWebConfig(text, ".");
        ASSERT_TRUE(config) << text << ": " << config.error().message;
        EXPECT_EQ(config->tls.has_value(), tls) << text;
        // Both sides become optionals, so an absent list and an empty list compare differently.
        EXPECT_EQ(config->users ? std::optional(config->users->size()) : std::nullopt, users) << text;
    }
}

TEST(WebConfig, RefusesWithLineAndKey) {
    const std::string tls = "tls_server_config:\n  cert_file: c\n  key_file: k\n";
    // The '|' case is refused because a literal block keeps its final line break, leaving a
    // newline after the hash; '|-' strips it. A header value holding CR LF is refused as a control
    // character.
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
        {"http_server_config:\n  http2: true\n  header:\n    X-Frame-Options: deny\n", "w.yml:3: http_server_config.header: unknown key"},
        {"basic_auth_users:\n  alice: secret\n", "w.yml:2: basic_auth_users.alice: not a bcrypt hash ($2a$, $2b$ or $2y$)"},
        {"basic_auth_users:\n  alice: $1$abc$def\n", "w.yml:2: basic_auth_users.alice: not a bcrypt hash ($2a$, $2b$ or $2y$)"},
        {"basic_auth_users:\n  alice: x\n  alice: y\n", "w.yml:3: key 'alice' appears twice"},
        {"basic_auth_users:\n  alice: |\n    " + std::string(aliceHash) + "\n",
         "w.yml:2: basic_auth_users.alice: a bcrypt hash with blanks or a line break after it (write '|-', not '|')"},
        {"- a\n", "w.yml:1: expected a mapping, found a list"},
    };
    for (const auto& [text, message] : cases) {
        const auto config = access_control::readWebConfig(text, ".");
        ASSERT_FALSE(config) << text;
        // describe() formats the error with the file name given here, so the expected texts begin
        // with "w.yml:".
        EXPECT_EQ(access_control::describe(config.error(), "w.yml"), message) << text;
    }
}

// A misspelled cipher or curve is named as unknown, while a real one in the list gets "not
// supported"; an RC4 suite counts as unknown. A fault in a block list carries the line of the
// offending item (6, the second item). A fault in a flow list carries the key's line (4).
TEST(WebConfig, NamesTheCipherOrCurveThatDoesNotExist) {
    const std::string tls = "tls_server_config:\n  cert_file: c\n  key_file: k\n";
    const std::tuple<std::string, std::string> cases[] = {
        {tls + "  cipher_suites:\n  - TLS_AES_128_GCM_SHA256\n  - TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA2048\n",
         "w.yml:6: tls_server_config.cipher_suites: unknown cipher 'TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA2048'"},
        {tls + "  cipher_suites: [TLS_RSA_WITH_AES_128_CBC_SHA]\n", "w.yml:4: tls_server_config.cipher_suites: not supported by Velkaro"},
        {tls + "  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n", "w.yml:4: tls_server_config.cipher_suites: unknown cipher 'TLS_RSA_WITH_RC4_128_SHA'"},
        {tls + "  curve_preferences: [X25519, CurveP257]\n", "w.yml:4: tls_server_config.curve_preferences: unknown curve 'CurveP257'"},
        {tls + "  curve_preferences: [CurveP521]\n", "w.yml:4: tls_server_config.curve_preferences: not supported by Velkaro"},
        {tls + "  prefer_server_cipher_suites: sometimes\n", "w.yml:4: tls_server_config.prefer_server_cipher_suites: expected true or false"},
    };
    for (const auto& [text, message] : cases) {
        const auto config = access_control::readWebConfig(text, ".");
        ASSERT_FALSE(config) << text;
        EXPECT_EQ(access_control::describe(config.error(), "w.yml"), message) << text;
    }
    // Go has not acted on it since 1.18: read, as the exporters read it, and without effect.
    EXPECT_TRUE(access_control::readWebConfig(tls + "  prefer_server_cipher_suites: false\n", "."));
}

// A file written by hand or by a tool, in the forms go-yaml reads, means what the plain form means.
TEST(WebConfig, ReadsAnchorsBlockScalarsAndASecondDocument) {
    const auto config = access_control::readWebConfig(R"(---
"tls_server_config": &tls
  cert_file: >-
    server.crt
  key_file: 'server.key'
basic_auth_users:
  alice: &hash $2y$10$OZaqie.gskQLdPFSM39JxehUhp9oOMX56bo374V5EALyF2es0tli.
  bob: *hash
  ? carol
  : *hash
)", "/srv");
    ASSERT_FALSE(config); // the complex key is the one form it does not read
    EXPECT_EQ(access_control::describe(config.error(), "w.yml"), "w.yml:9: complex keys ('? ') are not supported");
    // The same content without the complex key, plus a flow mapping whose quoted value runs over
    // two lines and a second document that would not parse on its own.
    const auto read = access_control::readWebConfig(R"(---
"tls_server_config": &tls
  cert_file: >-
    server.crt
  key_file: 'server.key'
basic_auth_users:
  alice: &hash $2y$10$OZaqie.gskQLdPFSM39JxehUhp9oOMX56bo374V5EALyF2es0tli.
  bob: *hash
http_server_config: {headers: {
    Content-Security-Policy: "default-src
      'self'"}}
---
bogus: [
)", "/srv");
    // The second document is ignored, so its unclosed bracket causes no error.
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(read->tls);
    // The >- block yields server.crt with no line break, so it joins the base folder like a plain
    // value.
    EXPECT_EQ(read->tls->certFile, std::filesystem::path("/srv") / "server.crt");
    EXPECT_EQ(read->tls->keyFile, std::filesystem::path("/srv") / "server.key");
    ASSERT_TRUE(read->users);
    ASSERT_EQ(read->users->size(), 2u);
    // Index 1 is bob, whose hash came through the *hash alias.
    EXPECT_EQ((*read->users)[1].hash, aliceHash);
    ASSERT_EQ(read->headers.size(), 1u);
    // The line break inside the double-quoted value folds into a single blank.
    EXPECT_EQ(read->headers[0].value, "default-src 'self'");
}

// One refusal is one short line whatever the file holds: what it quotes of a key or a value is
// an excerpt, printable, cut in the middle.
TEST(WebConfig, QuotesAnExcerptOfWhatItRefuses) {
    // 878 KiB of one letter, far over every limit. Each message still quotes only 42 characters at
    // the head, an ellipsis and 21 at the tail.
    const std::string huge(878 * 1024, 'k');
    const std::tuple<std::string, std::string> cases[] = {
        // go-yaml finds no key so long either.
        {"basic_auth_users:\n  " + huge + ": x\n",
         "w.yml:2: a key longer than 1024 characters: '" + std::string(42, 'k') + "…" + std::string(21, 'k') + "'"},
        {"http_server_config:\n  headers:\n    X-Frame-Options: " + huge + "\n",
         "w.yml:3: http_server_config.headers.X-Frame-Options: '" + std::string(42, 'k') + "…" + std::string(21, 'k') +
             "' is not one of deny, sameorigin"},
        {"tls_server_config:\n  min_version: \"\\e[2J\\u202e\\xff" + std::string(100, 'x') + "end\"\n",
         "w.yml:2: tls_server_config.min_version: '\\u{001B}[2J\\u{202E}\xc3\xbf" + std::string(22, 'x') + "…" +
             std::string(18, 'x') + "end' is not one of TLS10, TLS11, TLS12, TLS13"},
        {"tls_server_config:\n  " + std::string(1000, 'q') + ": 1\n",
         "w.yml:2: tls_server_config." + std::string(42, 'q') + "…" + std::string(21, 'q') + ": unknown key"},
    };
    for (const auto& [text, message] : cases) {
        const auto config = access_control::readWebConfig(text, ".");
        ASSERT_FALSE(config);
        // The whole message is compared, so the excerpt's length and position in the line are
        // checked too.
        EXPECT_EQ(access_control::describe(config.error(), "w.yml"), message);
    }
}

// An excerpt is quoted. Text of up to 64 characters is kept whole. Longer text keeps 42 characters
// at the head and 21 at the tail around an ellipsis: 65 a become 42, an ellipsis and 21, 64 shown
// characters.
TEST(Excerpt, ShortAndPrintable) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"TLS14", "'TLS14'"},
        {"caf\xc3\xa9 \xe6\x97\xa5", "'caf\xc3\xa9 \xe6\x97\xa5'"},
        {"a\tb\nc\rd\x1b", "'a\\tb\\nc\\rd\\u{001B}'"},
        {"bad \xff\xc3 \xed\xa0\x80 \xc0\xaf", "'bad \\xFF\\xC3 \\xED\\xA0\\x80 \\xC0\\xAF'"}, // stray, surrogate, overlong
        {"\xe2\x80\xae" "evil", "'\\u{202E}evil'"},
        {std::string(64, 'a'), "'" + std::string(64, 'a') + "'"},
        {std::string(65, 'a'), "'" + std::string(42, 'a') + "…" + std::string(21, 'a') + "'"},
        // Cut on characters, never inside one.
        {std::string(100, 'x') + "\xe6\x97\xa5", "'" + std::string(42, 'x') + "…" + std::string(20, 'x') + "\xe6\x97\xa5'"},
        {"\xe6\x97\xa5" + std::string(100, 'x'), "'\xe6\x97\xa5" + std::string(41, 'x') + "…" + std::string(21, 'x') + "'"},
    };
    // EXPECT rather than ASSERT, so every failing case is reported in one run.
    for (const auto& [text, expected] : cases) EXPECT_EQ(console::excerpt(text), expected);
    // nameExcerptLength cuts 300 ASCII characters to 255 and adds the ellipsis, whose byte count
    // is taken from a std::string because its UTF-8 form is more than one byte.
    EXPECT_EQ(console::shortened(std::string(300, 'p'), console::nameExcerptLength).size(), 255u + std::string("…").size());
}

// The exporters' own test files (Debian: golang-github-prometheus-exporter-toolkit-dev), each as
// node_exporter 1.5 takes it: a file it serves with, Velkaro serves with, but for the keys and
// rules the README names as not supported; a file it refuses, Velkaro refuses, naming the fault.
TEST(WebConfig, TheExportersTestFiles) {
    // The files come from an installed system package. Without the folder the test is skipped, not
    // failed.
    const std::filesystem::path folder = "/usr/share/gocode/src/github.com/prometheus/exporter-toolkit/web/testdata";
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << folder << " is not installed";
    const std::string notSupported = "not supported by Velkaro", needsCa = "needed to verify client certificates";
    const std::string withoutAuth = ":1: tls_server_config.client_ca_file: given without a client_auth_type that asks for a certificate";
    // nodeExporterServes records whether the exporters serve with the file. refusal is the message
    // expected after the file name.
    struct Expected {
        bool nodeExporterServes;
        std::string refusal; // empty: Velkaro serves
    };
    // Each refusal starts at the colon before its line number, because the folder prefix is
    // stripped below and the file name is put back in front.
    const std::map<std::string, Expected> files = {
        {"tls_config_noAuth.requireandverifyclientcert.good.yml", {true, ""}},
        {"tls_config_noAuth.requireanyclientcert.good.yml", {true, ""}},
        {"web_config_auth_clientCAs_invalid.bad.yml", {false, withoutAuth}},
        {"web_config_auth_clientCAs_missing.bad.yml", {true, ":1: tls_server_config.client_ca_file: " + needsCa}},
        {"web_config_auth_user_list_invalid.bad.yml", {false, ":5: basic_auth_users.john: not a bcrypt hash ($2a$, $2b$ or $2y$)"}},
        {"web_config_empty.yml", {true, ""}},
        {"web_config_headers.good.yml", {true, ""}},
        {"web_config_headers_content_type_options.bad.yml",
         {false, ":3: http_server_config.headers.X-Content-Type-Options: 'sniff' is not one of nosniff"}},
        {"web_config_headers_extra_header.bad.yml", {false, ":3: http_server_config.headers.Content-Type: this header cannot be set"}},
        {"web_config_headers_frame_options.bad.yml",
         {false, ":3: http_server_config.headers.X-Frame-Options: 'foo' is not one of deny, sameorigin"}},
        {"web_config_junk.yml", {false, ":1: expected a mapping, found a value"}},
        {"web_config_junk_key.yml", {false, ":2: tls_server_config.cert_filse: unknown key"}},
        {"web_config_noAuth.bad.yml", {false, withoutAuth}},
        {"web_config_noAuth.good.blocking.yml", {true, ":1: tls_server_config.client_ca_file: " + needsCa}},
        {"web_config_noAuth.good.yml", {true, ":1: tls_server_config.client_ca_file: " + needsCa}},
        {"web_config_noAuth_allCiphers.good.yml", {true, ":5: tls_server_config.cipher_suites: " + notSupported}},
        {"web_config_noAuth_allCurves.good.yml", {true, ":5: tls_server_config.curve_preferences: " + notSupported}},
        {"web_config_noAuth_certPath_empty.bad.yml", {false, ":1: tls_server_config.cert_file: missing"}},
        {"web_config_noAuth_certPath_invalid.bad.yml", {false, ":2: tls_server_config.cert_file: 'somefile' does not exist"}},
        {"web_config_noAuth_certPath_keyPath_empty.bad.yml", {false, ":1: tls_server_config.cert_file: missing"}},
        {"web_config_noAuth_certPath_keyPath_invalid.bad.yml", {false, ":2: tls_server_config.cert_file: 'somefile' does not exist"}},
        {"web_config_noAuth_inventedCiphers.bad.yml",
         {false, ":6: tls_server_config.cipher_suites: unknown cipher 'TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA2048'"}},
        {"web_config_noAuth_inventedCurves.bad.yml", {false, ":6: tls_server_config.curve_preferences: unknown curve 'CurveP257'"}},
        {"web_config_noAuth_keyPath_empty.bad.yml", {false, ":1: tls_server_config.key_file: missing"}},
        {"web_config_noAuth_keyPath_invalid.bad.yml", {false, ":2: tls_server_config.cert_file: 'server.cert' does not exist"}},
        {"web_config_noAuth_noHTTP2.good.yml", {true, ":5: tls_server_config.cipher_suites: " + notSupported}},
        // node_exporter: no cipher that HTTP/2 needs; Velkaro offers no HTTP/2 but takes no cipher list either.
        {"web_config_noAuth_noHTTP2Cipher.bad.yml", {false, ":5: tls_server_config.cipher_suites: " + notSupported}},
        {"web_config_noAuth_someCiphers.good.yml", {true, ":5: tls_server_config.cipher_suites: " + notSupported}},
        {"web_config_noAuth_someCiphers_noOrder.good.yml", {true, ":5: tls_server_config.cipher_suites: " + notSupported}},
        {"web_config_noAuth_someCurves.good.yml", {true, ":6: tls_server_config.curve_preferences: " + notSupported}},
        {"web_config_noAuth_wrongTLSVersion.bad.yml",
         {false, ":5: tls_server_config.min_version: 'TLS111' is not one of TLS10, TLS11, TLS12, TLS13"}},
        {"web_config_users.good.yml", {true, ""}},
        {"web_config_users_noTLS.good.yml", {true, ""}},
    };
    // judged counts the files found in the table. At least 30 must be judged, so a folder that
    // matches few names cannot pass by judging almost nothing.
    int judged = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        const auto name = file.path().filename().string();
        // Only .yml files are judged. A file whose name is not in the table is printed and
        // skipped.
        if (file.path().extension() != ".yml") continue;
        const auto expected = files.find(name);
        if (expected == files.end()) {
            std::cout << "not judged (new in this package version): " << name << "\n";
            continue;
        }
        ++judged;
        const auto& [serves, refusal] = expected->second;
        // A file node_exporter serves with is refused only for what the README names.
        if (serves && !refusal.empty()) {
            EXPECT_TRUE(refusal.ends_with(notSupported) || refusal.ends_with(needsCa)) << name;
        }
        // A file the exporters refuse must be refused here too.
        if (!serves) {
            EXPECT_FALSE(refusal.empty()) << name;
        }
        // loadProtection reads the file from disk and checks more than readWebConfig does: named
        // files must exist, as the "does not exist" cases show.
        const auto loaded = access_control::loadProtection(file.path());
        if (refusal.empty()) {
            // Wine's chain engine takes no exclusive root, which Windows has had since 7; a real
            // Windows machine runs this check whole.
            if (!loaded && std::getenv("VELKARO_UNDER_WINE") != nullptr &&
                loaded.error().find("CertCreateCertificateChainEngine") != std::string::npos) {
                // Only a failure from the chain-engine call, and only with the environment
                // variable set, is skipped this way. Any other failure still fails the test below.
                std::cout << "not judged under Wine (no exclusive root in its chain engine): " << name << "\n";
                continue;
            }
            // The error text is printed, but it is only read in the failure message, when loading
            // failed.
            EXPECT_TRUE(loaded) << name << ": " << loaded.error();
            continue;
        }
        // ASSERT, because error() is read on the next line.
        ASSERT_FALSE(loaded) << name;
        auto message = loaded.error();
        // Appending an empty part gives the folder with a trailing separator, so the file name
        // alone remains after it is erased.
        const auto prefix = (folder / "").string(); // with the system's own separator
        for (std::size_t at; (at = message.find(prefix)) != std::string::npos;) message.erase(at, prefix.size());
        // For example, web_config_junk.yml must be refused with exactly "web_config_junk.yml:1:
        // expected a mapping, found a value".
        EXPECT_EQ(message, name + refusal);
    }
    EXPECT_GE(judged, 30);
}

// The scheme matches in any case, and exactly one blank follows it. The payload must be base64 in
// whole groups of four, with padding only at the end. The decoded text splits at its first colon,
// so a password may hold colons and either part may be empty. Without a colon there are no
// credentials.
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
        // has_value is compared first, so expected-> and credentials-> are dereferenced only when
        // both hold a pair.
        ASSERT_EQ(credentials.has_value(), expected.has_value()) << header;
        if (!credentials) continue;
        EXPECT_EQ(credentials->user, expected->first) << header;
        EXPECT_EQ(credentials->password, expected->second) << header;
    }
}

// A header value is a view into the request's buffer, with the next header's bytes after it and no
// NUL: each value here is cut out of a longer text whose rest would complete it, and copied to a
// heap block of its exact size, so that a read past its end is a wrong answer or a sanitizer's
// report, not a lucky NUL.
TEST(BasicCredentials, ReadsNothingPastTheValue) {
    // In each pair the value alone is refused, while value and rest together would complete the
    // scheme, the blank or a base64 group.
    const std::pair<std::string_view, std::string_view> cases[] = { // the value, then what follows it
        {"Basi", "c YTpi"},           // the scheme cut short
        {"Basic", " YTpi"},           // the blank missing
        {"Basic YT", "pi"},           // a group cut short
        {"Basic YTpiYQ", "AA"},       // the padding missing
        {"Basic YTpiYTo", "A\r\n"}, // one character short
    };
    for (const auto& [value, rest] : cases) {
        const auto text = std::string(value) + std::string(rest);
        // First read: a view into the longer string, so a read past the end sees the completing
        // bytes and would wrongly succeed.
        EXPECT_FALSE(access_control::parseBasicCredentials(std::string_view(text).substr(0, value.size()))) << value;
        // Second read: a heap block of exactly value.size() bytes with no terminator after it
        // (make_unique_for_overwrite leaves it uninitialised until the copy), so a sanitizer can
        // flag any read past it.
        const auto exact = std::make_unique_for_overwrite<char[]>(value.size());
        std::copy(value.begin(), value.end(), exact.get());
        EXPECT_FALSE(access_control::parseBasicCredentials({exact.get(), value.size()})) << value;
    }
}

// Blowfish's starting state comes from the digits of pi. The test checks entries at both ends of P
// (0, 1 and 17) and of the four S-boxes ([0][0] and [3][255]), which catches a table that is cut
// short or shifted.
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
    // Each vector checks three things. Hashing with the parsed setting reproduces the hash
    // exactly. passwordMatches accepts the password. An appended "x" changes nothing only when the
    // password is 72 bytes or more.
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
        // The setting is the hash's prefix, cost and salt, parsed out of the full hash.
        const auto setting = access_control::parseBcryptSetting(hash);
        ASSERT_TRUE(setting) << hash;
        EXPECT_EQ(access_control::bcryptHash(password, *setting), hash) << password;
        EXPECT_TRUE(access_control::passwordMatches(password, hash)) << password;
        // The sentence vector is 98 bytes: 72 counted characters and a 26-byte tail. It still
        // matches with x appended.
        EXPECT_EQ(access_control::passwordMatches(password + "x", hash), password.size() >= 72) << password;
    }
}

TEST(Bcrypt, OwnHashAgreesWithTheSystemsCheck) {
    // A fixed seed gives the same passwords and salts on every run, so a failure can be repeated.
    std::mt19937 random(20261216);
    const auto alphabet = std::string_view("./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    for (int round = 0; round < 12; ++round) {
        // Lengths run from 0 to 79, on both sides of the 72-byte cutoff.
        std::string password(random() % 80, ' ');
        for (auto& c : password) c = static_cast<char>(1 + random() % 0x7E); // ASCII, no NUL
        // Even rounds use $2b$ at cost 4 and odd rounds $2y$ at cost 5, both cheap, so twelve
        // rounds stay quick.
        std::string setting = round % 2 == 0 ? "$2b$04$" : "$2y$05$";
        // 21 salt characters are drawn from the 64-character bcrypt alphabet.
        for (int i = 0; i < 21; ++i) setting += alphabet[random() % 64];
        // 22 characters carry 132 bits, but the salt is 128 bits, so the last character has 4
        // spare bits. Indexes 0, 16, 32 and 48 are the four characters whose low four bits are
        // zero.
        setting += alphabet[(random() % 4) * 16]; // the last character's spare bits clear
        const auto parsed = access_control::parseBcryptSetting(setting);
        ASSERT_TRUE(parsed) << setting;
        // The hash is checked for a value before it is used.
        const auto own = access_control::bcryptHash(password, *parsed);
        ASSERT_TRUE(own);
        EXPECT_TRUE(access_control::passwordMatches(password, *own)) << password << " " << *own;
        // Only the first 72 bytes count.
        EXPECT_EQ(access_control::passwordMatches(password + "!", *own), password.size() >= 72) << password;
    }
}

// The refused variants test each rule in turn. A valid hash is exactly 60 characters: one removed
// or one added fails. The prefix must be $2a$, $2b$ or $2y$, so $2x and $2 fail. The cost must be
// two digits inside the range, so 03, 32 and 1a fail. The salt may hold only alphabet characters,
// so ! fails.
TEST(Bcrypt, SettingsAndHashesThatAreRefused) {
    const std::string good(aliceHash);
    EXPECT_TRUE(access_control::isBcryptHash(good));
    for (const std::string& bad : {good.substr(0, 59), good + ".", "$2x" + good.substr(3), "$2$" + good.substr(3),
                                   "$2y$03" + good.substr(6), "$2y$32" + good.substr(6), "$2y$1a" + good.substr(6),
                                   good.substr(0, 20) + "!" + good.substr(21), "$1$" + good.substr(3)})
        EXPECT_FALSE(access_control::isBcryptHash(bad)) << bad;
    // A NUL would cut the password short in C's crypt: such a password matches nothing.
    EXPECT_FALSE(access_control::passwordMatches(std::string("wonderland\0x", 12), good));
    // bcryptHash returns no hash for a password with an embedded NUL, so neither path can cut it
    // short.
    EXPECT_FALSE(access_control::bcryptHash(std::string("a\0b", 3), *access_control::parseBcryptSetting(good)));
    // A stored value that is not a bcrypt hash matches no password.
    EXPECT_FALSE(access_control::passwordMatches("wonderland", "not a hash"));
}

// Whether a file the configuration was read from has changed, from its status then and now: a
// replacement of the same size and modification time (cp -p, tar, rsync -t) and a chmod show in
// the change time or the inode; a status taken too soon after a change leaves only the content.
TEST(FileChange, FromTwoStatuses) {
    using access_control::FileChange;
    using access_control::FileStatus;
    // Times are in nanoseconds. The recorded file was written at 50 s, changed at 60 s, and its
    // status was taken at 90 s.
    constexpr std::int64_t second = 1'000'000'000;
    const FileStatus read{.present = true, .regular = true, .device = 1, .inode = 2, .size = 100,
                          .written = 50 * second, .changed = 60 * second, .taken = 90 * second};
    // with copies the baseline and applies the given edit, so each case shows only the fields it
    // changes.
    const auto with = [&](auto change) {
        auto status = read;
        change(status);
        return status;
    };
    // "untouched" changes only when the status was taken, so that time is not compared. A status
    // taken at 61 s, one second after the 60 s change, is unsure, while one taken timeGrain after
    // the change is trusted, so timeGrain is longer than one second. A status taken before the
    // change is unsure as well.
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
        // The case's name is printed when the verdict differs.
        EXPECT_EQ(access_control::changeBetween(recorded, now), change) << what;
    }
}

// An unknown name costs what most real users cost: never the dearest one alone (the exporters' own
// test file holds one user at cost 18 among users at 10 and 12).
TEST(Decoy, CostsWhatMostUsersCost) {
    // decoyCost takes the most common cost, the lower one on a tie, and 10 when there are no
    // users. {12, 18, 10, 10} gives 10 by count. {18, 10} and {14, 12} tie and give the lower
    // cost. {31, 31, 10} gives 31.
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
    // The three users' costs 12, 18 and 10 occur once each, so the tie yields 10. Bob alone yields
    // his 18.
    for (const auto& [given, cost] : {std::pair{users, 10}, std::pair{std::vector{users[1]}, 18}}) {
        const auto decoy = access_control::decoyHashFor(given);
        // The decoy must be a well-formed hash, so that checking against it costs a real bcrypt
        // round.
        ASSERT_TRUE(access_control::isBcryptHash(decoy)) << decoy;
        EXPECT_EQ(access_control::parseBcryptSetting(decoy)->cost, cost);
    }
    // The decoy does not match the empty password.
    EXPECT_FALSE(access_control::passwordMatches("", access_control::decoyHashFor(users)));
}

TEST(VerifiedCache, KeepsTheMostRecentlyUsedPairs) {
    // Capacity 2. The least recently used pair leaves first, and contains counts as a use.
    access_control::VerifiedCache cache(2);
    const auto pair = [](std::uint8_t n) {
        // Digests that differ only in their first byte stand for distinct pairs.
        access_control::Digest digest{};
        digest[0] = n;
        return digest;
    };
    // An empty cache contains nothing.
    EXPECT_FALSE(cache.contains(pair(1)));
    cache.add(pair(1));
    cache.add(pair(2));
    EXPECT_TRUE(cache.contains(pair(1))); // 1 used last: 2 leaves first
    cache.add(pair(3));
    EXPECT_TRUE(cache.contains(pair(1)));
    // 2 left when 3 came in, because the check on 1 had made 2 the least recently used.
    EXPECT_FALSE(cache.contains(pair(2)));
    EXPECT_TRUE(cache.contains(pair(3)));
    cache.add(pair(3)); // again: no second place taken
    // 4 pushes out 1, because the second add of 3 made 3 the more recently used of the two.
    cache.add(pair(4));
    EXPECT_FALSE(cache.contains(pair(1)));
    EXPECT_TRUE(cache.contains(pair(3)));
}

} // namespace
