#pragma once
// A picture as the program passes it around: from a music file, the cover cache or a download, to
// the media server.

#include <string>

namespace corvane::library {

struct CoverImage {
  std::string bytes;
  std::string mime_type;

  bool operator==(const CoverImage&) const = default;
};

}  // namespace corvane::library
