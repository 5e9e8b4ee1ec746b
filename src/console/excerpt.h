#pragma once
// What a log line or an error message quotes of the text it complains about (a key, a value, an
// argument, a file name): short and printable whatever the text holds, since that text comes from
// whoever wrote the file or the command line.
#include <cstddef>
#include <string>
#include <string_view>

namespace console {

inline constexpr std::size_t excerptLength = 64;
// A file's name is quoted longer: its folder and its own name both tell which file it is.
inline constexpr std::size_t nameExcerptLength = 256;

// At most `length` characters: bytes that are not valid UTF-8 and characters that do not
// print (controls, bidirectional overrides) written as \xNN or \u{NNNN}, and a longer text cut to
// its start and end around "…". A short printable text comes back as it is.
std::string shortened(std::string_view text, std::size_t length = excerptLength);

// The same between single quotes, as a message quotes a value: "'TLS14'".
std::string excerpt(std::string_view text, std::size_t length = excerptLength);

} // namespace console
