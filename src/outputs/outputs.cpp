#include "outputs/outputs.hpp"

#include "outputs/upnp.hpp"
#include "util/log.hpp"
#include "util/thread_name.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <condition_variable>
#include <set>
#include <typeinfo>

namespace corvane::outputs {

// One family's search of one discovery: what it found or why it failed.
struct Outputs::Run {
  std::string family;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::vector<std::shared_ptr<Output>> found;
  std::optional<std::string> error;
};

bool is_sonos_airplay(const std::map<std::string, std::string>& properties) {
  const auto it = properties.find("manufacturer");
  return it != properties.end() && upnp::names_sonos(it->second);
}

namespace {

// The object to keep for a device found: the one known already when it is the same device (same
// id, host and class), so that its connection and end-of-track state survive, refreshed with what
// was found; otherwise the new one.
std::shared_ptr<Output> merged(const std::map<std::string, std::shared_ptr<Output>>& known,
                               std::shared_ptr<Output> found) {
  const auto it = known.find(found->id);
  if (it == known.end() || it->second->host != found->host || typeid(*it->second) != typeid(*found))
    return found;
  it->second->refresh_from(*found);
  return it->second;
}

}  // namespace

Outputs::Outputs() : Outputs(Options{}) {}

Outputs::Outputs(Options options) : options_(std::move(options)) {
  if (options_.families.empty()) options_.families = built_in_families(options_.family);
}

Outputs::~Outputs() {
  shutdown();
}

void Outputs::join_finished() {
  std::vector<std::jthread> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = searches_.begin(); it != searches_.end();) {
      bool done = false;
      {
        std::lock_guard run_lock(it->first->mutex);
        done = it->first->done;
      }
      if (done) {
        finished.push_back(std::move(it->second));
        it = searches_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // joined here, outside the lock (they have ended or are about to)
}

std::vector<DeviceRecord> Outputs::discover(double timeout) {
  join_finished();
  std::vector<std::shared_ptr<Run>> runs;
  for (const auto& family : options_.families) {
    auto run = std::make_shared<Run>();
    run->family = std::string(family->name());
    std::jthread thread([run, family, timeout](std::stop_token stop) {
      util::name_this_thread("out-" + run->family);
      std::vector<std::shared_ptr<Output>> found;
      std::optional<std::string> error;
      try {
        found = family->discover(timeout, stop);
      } catch (const std::exception& e) {
        error = *e.what() ? e.what() : typeid(e).name();
      } catch (...) {
        error = "erreur inconnue";
      }
      {
        std::lock_guard lock(run->mutex);
        run->found = std::move(found);
        run->error = std::move(error);
        run->done = true;
      }
      run->done_cv.notify_all();
    });
    {
      std::lock_guard lock(mutex_);
      if (stopped_) {
        thread.request_stop();
        continue;  // joined as `thread` goes: the registry is shutting down
      }
      searches_.emplace_back(run, std::move(thread));
    }
    runs.push_back(std::move(run));
  }

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(
                            (std::max(0.0, timeout) + options_.wait_extra) * 1000));
  std::vector<std::shared_ptr<Output>> found;
  std::map<std::string, std::string> errors;
  std::vector<std::shared_ptr<Run>> abandoned;
  for (const auto& run : runs) {
    std::unique_lock lock(run->mutex);
    if (!run->done_cv.wait_until(lock, deadline, [&] { return run->done; })) {
      log().warning("Sorties : la recherche {} n'a pas répondu à temps", run->family);
      abandoned.push_back(run);
      continue;
    }
    if (run->error) errors[run->family] = *run->error;
    found.insert(found.end(), run->found.begin(), run->found.end());
  }
  // A search past its bound is told to stop: its result would be discarded anyway.
  {
    std::lock_guard lock(mutex_);
    for (auto& [run, thread] : searches_) {
      if (std::find(abandoned.begin(), abandoned.end(), run) != abandoned.end())
        thread.request_stop();
    }
  }
  join_finished();

  // Devices that speak a protocol of their own are not listed again as generic renderers.
  std::set<std::string> native;
  for (const auto& d : found) {
    if (d->kind().native) native.insert(d->host);
  }
  for (const auto& family : options_.families) {
    try {
      for (auto& host : family->native_addresses()) native.insert(std::move(host));
    } catch (const std::exception& e) {
      log().info("Sorties : adresses de {} inconnues ({})", family->name(), e.what());
    }
  }

  {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::shared_ptr<Output>> table;
    for (auto& d : found) {
      if (d->kind().generic && native.contains(d->host)) continue;
      if (table.contains(d->id)) continue;
      const std::string id = d->id;
      table.emplace(id, merged(devices_, std::move(d)));
    }
    devices_ = std::move(table);
    errors_ = std::move(errors);
  }
  return described();
}

std::vector<DeviceRecord> Outputs::described() const {
  std::vector<DeviceRecord> list;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, device] : devices_) list.push_back(device->describe());
  }
  std::stable_sort(list.begin(), list.end(), [](const DeviceRecord& a, const DeviceRecord& b) {
    return util::casefold(a.name) < util::casefold(b.name);
  });
  return list;
}

std::vector<std::string> Outputs::family_names() const {
  std::vector<std::string> names;
  for (const auto& family : options_.families) names.emplace_back(family->name());
  return names;
}

std::map<std::string, std::string> Outputs::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::shared_ptr<Output> Outputs::get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = devices_.find(id);
  if (it == devices_.end()) throw DeviceNotFound();
  return it->second;
}

std::vector<DeviceRecord> Outputs::set_group(const std::string& id,
                                             const std::vector<std::string>& member_uids) {
  const auto device = get(id);
  device->set_group(member_uids);  // fails on a device without groups
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(
      std::max(0.0, options_.settle) * 1000)));  // the devices' own time to regroup

  // The families that keep a system list their devices anew; the others stay as they are.
  for (const auto& family : options_.families) {
    std::optional<std::vector<std::shared_ptr<Output>>> listed;
    try {
      listed = family->relist();
    } catch (const std::exception& e) {
      log().warning("Sorties : {} ne se liste plus après le regroupement ({})", family->name(),
                    e.what());
      continue;
    }
    if (!listed) continue;
    std::set<std::string> listed_kinds;
    for (const auto& d : *listed) listed_kinds.insert(std::string(d->kind().name));
    listed_kinds.insert(std::string(device->kind().name));
    std::lock_guard lock(mutex_);
    // The family's devices before, by the kinds it lists: forgotten unless listed again.
    std::map<std::string, std::shared_ptr<Output>> before;
    for (auto it = devices_.begin(); it != devices_.end();) {
      if (listed_kinds.contains(std::string(it->second->kind().name))) {
        before.insert(devices_.extract(it++));
      } else {
        ++it;
      }
    }
    for (auto& d : *listed) {
      const std::string id = d->id;
      devices_.insert_or_assign(id, merged(before, std::move(d)));
    }
  }
  return described();
}

void Outputs::shutdown() {
  std::vector<std::pair<std::shared_ptr<Run>, std::jthread>> searches;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    searches.swap(searches_);
  }
  for (auto& [run, thread] : searches) thread.request_stop();
  searches.clear();  // joins them: no search uses a family any more
  for (const auto& family : options_.families) family->stop();
}

}  // namespace corvane::outputs
