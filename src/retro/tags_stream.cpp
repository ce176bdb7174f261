/*
 * Turns the JSON that a stream tool prints into a tag record. parse_output cuts away any text
 * before the first brace and yields an empty object on failure, so the lookups that follow need no
 * error path: each missing or mistyped field simply takes its fallback.
 */
#include "retro/tags_stream.hpp"

#include "retro/formats.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace corvane::retro {
namespace {

nlohmann::json parse_output(std::string_view output) {
  const std::string text = util::valid_utf8(output);
  const auto brace = text.find('{');
  if (brace == std::string::npos) return nlohmann::json::object();
  return util::read_json(std::string_view(text).substr(brace)).value_or(nlohmann::json::object());
}

// A value of another type, such as the string "48000", counts as missing rather than being
// converted.
double number_or(const nlohmann::json& object, const char* name, double fallback) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number()) return fallback;
  return found->get<double>();
}

}  // namespace

RetroTags stream_tags_from_output(std::string_view output, const std::string& display_name) {
  const nlohmann::json info = parse_output(output);
  nlohmann::json stream = nlohmann::json::object();
  if (info.is_object()) {
    if (const auto found = info.find("streamInfo"); found != info.end() && found->is_object())
      stream = *found;
  }
  RetroTags tags;
  const auto name = stream.find("name");
  tags.title = name != stream.end() && name->is_string() && !name->get<std::string>().empty()
                   ? name->get<std::string>()
                   : display_name;
  const double rate = number_or(info, "sampleRate", 0);
  const double samples = number_or(info, "playSamples", 0);
  // 96000 samples at a rate of 48000 give 2 seconds; a missing or zero rate gives 0 instead of a
  // division by zero.
  tags.duration = bounded_seconds(rate != 0 ? samples / rate : 0, MAX_STREAM_SECONDS);
  const double total = number_or(stream, "total", 1);
  // The range is tested before the cast because converting a double that does not fit an int is
  // undefined.
  tags.songs = total >= 1 && total < std::numeric_limits<int>::max() ? static_cast<int>(total) : 1;
  return tags;
}

}  // namespace corvane::retro
