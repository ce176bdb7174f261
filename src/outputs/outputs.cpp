#include "outputs/outputs.hpp"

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
  return it != properties.end() && util::casefold(it->second).find("sonos") != std::string::npos;
}

Outputs::Outputs() : Outputs(Options{}) {}

Outputs::Outputs(Options options) : options_(std::move(options)) {
  if (options_.searches.empty()) {
    options_.searches.emplace("dlna", [dlna = options_.dlna](double timeout, std::stop_token stop) {
      return discover_dlna(timeout, dlna, stop);
    });
  }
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
  for (const auto family : FAMILIES) {
    const auto search = options_.searches.find(family);
    if (search == options_.searches.end()) continue;
    auto run = std::make_shared<Run>();
    run->family = std::string(family);
    std::jthread thread([run, search = search->second, timeout](std::stop_token stop) {
      util::name_this_thread("out-" + run->family);
      std::vector<std::shared_ptr<Output>> found;
      std::optional<std::string> error;
      try {
        found = search(timeout, stop);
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
    const std::string kind = d->kind();
    if (kind == "heos" || kind == "bluos") native.insert(d->host);
  }
  if (options_.native_players) {
    try {
      for (auto& host : options_.native_players()) native.insert(std::move(host));
    } catch (const std::exception&) {
    }
  }

  {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::shared_ptr<Output>> table;
    for (auto& d : found) {
      if (d->kind() == "dlna" && native.contains(d->host)) continue;
      if (table.contains(d->id)) continue;
      const auto known = devices_.find(d->id);
      if (known != devices_.end() && known->second->host == d->host &&
          typeid(*known->second) == typeid(*d)) {
        known->second->refresh_from(*d);      // a device renamed shows its new name
        table.emplace(d->id, known->second);  // keeps its connection and end-of-track state
      } else {
        table.emplace(d->id, std::move(d));
      }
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
  get(id)->set_group(member_uids);
  // Only grouping families reach this point; none of them is built in yet, so there is no
  // group system to list again.
  return described();
}

void Outputs::shutdown() {
  std::vector<std::pair<std::shared_ptr<Run>, std::jthread>> searches;
  {
    std::lock_guard lock(mutex_);
    searches.swap(searches_);
  }
  for (auto& [run, thread] : searches) thread.request_stop();
  // The jthreads join as `searches` goes.
}

}  // namespace corvane::outputs
