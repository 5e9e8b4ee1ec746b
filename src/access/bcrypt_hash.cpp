/*
 * Computes bcrypt hashes in the "$2x$NN$" text form. On first use, the Blowfish starting state is
 * derived from pi with multi-word fixed-point arithmetic, and it is then cached. The Blowfish
 * class runs eksblowfish's salted key schedule 2^cost times from that state. encode and decodeSalt
 * convert between bytes and bcrypt's base64. parseBcryptSetting turns a 29- or 60-character string
 * into a BcryptSetting, bcryptHash turns a password and a setting into the 60-character hash, and
 * sameBcryptDigest compares only the digest tails of two such hashes.
 */
#include "bcrypt_hash.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace access_control {
namespace {

constexpr std::string_view alphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t saltChars = 22;
constexpr std::size_t hashChars = 31;
// 29 characters make a bare setting; a whole hash adds 31 digest characters, for 60.
constexpr std::size_t settingChars = 7 + saltChars; // "$2b$10$" and the salt
constexpr std::size_t maxKeyBytes = 72;

// Fixed-point numbers of 32-bit words, the integer part first: enough to carry pi's first 1,042
// fraction words, the Blowfish state, through Machin's formula.
using Fixed = std::vector<std::uint32_t>;

// Long division, most significant word first, starting at word `from`; each word's remainder
// becomes the upper 32 bits of the next dividend, so every quotient fits in 32 bits. Words before
// `from` are left as they are, which is right only when they are zero.
void divide(Fixed& x, std::uint32_t divisor, std::size_t from) {
    std::uint64_t rest = 0;
    for (std::size_t i = from; i < x.size(); ++i) {
        const auto current = (rest << 32) | x[i];
        x[i] = static_cast<std::uint32_t>(current / divisor);
        rest = current % divisor;
    }
}

// Works from the least significant word down to `from`, then carries or borrows into the higher
// words, which term must hold as zero there. The second loop stops at the first word that absorbs
// the carry.
void addOrSubtract(Fixed& sum, const Fixed& term, bool subtract, std::size_t from) {
    std::uint64_t carry = 0;
    for (std::size_t i = sum.size(); i-- > from;) {
        if (subtract) {
            const auto need = static_cast<std::uint64_t>(term[i]) + carry;
            carry = sum[i] < need ? 1 : 0;
            sum[i] = static_cast<std::uint32_t>(sum[i] - need);
        } else {
            const auto total = static_cast<std::uint64_t>(sum[i]) + term[i] + carry;
            sum[i] = static_cast<std::uint32_t>(total);
            carry = total >> 32;
        }
    }
    for (std::size_t i = from; i-- > 0 && carry != 0;) {
        if (subtract) {
            carry = sum[i] == 0 ? 1 : 0;
            --sum[i];
        } else {
            carry = ++sum[i] == 0 ? 1 : 0;
        }
    }
}

void multiply(Fixed& x, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::size_t i = x.size(); i-- > 0;) {
        const auto product = static_cast<std::uint64_t>(x[i]) * factor + carry;
        x[i] = static_cast<std::uint32_t>(product);
        carry = product >> 32;
    }
}

// arctan(1/k) = 1/k - 1/(3k^3) + 1/(5k^5) - ...; k is a constant so that the division by k^2,
// half of all the work, becomes a multiplication.
template <std::uint32_t k>
Fixed arctanOfInverse(std::size_t words) {
    // power starts as 1/k: the integer word is set to 1 and then divided. For k = 5, word 1
    // becomes 0x33333333 and the same word repeats below it.
    Fixed power(words, 0);
    power[0] = 1;
    divide(power, k, 0);
    Fixed sum = power;
    Fixed term(words);
    std::size_t first = 0; // the power's leading zero words are skipped
    for (std::uint32_t n = 1;; ++n) {
        std::uint64_t powerRest = 0;
        std::uint64_t termRest = 0;
        const std::uint32_t odd = 2 * n + 1;
        // One pass divides power by k^2, giving 1/k^(2n+1), and divides each fresh power word by
        // 2n+1 into term. Both remainders fit because k*k is at most 239*239 = 57121.
        for (std::size_t i = first; i < words; ++i) {
            const auto current = (powerRest << 32) | power[i];
            power[i] = static_cast<std::uint32_t>(current / (k * k));
            powerRest = current % (k * k);
            const auto divided = (termRest << 32) | power[i];
            term[i] = static_cast<std::uint32_t>(divided / odd);
            termRest = divided % odd;
        }
        while (first < words && power[first] == 0) ++first;
        if (first == words) break;
        // Odd n subtracts: n = 1 gives -1/(3k^3) and n = 2 gives +1/(5k^5).
        addOrSubtract(sum, term, n % 2 == 1, first);
    }
    return sum;
}

BlowfishPi computePi() {
    constexpr std::size_t stateWords = 18 + 4 * 256;
    constexpr std::size_t guardWords = 4; // the truncation of each term stays below these
    const std::size_t words = 1 + stateWords + guardWords;
    // pi = 16 arctan(1/5) - 4 arctan(1/239)
    auto pi = arctanOfInverse<5>(words);
    // 4 * (4 arctan(1/5) - arctan(1/239)), so pi[0] holds 3 and the fraction starts at pi[1].
    multiply(pi, 4);
    addOrSubtract(pi, arctanOfInverse<239>(words), true, 0);
    multiply(pi, 4);
    BlowfishPi state{};
    // P takes fraction words 1 to 18, and S-box b starts at word 19 + 256b.
    std::copy_n(pi.begin() + 1, 18, state.p.begin());
    for (std::size_t box = 0; box < 4; ++box)
        std::copy_n(pi.begin() + static_cast<std::ptrdiff_t>(1 + 18 + box * 256), 256, state.s[box].begin());
    return state;
}

class Blowfish {
public:
    explicit Blowfish(const BlowfishPi& initial) : p_(initial.p), s_(initial.s) {}

    void encrypt(std::uint32_t& left, std::uint32_t& right) const {
        // Sixteen rounds, two per pass, so the halves never trade places inside the loop; the last
        // two P words and the final swap give the standard output order.
        for (std::size_t i = 0; i < 16; i += 2) {
            left ^= p_[i];
            right ^= round(left);
            right ^= p_[i + 1];
            left ^= round(right);
        }
        left ^= p_[16];
        right ^= p_[17];
        std::swap(left, right);
    }

    // The key schedule with the salt mixed in (eksblowfish's ExpandKey); without a salt, the
    // plain Blowfish schedule.
    void expand(std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt) {
        // P is first xored with the key, read as a cycle of big-endian words. The running block,
        // starting at zero, is then encrypted and written over P and each S-box in turn, so every
        // later word depends on all those rewritten before it.
        std::size_t keyAt = 0;
        for (auto& word : p_) word ^= nextWord(key, keyAt);
        std::uint32_t left = 0;
        std::uint32_t right = 0;
        std::size_t saltAt = 0;
        const auto fill = [&](std::uint32_t* words, std::size_t count) {
            for (std::size_t i = 0; i < count; i += 2) {
                // With a salt, its next two words are xored into the block before each encryption,
                // continuing the cycle where it stopped. An empty salt is skipped because nextWord
                // takes the position modulo the size.
                if (!salt.empty()) {
                    left ^= nextWord(salt, saltAt);
                    right ^= nextWord(salt, saltAt);
                }
                encrypt(left, right);
                words[i] = left;
                words[i + 1] = right;
            }
        };
        fill(p_.data(), p_.size());
        for (auto& box : s_) fill(box.data(), box.size());
    }

private:
    std::uint32_t round(std::uint32_t x) const {
        // The four bytes of x, high byte first, select from the four S-boxes, and the results are
        // combined by add, xor and add modulo 2^32.
        return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
    }

    // The next four bytes of a key or salt taken round and round, first byte highest.
    static std::uint32_t nextWord(std::span<const std::uint8_t> bytes, std::size_t& at) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            // A 3-byte key a,b,c gives the words abca, bcab, cabc, because `at` wraps to 0 after
            // the last byte.
            word = (word << 8) | bytes[at];
            at = (at + 1) % bytes.size();
        }
        return word;
    }

    std::array<std::uint32_t, 18> p_;
    std::array<std::array<std::uint32_t, 256>, 4> s_;
};

int valueOf(char c) {
    const auto at = alphabet.find(c);
    // Returns -1 for any character outside the alphabet.
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// bcrypt's base64: its own alphabet, no padding.
std::string encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Three bytes make four characters, and a short last group makes one character more than its
    // bytes: 16 salt bytes give 22 characters, and 23 digest bytes give 31.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t b0 = bytes[i];
        const std::uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const std::uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        text += alphabet[b0 >> 2];
        text += alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        if (i + 1 < bytes.size()) text += alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
        if (i + 2 < bytes.size()) text += alphabet[b2 & 0x3F];
    }
    return text;
}

std::optional<std::array<std::uint8_t, 16>> decodeSalt(std::string_view text) {
    std::array<std::uint8_t, 16> salt{};
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t out = 0;
    for (const char c : text) {
        const int value = valueOf(c);
        if (value < 0) return std::nullopt;
        // Six bits enter per character, and a byte is taken from the top of the held bits once
        // eight are held; older bits fall off through the cast. 22 characters carry 132 bits,
        // which yields exactly 16 bytes.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            if (out < salt.size()) salt[out++] = static_cast<std::uint8_t>(bits >> held);
        }
    }
    return salt; // the last character's four low bits carry nothing
}

} // namespace

const BlowfishPi& blowfishPi() {
    // A function-local static: C++ runs computePi once, even when first callers race, and every
    // later call returns the cached state.
    static const BlowfishPi pi = computePi();
    return pi;
}

std::optional<BcryptSetting> parseBcryptSetting(std::string_view text) {
    // Accepts only a bare setting of 29 characters or a whole hash of 60.
    if (text.size() < settingChars || (text.size() != settingChars && text.size() != settingChars + hashChars))
        return std::nullopt;
    // "$2b$10$": the minor version, then the cost in two digits.
    if (!text.starts_with("$2") || text[3] != '$' || text[6] != '$') return std::nullopt;
    BcryptSetting setting;
    setting.minor = text[2];
    if (setting.minor != 'a' && setting.minor != 'b' && setting.minor != 'y') return std::nullopt;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(text[4]) || !digit(text[5])) return std::nullopt;
    setting.cost = (text[4] - '0') * 10 + (text[5] - '0');
    // A cost of 04 to 31 is accepted; "$2b$03$..." and "$2b$32$..." are refused.
    if (setting.cost < 4 || setting.cost > 31) return std::nullopt;
    const auto salt = decodeSalt(text.substr(7, saltChars));
    if (!salt) return std::nullopt;
    // Characters after the salt must also be in the alphabet; for a 29-character setting this
    // range is empty.
    if (std::ranges::any_of(text.substr(settingChars), [](char c) { return valueOf(c) < 0; })) return std::nullopt;
    setting.salt = *salt;
    return setting;
}

bool sameBcryptDigest(std::string_view computed, std::string_view stored) {
    // Only characters 29 to 59, the digest, are compared, and every difference is folded into one
    // byte, so the loop always runs to its end.
    if (computed.size() != settingChars + hashChars || stored.size() != settingChars + hashChars) return false;
    unsigned char difference = 0;
    for (std::size_t i = settingChars; i < computed.size(); ++i)
        difference |= static_cast<unsigned char>(computed[i] ^ stored[i]);
    return difference == 0;
}

bool isBcryptHash(std::string_view text) {
    // The length test comes first because parseBcryptSetting also accepts a bare 29-character
    // setting.
    return text.size() == settingChars + hashChars && parseBcryptSetting(text).has_value();
}

std::optional<std::string> bcryptHash(std::string_view password, const BcryptSetting& setting) {
    if (password.find('\0') != std::string_view::npos) return std::nullopt;
    // Checked again because a setting may be built directly rather than parsed; this also keeps
    // the shift in the round loop well within 64 bits.
    if (setting.cost < 4 || setting.cost > 31) return std::nullopt;
    // The key is the password and its terminating NUL, at most 72 bytes of it.
    std::vector<std::uint8_t> key(password.begin(), password.begin() + static_cast<std::ptrdiff_t>(
                                                                            std::min(password.size(), maxKeyBytes)));
    // Even an empty password gives a one-byte key, so nextWord never cycles over an empty span.
    key.push_back(0);
    const std::span<const std::uint8_t> keyBytes(key);
    const std::span<const std::uint8_t> saltBytes(setting.salt);

    // The salted schedule runs once from pi, then 2^cost rounds each re-key with the key and then
    // the salt alone; cost 10 gives 1,024 rounds, or 2,048 unsalted expansions.
    Blowfish state(blowfishPi());
    state.expand(keyBytes, saltBytes);
    for (std::uint64_t round = 0; round < (std::uint64_t{1} << setting.cost); ++round) {
        state.expand(keyBytes, {});
        state.expand(saltBytes, {});
    }

    constexpr std::string_view magic = "OrpheanBeholderScryDoubt";
    std::array<std::uint32_t, 6> text{};
    // The 24 magic bytes are packed big-endian into six words, which form three 64-bit blocks.
    for (std::size_t i = 0; i < magic.size(); ++i)
        text[i / 4] = (text[i / 4] << 8) | static_cast<std::uint8_t>(magic[i]);
    // Each of the three blocks is encrypted 64 times under the final state.
    for (int i = 0; i < 64; ++i)
        for (std::size_t block = 0; block < text.size(); block += 2) state.encrypt(text[block], text[block + 1]);
    std::array<std::uint8_t, 24> digest{};
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(text[i / 4] >> (24 - 8 * (i % 4)));

    // The pieces are "$2", minor, "$", two cost digits, "$", 22 salt characters and 31 digest
    // characters: 60 in all, the length that parseBcryptSetting and sameBcryptDigest expect.
    std::string hash = "$2";
    hash += setting.minor;
    hash += '$';
    hash += static_cast<char>('0' + setting.cost / 10);
    hash += static_cast<char>('0' + setting.cost % 10);
    hash += '$';
    hash += encode(setting.salt);
    hash += encode(std::span(digest).first(23)); // the last byte was never part of bcrypt
    return hash;
}

} // namespace access_control
