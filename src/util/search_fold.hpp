#pragma once
// The one folding of text for search: what the library stores beside titles, artists and albums
// and what it makes of the searched text, so that both compare alike.

#include <string>
#include <string_view>

namespace corvane::util {

// Case and accents folded in every script: Unicode compatibility decomposition with full case
// folding (NFKC_Casefold, so "ß" and "ẞ" give "ss", "ﬁ" gives "fi", "İ" gives "i" and a dot),
// canonical decomposition, every non-spacing mark removed ("é", "ñ", "ç", Greek tonos, Hebrew and
// Arabic points), and the Latin letters that carry their mark inside them replaced by their bare
// letters ("ı" → "i", "æ" → "ae", "œ" → "oe", "ø" → "o", "ł" → "l", "đ" and "ð" → "d", "þ" → "th").
// The LIKE wildcards "%" and "_" pass unchanged. Ill-formed UTF-8 is repaired first. ASCII text
// takes a fast path and comes back lower-cased.
std::string search_fold(std::string_view text);

}  // namespace corvane::util
