/*
 * Looks up an album's front cover in two steps: a search turns artist and title into release-group
 * ids, then the image of each id is requested in turn until one arrives. find drives this, first
 * with the title as given and, if that brings no image, with its bracketed parts stripped. Only
 * the search waits on the shared throttle; image downloads do not. A search failure ends the
 * lookup at once, while an image failure is remembered and the next id is tried.
 */
#include "covers/online_source.hpp"

#include "util/json_read.hpp"
#include "util/text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace corvane::covers {

namespace {

using platform::HttpResponse;
using platform::HttpStatusError;
using platform::TransferError;

std::string without_trailing_slash(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// A search score, given by the service as a number or, by some mirrors, as text.
std::optional<double> score_of(const nlohmann::json& entry) {
  const auto it = entry.find("score");
  if (it == entry.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    const std::string_view text = util::trim(it->get_ref<const std::string&>());
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "100" passes, "100%" does not. from_chars also accepts
    // "inf" and "nan", which isfinite turns away.
    if (error == std::errc() && end == text.data() + text.size() && std::isfinite(value)) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

platform::HttpLimits online_limits() {
  platform::HttpLimits limits;
  limits.connect_timeout = std::chrono::seconds(15);
  limits.read_timeout = std::chrono::seconds(15);
  limits.total_timeout = std::chrono::seconds(30);
  limits.max_body = 10 * 1024 * 1024;
  return limits;
}

std::string simplified_title(std::string_view title) {
  // Each run of optional spaces, "(" or "[", text without a closing bracket, ")" or "]", and
  // optional spaces becomes one space.
  std::string out;
  std::size_t i = 0;
  while (i < title.size()) {
    std::size_t j = i;
    while (j < title.size() && util::is_ascii_space(title[j])) ++j;
    if (j < title.size() && (title[j] == '(' || title[j] == '[')) {
      std::size_t k = j + 1;
      while (k < title.size() && title[k] != ')' && title[k] != ']') ++k;
      // Without a closing bracket the text stays as it is: "Live (1999" is unchanged. A removed
      // run leaves one space so that its neighbours do not join: "Blue (Live) Train" gives "Blue
      // Train".
      if (k < title.size()) {
        ++k;
        while (k < title.size() && util::is_ascii_space(title[k])) ++k;
        out += ' ';
        i = k;
        continue;
      }
    }
    out += title[i];
    ++i;
  }
  return std::string(util::trim(out));
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // An unescaped quote would end the phrase early and leave the rest to be read as query syntax.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

OnlineSource::OnlineSource(Throttle& throttle, OnlineSourceOptions options)
    : throttle_(throttle), options_(std::move(options)), http_(std::string(USER_AGENT)) {
  // The request paths start with "/", so a base that kept its slash would give "//".
  options_.musicbrainz = without_trailing_slash(options_.musicbrainz);
  options_.cover_art_archive = without_trailing_slash(options_.cover_art_archive);
}

std::vector<std::string> OnlineSource::search(std::string_view artist, std::string_view title) {
  throttle_.wait(MB_INTERVAL);
  const std::string query = "releasegroup:" + quoted(title) + " AND artist:" + quoted(artist);
  const std::string url =
      options_.musicbrainz + "/ws/2/release-group/?" +
      platform::form_encode({{"query", query}, {"fmt", "json"}, {"limit", "5"}});
  HttpResponse response =
      platform::require_success(http_.get(url, {{"Accept", "application/json"}}, options_.limits));

  auto parsed = util::read_json(response.body);
  if (!parsed) throw BadAnswer("MusicBrainz : réponse illisible");
  const nlohmann::json answer = std::move(*parsed);
  std::vector<std::string> ids;
  // JSON of an unexpected shape counts as no match, unlike unreadable JSON, which throws.
  if (!answer.is_object()) return ids;
  const auto groups = answer.find("release-groups");
  if (groups == answer.end() || !groups->is_array()) return ids;
  for (const auto& entry : *groups) {
    if (!entry.is_object()) continue;
    const auto score = score_of(entry);
    const auto id = entry.find("id");
    if (score && *score >= MIN_SCORE && id != entry.end() && id->is_string() &&
        !id->get_ref<const std::string&>().empty()) {
      ids.push_back(id->get<std::string>());
    }
  }
  return ids;
}

std::optional<std::string> OnlineSource::find(std::string_view artist, std::string_view album) {
  std::vector<std::string> titles{std::string(album)};
  const std::string simple = simplified_title(album);
  // An unchanged title would only repeat the same search and its throttle wait; an empty one, as
  // from "[Untitled]", leaves nothing to search for.
  if (!simple.empty() && simple != album) titles.push_back(simple);

  bool unavailable = false;
  for (const auto& title : titles) {
    for (const auto& id : search(artist, title)) {
      // The id goes into the path as one segment, whatever the answer put in it.
      const std::string url =
          options_.cover_art_archive + "/release-group/" + platform::path_encode(id) + "/front-500";
      try {
        HttpResponse image = http_.get(url, {{"Accept", "image/*"}}, options_.limits);
        // 404 means no front image for this group and is not a failure; other error statuses and
        // empty bodies are.
        if (image.status == 404) continue;
        if (image.ok() && !image.body.empty()) return std::move(image.body);
        unavailable = true;
      } catch (const TransferError&) {
        unavailable = true;
      }
    }
  }
  // One failed download outweighs any number of 404s: nullopt is returned only when no image
  // request failed.
  if (unavailable) {
    throw ImageUnavailable("Cover Art Archive : image momentanément indisponible");
  }
  return std::nullopt;
}

}  // namespace corvane::covers
