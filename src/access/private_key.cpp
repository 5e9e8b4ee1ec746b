// Just enough DER to read the three forms of a key and write PKCS#8: definite lengths, tags of
// one byte, every length checked against what is left.
#include "private_key.h"

#include "console/excerpt.h"

#include <algorithm>
#include <array>
#include <optional>

namespace access_control {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The DER tags used. 0xa0 and 0xa1 are the context-specific constructed tags [0] and [1] of
// ECPrivateKey.
constexpr std::uint8_t integerTag = 0x02, bitStringTag = 0x03, octetStringTag = 0x04, nullTag = 0x05, oidTag = 0x06,
                       sequenceTag = 0x30, curveTag = 0xa0, publicKeyTag = 0xa1;

// rsaEncryption (1.2.840.113549.1.1.1) and id-ecPublicKey (1.2.840.10045.2.1), their content bytes.
constexpr std::array<std::uint8_t, 9> rsaOid{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr std::array<std::uint8_t, 7> ecOid{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};

// content and whole are views into the bytes being read, valid only as long as those bytes are.
struct Element {
    std::uint8_t tag = 0;
    Bytes content;
    Bytes whole; // tag and length included
};

// Reads elements one after another from the front of `rest`.
class DerReader {
public:
    explicit DerReader(Bytes bytes) : rest_(bytes) {}
    bool empty() const { return rest_.empty(); }
    // Short form: a length byte below 0x80 is the length itself. Long form: the low seven bits
    // count the big-endian length bytes that follow, from one to three. 0x30 0x82 0x01 0x22 is a
    // SEQUENCE of 290 content bytes behind a 4-byte header. 0x80 (indefinite), four or more length
    // bytes, or a length past what is left refuse the element and leave rest_ unchanged.
    std::optional<Element> next() {
        if (rest_.size() < 2) return std::nullopt;
        const auto tag = rest_[0];
        std::size_t length = rest_[1];
        std::size_t header = 2;
        if (length & 0x80) {
            const std::size_t count = length & 0x7f;
            if (count == 0 || count > 3 || rest_.size() < 2 + count) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = length << 8 | rest_[2 + i];
            header += count;
        }
        // rest_ holds at least `header` bytes here, so the subtraction cannot wrap.
        if (rest_.size() - header < length) return std::nullopt;
        Element element{tag, rest_.subspan(header, length), rest_.first(header + length)};
        rest_ = rest_.subspan(header + length);
        return element;
    }
    // A wrong tag still consumes the element; every caller treats that as a refusal of the whole
    // key.
    std::optional<Element> next(std::uint8_t tag) {
        auto element = next();
        if (!element || element->tag != tag) return std::nullopt;
        return element;
    }

private:
    Bytes rest_;
};

// The fields of the one SEQUENCE that is the whole of `der`; nothing when it is not.
std::optional<DerReader> sequenceFields(Bytes der) {
    // The SEQUENCE must stand alone: any byte after it refuses the input.
    DerReader outer(der);
    const auto sequence = outer.next(sequenceTag);
    if (!sequence || !outer.empty()) return std::nullopt;
    return DerReader(sequence->content);
}

bool same(Bytes a, Bytes b) { return std::ranges::equal(a, b); }

// How many bytes follow the first of a long-form length; 0 for the short form. A key file is at
// most 1 MiB, so three always suffice.
int longLengthBytes(std::size_t length) { return length < 0x80 ? 0 : length > 0xffff ? 3 : length > 0xff ? 2 : 1; }

// Tag, first length byte and any further ones: 100 gives 2, 200 gives 3 (tag, 0x81, 0xc8), 300
// gives 4.
std::size_t headerSize(std::size_t length) { return 2 + static_cast<std::size_t>(longLengthBytes(length)); }

// Tag and length of a DER element whose content is `length` bytes long.
void appendHeader(SecretBytes& out, std::uint8_t tag, std::size_t length) {
    out.push(tag);
    const int count = longLengthBytes(length);
    if (count == 0) {
        out.push(static_cast<std::uint8_t>(length));
        return;
    }
    // The first byte carries 0x80 plus the count, then the length follows big-endian: 300 becomes
    // 0x82 0x01 0x2c.
    out.push(static_cast<std::uint8_t>(0x80 | count));
    for (int i = count - 1; i >= 0; --i) out.push(static_cast<std::uint8_t>(length >> (8 * i)));
}

// PrivateKeyInfo ::= SEQUENCE { version 0, AlgorithmIdentifier, OCTET STRING privateKey }
SecretBytes wrapPkcs8(Bytes algorithmIdentifier, Bytes key) {
    // INTEGER 0 in its three DER bytes.
    constexpr std::array<std::uint8_t, 3> version{integerTag, 1, 0};
    const auto keyElement = headerSize(key.size()) + key.size();
    const auto content = version.size() + algorithmIdentifier.size() + keyElement;
    // Room for exactly the finished size, from the same headerSize rule appendHeader writes by. A
    // 1190-byte RSA key gives a 1194-byte OCTET STRING and a 15-byte AlgorithmIdentifier. The
    // content is 3+15+1194 = 1212 bytes, for a total of 1216.
    SecretBytes out(headerSize(content) + content);
    appendHeader(out, sequenceTag, content);
    out.append(version);
    out.append(algorithmIdentifier);
    appendHeader(out, octetStringTag, key.size());
    out.append(key);
    return out;
}

SecretBytes copyOf(Bytes bytes) {
    SecretBytes out(bytes.size());
    out.append(bytes);
    return out;
}

// SEQUENCE { OID, parameters } with one-byte lengths. For RSA the tail is NULL: 30 0d 06 09, the
// nine OID bytes, then 05 00, 15 bytes in all.
std::vector<std::uint8_t> algorithmIdentifier(Bytes oid, std::optional<Bytes> parameters) {
    constexpr std::array<std::uint8_t, 2> noParameters{nullTag, 0};
    const Bytes tail = parameters ? *parameters : Bytes(noParameters);
    std::vector<std::uint8_t> out;
    out.reserve(4 + oid.size() + tail.size());
    out.push_back(sequenceTag);
    out.push_back(static_cast<std::uint8_t>(2 + oid.size() + tail.size()));
    out.push_back(oidTag);
    out.push_back(static_cast<std::uint8_t>(oid.size()));
    out.insert(out.end(), oid.begin(), oid.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

using Refusal = std::unexpected<std::string>;

// RSAPrivateKey ::= SEQUENCE { version, n, e, d, p, q, dp, dq, qinv }: the public half is n and e.
std::expected<std::vector<std::uint8_t>, std::string> rsaPublicKeyOf(Bytes pkcs1) {
    // Only version, n and e are kept, and only the presence of d is checked; the rest of the key
    // is not read. The result is RSAPublicKey SEQUENCE { n, e }, built from the integers' whole
    // encodings.
    auto fields = sequenceFields(pkcs1);
    if (!fields) return Refusal("not an RSA private key");
    const auto version = fields->next(integerTag);
    const auto modulus = fields->next(integerTag);
    const auto exponent = fields->next(integerTag);
    if (!version || !modulus || !exponent || !fields->next(integerTag)) return Refusal("not an RSA private key");
    const auto length = modulus->whole.size() + exponent->whole.size();
    // Five bytes is the largest header: a tag, then at most four length bytes.
    SecretBytes header(5);
    appendHeader(header, sequenceTag, length);
    std::vector<std::uint8_t> publicKey(header.view().begin(), header.view().end());
    publicKey.insert(publicKey.end(), modulus->whole.begin(), modulus->whole.end());
    publicKey.insert(publicKey.end(), exponent->whole.begin(), exponent->whole.end());
    return publicKey;
}

struct EcFields {
    std::optional<Bytes> curve; // the [0] parameters' content: the named curve's OID element
    std::optional<Bytes> point;
};

// ECPrivateKey ::= SEQUENCE { version 1, privateKey OCTET STRING, [0] parameters OPTIONAL,
// [1] publicKey BIT STRING OPTIONAL }
std::expected<EcFields, std::string> ecFieldsOf(Bytes sec1) {
    // The version must be the one-byte INTEGER 1 and the private key must follow it. Fields other
    // than [0] and [1] are skipped, and a later [0] or [1] replaces an earlier one.
    auto fields = sequenceFields(sec1);
    if (!fields) return Refusal("not an EC private key");
    const auto version = fields->next(integerTag);
    if (!version || !same(version->content, std::array<std::uint8_t, 1>{1}) || !fields->next(octetStringTag))
        return Refusal("not an EC private key");
    EcFields found;
    while (!fields->empty()) {
        const auto field = fields->next();
        if (!field) return Refusal("not an EC private key");
        if (field->tag == curveTag) {
            DerReader curve(field->content);
            const auto oid = curve.next(oidTag);
            if (!oid) return Refusal("EC key without a named curve");
            found.curve = oid->whole;
        } else if (field->tag == publicKeyTag) {
            DerReader bits(field->content);
            const auto point = bits.next(bitStringTag);
            // A BIT STRING's first content byte counts its unused bits. It must be 0, and the
            // point is the bytes after it.
            if (!point || point->content.empty() || point->content[0] != 0) return Refusal("not an EC private key");
            found.point = point->content.subspan(1);
        }
    }
    if (!found.point) return Refusal("EC key without its public point");
    return found;
}

// The PKCS#1 key is wrapped in PKCS#8 under rsaEncryption with NULL parameters. PrivateKey gets
// the algorithm, the PKCS#8 form, a copy of the input and the public key, in that order.
std::expected<PrivateKey, std::string> fromPkcs1(Bytes der) {
    auto publicKey = rsaPublicKeyOf(der);
    if (!publicKey) return std::unexpected(publicKey.error());
    const auto algorithm = algorithmIdentifier(rsaOid, std::nullopt);
    return PrivateKey{KeyAlgorithm::rsa, wrapPkcs8(algorithm, der), copyOf(der), std::move(*publicKey)};
}

// A curve is required here because the PKCS#8 AlgorithmIdentifier built from it carries the curve
// as its parameters.
std::expected<PrivateKey, std::string> fromSec1(Bytes der) {
    auto fields = ecFieldsOf(der);
    if (!fields) return std::unexpected(fields.error());
    if (!fields->curve) return Refusal("EC key without a named curve");
    const auto algorithm = algorithmIdentifier(ecOid, *fields->curve);
    return PrivateKey{KeyAlgorithm::ecdsa, wrapPkcs8(algorithm, der), copyOf(der),
                      std::vector<std::uint8_t>(fields->point->begin(), fields->point->end())};
}

// The version INTEGER is not checked and the AlgorithmIdentifier's parameters are not read. The
// input DER itself is kept as the PKCS#8 form, and the OCTET STRING's content as the inner key. An
// EC inner key needs no [0] curve here, but it needs its public point.
std::expected<PrivateKey, std::string> fromPkcs8(Bytes der) {
    auto fields = sequenceFields(der);
    if (!fields) return Refusal("not a PKCS#8 private key");
    const auto version = fields->next(integerTag);
    const auto algorithm = fields->next(sequenceTag);
    const auto key = fields->next(octetStringTag);
    if (!version || !algorithm || !key) return Refusal("not a PKCS#8 private key");
    DerReader algorithmFields(algorithm->content);
    const auto oid = algorithmFields.next(oidTag);
    if (!oid) return Refusal("not a PKCS#8 private key");
    if (same(oid->content, rsaOid)) {
        auto publicKey = rsaPublicKeyOf(key->content);
        if (!publicKey) return std::unexpected(publicKey.error());
        return PrivateKey{KeyAlgorithm::rsa, copyOf(der), copyOf(key->content), std::move(*publicKey)};
    }
    if (same(oid->content, ecOid)) {
        const auto fieldsOfKey = ecFieldsOf(key->content);
        if (!fieldsOfKey) return std::unexpected(fieldsOfKey.error());
        return PrivateKey{KeyAlgorithm::ecdsa, copyOf(der), copyOf(key->content),
                          std::vector<std::uint8_t>(fieldsOfKey->point->begin(), fieldsOfKey->point->end())};
    }
    return Refusal("key type not supported (RSA and ECDSA are)");
}

} // namespace

// The PEM label alone picks the form; the DER is then parsed as that form and refused when it is
// not.
std::expected<PrivateKey, std::string> privateKeyOf(const PemBlock& block) {
    if (block.label == "PRIVATE KEY") return fromPkcs8(block.der.view());
    if (block.label == "RSA PRIVATE KEY") return fromPkcs1(block.der.view());
    if (block.label == "EC PRIVATE KEY") return fromSec1(block.der.view());
    if (block.label == "ENCRYPTED PRIVATE KEY") return Refusal("encrypted private key (give the key unencrypted)");
    return Refusal("no private key (found " + console::excerpt(block.label) + ")");
}

} // namespace access_control
