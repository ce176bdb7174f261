#pragma once
// Album covers from two open web services: MusicBrainz finds the album's release groups, the Cover
// Art Archive gives their front images. Only the artist name and the album title are sent.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "covers/throttle.hpp"
#include "platform/http_client.hpp"

namespace corvane::covers {

// The User-Agent of every online cover and screenshot request.
inline constexpr std::string_view USER_AGENT = "Corvane/0.13.0 (lecteur de musique personnel)";

inline constexpr int MIN_SCORE = 85;
inline constexpr std::chrono::milliseconds MB_INTERVAL{1100};

// A cover exists but its image could not be fetched now: ask again later, record no miss.
class ImageUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An answer of an online service that cannot be decoded (not JSON, not UTF-8).
class BadAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The limits of every response of the online sources: 15 s to connect and for each read, 30 s and
// 10 MiB for the whole body.
platform::HttpLimits online_limits();

struct OnlineSourceOptions {
  std::string musicbrainz = "https://musicbrainz.org";
  std::string cover_art_archive = "https://coverartarchive.org";
  platform::HttpLimits limits = online_limits();
};

class OnlineSource {
 public:
  // `throttle` is the process-wide one, shared with the other online sources; it must outlive this.
  explicit OnlineSource(Throttle& throttle, OnlineSourceOptions options = {});
  virtual ~OnlineSource() = default;

  // The front cover of the album, or nothing when the services know none. Throws ImageUnavailable
  // when a cover exists but none of its images could be downloaded; a failed search passes its
  // failure on: platform::HttpStatusError (429 and 503 included), platform::TransferError,
  // BadAnswer. Blocks (throttle and network); call from one thread at a time.
  virtual std::optional<std::string> find(std::string_view artist, std::string_view album);

 private:
  std::vector<std::string> search(std::string_view artist, std::string_view title);

  Throttle& throttle_;
  OnlineSourceOptions options_;
  platform::HttpClient http_;
};

// The title with its bracketed parts removed: "Blue Train (Remastered) [Bonus]" gives "Blue Train".
std::string simplified_title(std::string_view title);

// The text between double quotes, backslashes and double quotes escaped, for a search query.
std::string quoted(std::string_view text);

}  // namespace corvane::covers
