/*
 * Reduces text to a bare form for comparison. Non-ASCII text is repaired, turned into UTF-16,
 * case-folded and then decomposed by ICU; the final loop drops the marks, swaps special letters
 * through a sorted table and writes UTF-8. Each step relies on the one before it, so their order
 * matters.
 */
#include "util/search_fold.hpp"

#include "util/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace corvane::util {
namespace {

// Letters whose mark is part of the letter itself (no decomposition), as they stand after case
// folding, with the bare letters they fold to. Sorted by code point.
struct Bare {
  char32_t letter;
  const char* text;
};
// Must stay sorted, as bare_letter() searches by halves. Capitals need no entry because case
// folding has already run: "Æ" arrives as "æ".
constexpr std::array<Bare, 17> kBareLetters{{
    {0x00E6, "ae"},  // æ
    {0x00F0, "d"},   // ð
    {0x00F8, "o"},   // ø
    {0x00FE, "th"},  // þ
    {0x0111, "d"},   // đ
    {0x0127, "h"},   // ħ
    {0x0131, "i"},   // ı
    {0x0138, "k"},   // ĸ
    {0x0142, "l"},   // ł
    {0x0153, "oe"},  // œ
    {0x0167, "t"},   // ŧ
    {0x0180, "b"},   // ƀ
    {0x01B6, "z"},   // ƶ
    {0x01E5, "g"},   // ǥ
    {0x0237, "j"},   // ȷ
    {0x0268, "i"},   // ɨ
    {0x0289, "u"},   // ʉ
}};

// Null means that the letter has no entry and the caller writes it unchanged.
const char* bare_letter(char32_t c) {
  const auto it = std::lower_bound(kBareLetters.begin(), kBareLetters.end(), c,
                                   [](const Bare& b, char32_t v) { return b.letter < v; });
  return it != kBareLetters.end() && it->letter == c ? it->text : nullptr;
}

// ICU warnings pass, such as the one for a result that fills its buffer and leaves no room for a
// terminator.
void check(UErrorCode status) {
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
}

std::u16string normalize(const UNormalizer2* normalizer, const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const auto size = static_cast<int32_t>(text.size());
  // A first guess with room for growth: 10 units get a buffer of 23.
  std::u16string out(text.size() + text.size() / 2 + 8, u'\0');
  int32_t length = unorm2_normalize(normalizer, text.data(), size, out.data(),
                                    static_cast<int32_t>(out.size()), &status);
  // On overflow ICU still reports the length it needs, so a second call with that size suffices.
  // The status must be reset first, since ICU calls return at once on a failed status.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = unorm2_normalize(normalizer, text.data(), size, out.data(), length, &status);
  }
  check(status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::u16string utf16_of(std::string_view text) {
  // Repaired first, as u_strFromUTF8 fails on ill-formed input.
  const std::string valid = valid_utf8(text);
  std::u16string out(valid.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  check(status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// A code point that UTF-8 cannot carry, such as a lone surrogate, is left out.
void append_utf8(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::string search_fold(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
    return ascii_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* casefold = unorm2_getNFKCCasefoldInstance(&status);
  const UNormalizer2* decompose = unorm2_getNFDInstance(&status);
  // One check covers both calls, as the second does nothing once the first has failed.
  check(status);
  // Case folding leaves letters composed, so decomposition must follow to split off the marks: "É"
  // becomes "é", then "e" and U+0301, and the loop keeps "e".
  const std::u16string folded = normalize(decompose, normalize(casefold, utf16_of(text)));
  std::string out;
  out.reserve(text.size());
  const auto length = static_cast<int32_t>(folded.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // Moves i on by one unit, or by two for a surrogate pair, so the loop header has no increment.
    U16_NEXT(folded.data(), i, length, c);
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    if (const char* bare = bare_letter(static_cast<char32_t>(c)))
      out += bare;
    else
      append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace corvane::util
