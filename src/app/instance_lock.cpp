/*
 * Limits concurrent runs by trying exclusive locks on numbered files in ascending order, and lets
 * a start that got none contact the holder of slot 1 over loopback HTTP. The lock and the slot
 * number change together in acquire and release. Since publish names its file after the current
 * slot, it has to follow a successful acquire, while wake_first needs no slot.
 */
#include "app/instance_lock.hpp"

#include "app/files.hpp"
#include "platform/http_client.hpp"
#include "util/config.hpp"
#include "util/file.hpp"
#include "util/random.hpp"
#include "util/version.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_SLOT_FILE = 4096;

fs::path slot_file(const fs::path& data, int slot, const char* extension) {
  return data / ("instance-" + std::to_string(slot) + extension);
}

bool is_key(const std::string& text) {
  // The cast matters: isalnum is undefined for negative char values.
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

}  // namespace

InstanceLock::InstanceLock(fs::path data_dir)
    : data_(std::move(data_dir)), key_(util::random_token(16)) {}

bool InstanceLock::acquire(int limit) {
  const int clamped = clamp_instances(limit);
  // With slots 1 and 3 held and a clamped limit of 3, n = 2 gets the lock.
  for (int n = 1; n <= clamped; ++n) {
    auto lock = platform::FileLock::try_lock(slot_file(data_, n, ".lock"),
                                             platform::FileLock::Mode::exclusive);
    if (lock) {
      lock_ = std::move(lock);
      slot_ = n;
      return true;
    }
  }
  return false;
}

void InstanceLock::release() noexcept {
  lock_.reset();
  slot_ = 0;
}

void InstanceLock::publish(int port) const {
  const nlohmann::json record{{"port", port}, {"key", key_}};
  write_lines(slot_file(data_, slot_, ".json"), {record.dump()});
}

bool InstanceLock::wake_first() const {
  try {
    const auto text = util::read_head(slot_file(data_, 1, ".json"), MAX_SLOT_FILE);
    if (!text) return false;
    const auto record = nlohmann::json::parse(*text);
    // A missing field throws here and, like malformed JSON, ends as false in the catch below.
    const auto port = record.at("port");
    const auto key = record.at("key");
    if (!port.is_number_integer() || !key.is_string()) return false;
    // Read as 64 bits so that 65616 fails the range check instead of wrapping to port 80.
    const auto number = port.get<std::int64_t>();
    // The key goes into the address: only the characters a key of ours is made of.
    if (number < 1 || number > 65535 || !is_key(key.get<std::string>())) return false;
    platform::HttpLimits limits;
    limits.connect_timeout = limits.read_timeout = limits.total_timeout = std::chrono::seconds(3);
    limits.max_body = 4096;
    // With no redirect and no proxy, the key in the path goes only to this machine.
    limits.max_redirects = 0;
    limits.use_proxy = false;
    platform::HttpClient client(std::string(PRODUCT) + "/" + VERSION);
    const auto answer = client.get(
        "http://127.0.0.1:" + std::to_string(number) + "/app/focus/" + key.get<std::string>(), {},
        limits);
    return answer.status == 204;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace corvane::app
