#pragma once
// Screenshots of the demos, intros and games that used a retro tune, from two open databases of the
// demo scene: CSDb for C64 SID tunes, Demozoo for Amiga music. Only the cleaned title of the tune
// is sent; the composer is compared here and file paths never leave the computer.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "covers/online_source.hpp"
#include "covers/throttle.hpp"
#include "library/track.hpp"
#include "platform/http_client.hpp"

namespace corvane::covers {

struct DemoSourceOptions {
  std::string csdb = "https://csdb.dk";
  // The HVSC mirror that CSDb's search pages link to: its host and the folder holding the HVSC
  // layout. Only looked for in the pages, never requested.
  std::string hvsc = "https://www.hvsc.c64.org/download/C64Music";
  std::string demozoo = "https://demozoo.org";
  std::string demozoo_media = "https://media.demozoo.org";  // where Demozoo keeps its screenshots
  platform::HttpLimits limits = online_limits();
};

class DemoSource {
 public:
  // Least time since the previous throttled request before each request of this source.
  static constexpr std::chrono::milliseconds INTERVAL{1500};
  // Production types worth a screenshot, and those never used (compared as substrings).
  static constexpr std::array<std::string_view, 7> GOOD_TYPES{
      "demo", "intro", "crack", "game", "trackmo", "invitation", "dentro"};
  static constexpr std::array<std::string_view, 7> BAD_TYPES{
      "music", "diskmag", "graphics", "tool", "chart", "pack", "collection"};

  // `throttle` is the process-wide one shared with the other online sources; it must outlive this.
  explicit DemoSource(Throttle& throttle, DemoSourceOptions options = {});
  virtual ~DemoSource() = default;
  DemoSource(const DemoSource&) = delete;
  DemoSource& operator=(const DemoSource&) = delete;

  // The screenshot of the production that used the track's tune (CSDb for kind "sid", Demozoo
  // otherwise), or nothing when none is found. Throws ImageUnavailable when a screenshot was found
  // but could not be downloaded; a failed page or API request passes its failure on:
  // platform::HttpStatusError (429 and 503 included), platform::TransferError, BadAnswer (an
  // answer that cannot be decoded, or a CSDb release year that is not a number). Blocks (throttle
  // and network); call from one thread at a time.
  virtual std::optional<std::string> find(const library::Track& track);

 private:
  struct Origin {
    std::string host;  // lower case
    int port = 0;
  };
  static Origin origin_of(std::string_view base);
  // Whether `url` is an https address on that origin.
  static bool on_origin(std::string_view url, const Origin& origin);

  std::optional<std::string> csdb_lookup(const library::Track& track, const std::string& title);
  std::optional<std::string> csdb_release(const std::string& id);
  std::optional<std::string> demozoo_lookup(const library::Track& track, const std::string& title);
  std::optional<std::string> production_screenshot(const std::string& id);

  // A throttled request whose answer must be 2xx, decoded as UTF-8 (undecodable bytes replaced).
  std::string request(const std::string& url, const char* accept);
  nlohmann::json api(const std::string& url);
  std::string download(const std::string& url);

  Throttle& throttle_;
  DemoSourceOptions options_;
  std::string hvsc_text_;  // the mirror's address without its scheme, as written in the pages
  Origin csdb_origin_;
  Origin media_origin_;
  platform::HttpClient http_;
};

// The title of a retro track as the databases know it: "mod.space_debris" gives "space debris",
// "Cool_Tune.xm" gives "Cool Tune", "Cool Tune (2/5)" gives "Cool Tune".
std::string clean_title(std::string_view title);

// The name reduced for comparison: HTML references decoded, Unicode case folding, then only the
// letters a to z and the digits kept.
std::string _norm(std::string_view name);

// Whether two names stand for the same person: equal or contained once reduced by `_norm`, or
// sharing a word (a run of a-z and 0-9, after decoding and case folding) longer than two letters.
bool _same_person(std::string_view a, std::string_view b);

// Whether a production type is worth a screenshot: its case-folded text contains one of the
// GOOD_TYPES and none of the BAD_TYPES.
bool _good(std::string_view type);

}  // namespace corvane::covers
