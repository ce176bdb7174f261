#pragma once
// The test network. The test program moves itself into a fresh network namespace before any thread
// starts (main.cpp), so the program under test sees only that namespace. A SpeakerNet adds a
// second namespace for the simulated speakers, joined to the first by a veth pair: the program is
// 10.77.<n>.1, the speakers 10.77.<n>.2 and up, and multicast (SSDP) crosses the pair. Both
// namespaces are anonymous: they vanish with the test process, whatever happens to it.
//
// Sockets belong to the namespace of the thread that creates them, so everything of the speakers
// is created through run(), on the namespace's own thread (threads it starts stay there too).

#include <netinet/in.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace corvane::outputs::testing {

// Called once by main() before anything else; false when the process cannot have a namespace of
// its own (not root), and the network tests then skip.
bool enter_private_network();
bool have_private_network();

// The socket address of an IPv4 address text and a port. Throws std::runtime_error for a text
// that is no IPv4 address.
sockaddr_in address_of(const std::string& ip, int port);

// A UDP socket on port 1900 of the calling thread's namespace that has joined the SSDP group (on
// `interface_address`, or the system's choice when empty), for simulated devices that answer
// searches. Throws std::runtime_error.
int open_ssdp_listener(const std::string& interface_address = {});

class SpeakerNet {
 public:
  static constexpr int SPEAKERS = 8;  // addresses made for speakers

  // Throws std::runtime_error when the namespace or the link cannot be made.
  SpeakerNet();
  ~SpeakerNet();
  SpeakerNet(const SpeakerNet&) = delete;
  SpeakerNet& operator=(const SpeakerNet&) = delete;

  std::string home() const;                  // the program's address
  std::string speaker_address(int i) const;  // i from 0 to SPEAKERS - 1
  // The speakers' end of the link (its name inside their namespace).
  std::string speaker_link() const { return "cvs" + suffix_; }

  // Runs `task` on the speakers' side and returns its result (or rethrows its failure).
  template <class F>
  auto run(F task) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(task));
    auto result = job->get_future();
    post([job] { (*job)(); });
    return result.get();
  }

 private:
  void post(std::function<void()> task);
  void loop();

  int subnet_;
  std::string suffix_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace corvane::outputs::testing
