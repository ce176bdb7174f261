/*
 * Converts between bytes and Base64 text by regrouping bits, eight to a byte and six to a
 * character. The reverse tables are built at compile time from the one alphabet string. Each
 * decoder applies its own rules for length and padding first, then both share a single loop that
 * differs only in the table it is given.
 */
#include "util/base64.hpp"

#include <array>

namespace corvane::util {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int, 256> make_reverse() {
  std::array<int, 256> table{};
  // -1 marks a byte outside the alphabet; zero cannot, as it is the value of "A".
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}
constexpr auto reverse = make_reverse();

constexpr std::array<int, 256> make_standard_reverse() {
  std::array<int, 256> table = make_reverse();
  // The two URL-safe characters must be cleared, or the strict decoder would accept them beside
  // "+" and "/".
  table['-'] = -1;
  table['_'] = -1;
  table['+'] = 62;
  table['/'] = 63;
  return table;
}
constexpr auto standard_reverse = make_standard_reverse();

// The bytes of Base64 characters without padding, through one alphabet's reverse table; nothing
// when a character is not of that alphabet.
std::optional<std::string> decoded(std::string_view text, const std::array<int, 256>& table) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (const unsigned char c : text) {
    const int v = table[c];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    // At most six bits wait between characters, so old bits may fall off the top of `acc`
    // unharmed. For "QQ", 12 bits arrive: the first eight give "A" and the last four are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  // One byte left over gives two characters and two bytes give three; the missing low bits are
  // zero.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A last group of one character would hold six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  return decoded(text, reverse);
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Empty text passes with no padding and decodes to an empty string, not to nullopt.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  text.remove_suffix(padding);
  return decoded(text, standard_reverse);  // a third "=" is no character of the alphabet
}

}  // namespace corvane::util
