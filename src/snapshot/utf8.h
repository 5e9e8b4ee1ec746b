#pragma once
// The one rule for text from the OS that is not valid UTF-8, shared by the JSON and the Prometheus
// text: each byte that starts no valid sequence (a stray continuation byte, a cut or overlong
// sequence, an encoded surrogate, anything above U+10FFFF, 0xC0, 0xC1 and 0xF5 to 0xFF) stands for
// one U+FFFD, and the bytes after it are read afresh.
#include <cstddef>
#include <string_view>

namespace snapshot::utf8 {

// U+FFFD, as UTF-8.
inline constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid sequence of two to four bytes starting at text[i], or 0 when the byte there
// starts none (an ASCII byte included: the callers escape those themselves).
std::size_t sequenceLength(std::string_view text, std::size_t i);

} // namespace snapshot::utf8
