/*
 * Checks, repairs and converts byte strings, with ICU doing the decoding and the case folding. One
 * validity scan lets well-formed text skip rewriting; the two repairing functions share a loop and
 * differ in what they write for an ill-formed sequence, U+FFFD for text or a reversible
 * NUL-and-hex form for paths. Case folding makes a round trip through UTF-16, the form ICU's
 * folding works on. No state is kept between calls.
 */
#include "util/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <stdexcept>
#include <vector>

namespace corvane::util {
namespace {

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Measuring pass: with no buffer ICU just counts the UTF-16 units and reports
  // U_BUFFER_OVERFLOW_ERROR, so that status is the expected one and not a failure.
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
    throw std::runtime_error(u_errorName(status));
  out.resize(static_cast<std::size_t>(length));
  // ICU functions return at once when the status passed in is already a failure, so the overflow
  // must be cleared before the filling pass.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()),
                       0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  return out;
}

std::string to_utf8(std::u16string_view text) {
  std::string out;
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Measured, then filled, as in to_utf16(); here an unpaired surrogate is what becomes U+FFFD.
  u_strToUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                     nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
    throw std::runtime_error(u_errorName(status));
  out.resize(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // Moves i past at least one byte, so the loop ends, and sets c negative for an ill-formed or
    // cut-off sequence.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

namespace {

// `text` with each ill-formed sequence handed to `replace(out, bytes)` instead of copied.
template <typename Replace>
std::string with_invalid_replaced(std::string_view text, Replace replace) {
  if (is_valid_utf8(text)) return std::string(text);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string out;
  out.reserve(text.size() + 8);
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // The bytes U8_NEXT just consumed, which may be several: for E2 82 41 the first piece is the
    // truncated E2 82, and 41 is then read as a letter.
    const auto piece =
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    if (c < 0)
      replace(out, piece);
    else
      out.append(piece);
  }
  return out;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  return with_invalid_replaced(text,
                               [](std::string& out, std::string_view) { out += "\xEF\xBF\xBD"; });
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two bytes carry the eight bits: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string casefold(std::string_view text) {
  const std::u16string source = to_utf16(text);
  // Folding can lengthen text (ß becomes ss); the 16 spare units often avoid a second call.
  std::u16string folded(source.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), source.data(),
                                 static_cast<int32_t>(source.size()), U_FOLD_CASE_DEFAULT, &status);
  // On overflow ICU has still returned the full length needed, so one retry is enough.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    folded.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = u_strFoldCase(folded.data(), length, source.data(),
                           static_cast<int32_t>(source.size()), U_FOLD_CASE_DEFAULT, &status);
  }
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  folded.resize(static_cast<std::size_t>(length));
  return to_utf8(folded);
}

std::string path_for_page(std::string_view path) {
  return with_invalid_replaced(path, [](std::string& out, std::string_view bytes) {
    constexpr char HEX[] = "0123456789ABCDEF";
    // Each byte is written separately so that path_from_page() can restore it exactly: 0xE9
    // becomes NUL, E, 9.
    for (const char byte : bytes) {
      const auto value = static_cast<unsigned char>(byte);
      out += '\0';
      out += HEX[value >> 4];
      out += HEX[value & 0xF];
    }
  });
}

std::optional<std::string> path_from_page(std::string_view text) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text; the size test comes first so that neither index runs
    // past the end.
    if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
    i += 2;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte characters fall outside A to Z, so they and the length stay unchanged,
  // whatever the locale.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace corvane::util
