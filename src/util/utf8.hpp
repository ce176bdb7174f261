#pragma once
// UTF-8 text helpers. All results are valid UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Bytes read as ISO-8859-1 (each byte is the code point of the same value).
std::string latin1_to_utf8(std::string_view bytes);

// Unicode full case folding ("Straße" and "STRASSE" fold alike). Ill-formed input is repaired
// first.
std::string casefold(std::string_view text);

// Paths as they travel to the pages and back. A path is bytes: valid UTF-8 travels as it is, and
// each byte that is not part of valid UTF-8 becomes a NUL followed by two upper-case hex digits
// ("\0FF" for 0xFF). A NUL never stands in a path, so that form cannot be taken for a real name.
std::string path_for_page(std::string_view path);
// The bytes of a path in that form; nothing when a NUL is not followed by two hex digits.
std::optional<std::string> path_from_page(std::string_view text);

// ASCII-only lower case, for protocol words and extensions.
std::string ascii_lower(std::string_view text);

}  // namespace corvane::util
