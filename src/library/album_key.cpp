/*
 * Folds artist and title separately around a separator, so "ab" + "c" and "a" + "bc" differ.
 */
#include "library/album_key.hpp"

#include "util/utf8.hpp"

namespace corvane::library {

std::string album_key(std::string_view album_artist, std::string_view album) {
  std::string key = util::casefold(album_artist);
  key += ALBUM_KEY_SEPARATOR;
  key += util::casefold(album);
  return key;
}

}  // namespace corvane::library
