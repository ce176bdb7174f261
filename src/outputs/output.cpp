/*
 * Holds what the speaker families share: reading command values and device times, a name and model
 * guarded by a lock, group operations that fail by default, and the watch that decides when a
 * track has ended. The watch relies on its callers' order: a reset at each new stream, the
 * generation taken before a device is read, and a notice before the program's own stop.
 */
#include "outputs/output.hpp"

#include "util/language.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvane::outputs {
namespace {

std::runtime_error no_groups() {
  return std::runtime_error(tr("pas de groupes sur cet appareil"));
}

}  // namespace

double number_of(const CommandValue& value, const std::string& cmd) {
  if (const auto* number = std::get_if<double>(&value)) {
    if (std::isfinite(*number)) return *number;
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    double parsed = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), parsed);
    // The whole text must be the number: "12" passes, "12s" throws.
    if (error == std::errc() && end == text->data() + text->size() && std::isfinite(parsed))
      return parsed;
  }
  throw std::invalid_argument(tr("Valeur invalide pour la commande {cmd}", {{"cmd", cmd}}));
}

int clamped(double value, int low, int high) {
  // Checked first, since std::clamp lets NaN through and casting it to int is undefined. Clamping
  // before the cast keeps huge values in range; fractions are dropped, so 49.9 gives 49.
  if (std::isnan(value)) return low;
  return static_cast<int>(std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}

std::invalid_argument unknown_command(const std::string& cmd) {
  return std::invalid_argument("commande inconnue : " + cmd);
}

Output::Output(std::string id, std::string name, std::string host, std::string model)
    : id(std::move(id)),
      host(std::move(host)),
      name_(util::first_characters(name, MAX_DEVICE_TEXT)),
      model_(util::first_characters(model, MAX_DEVICE_TEXT)) {}

std::string Output::name() const {
  std::lock_guard lock(label_mutex_);
  return name_;
}

std::string Output::model() const {
  std::lock_guard lock(label_mutex_);
  return model_;
}

void Output::refresh_from(const Output& found) {
  if (&found == this) return;
  // Copied under the other object's lock, released before this one's is taken: two devices
  // refreshed from each other cannot deadlock.
  std::string name = found.name();
  std::string model = found.model();
  std::lock_guard lock(label_mutex_);
  name_ = std::move(name);
  model_ = std::move(model);
}

DeviceRecord Output::describe() const {
  return {id, name(), std::string(kind().name), model(), host, false, {}};
}

std::vector<PlayerRecord> Output::players() {
  throw no_groups();
}

void Output::set_group(const std::vector<std::string>&) {
  throw no_groups();
}

DeviceVolumes Output::volumes() {
  throw no_groups();
}

void Output::set_member_volume(const std::string&, int) {
  throw no_groups();
}

EndWatch::EndWatch(double grace, std::function<Clock::time_point()> now)
    : grace_(grace), now_(std::move(now)), since_(now_()) {}

void EndWatch::reset() {
  std::lock_guard lock(mutex_);
  ++generation_;
  seen_playing_ = false;
  user_stop_ = false;
  since_ = now_();
}

std::uint64_t EndWatch::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void EndWatch::stop_ordered() {
  std::lock_guard lock(mutex_);
  user_stop_ = true;
}

bool EndWatch::update(bool playing, bool stopped) {
  std::lock_guard lock(mutex_);
  return update_locked(playing, stopped);
}

bool EndWatch::update(bool playing, bool stopped, std::uint64_t read_under) {
  std::lock_guard lock(mutex_);
  // A stale read stops at the comparison, so its "playing" does not mark the new stream as seen
  // playing either.
  return read_under == generation_ && update_locked(playing, stopped);
}

// The caller holds mutex_. With a grace of 3 s and playing seen at 2 s, a stop read at 3 s gives
// false and one at 3.1 s true; later stopped reads stay true until a reset or an ordered stop.
bool EndWatch::update_locked(bool playing, bool stopped) {
  if (playing) seen_playing_ = true;
  const std::chrono::duration<double> elapsed = now_() - since_;
  return seen_playing_ && stopped && !user_stop_ && elapsed.count() > grace_;
}

double seconds_from_device(std::string_view text) {
  if (text.empty()) return 0;
  double total = 0;
  while (true) {
    const auto colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    double value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // An empty part, as in "1:" or "1::3", makes the whole time 0.
    if (part.empty() || error != std::errc() || end != part.data() + part.size() ||
        !std::isfinite(value))
      return 0;
    // Each further part shifts the sum by 60: "1:02:03.5" goes 1, 62, 3723.5.
    total = total * 60 + value;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return std::isfinite(total) ? total : 0;
}

}  // namespace corvane::outputs
