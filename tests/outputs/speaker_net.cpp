/*
 * Builds a veth link between two network namespaces with the `ip` tool and keeps one thread on the
 * speakers' side of it. enter_private_network() has to succeed first, because the constructor
 * changes addresses and routes in the process's own namespace. The constructor's thread unshares,
 * creates the pair and reports through a promise, and the constructor then sets up the near end.
 * From there the thread takes work from tasks_, guarded by mutex_, until the destructor sets stop_
 * and joins it.
 */
#include "speaker_net.hpp"

#include "platform/process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace corvane::outputs::testing {
namespace {

std::atomic<bool> private_network{false};
std::atomic<int> next_subnet{1};

// A non-zero exit status becomes an exception that carries the whole command line and the tool's
// error output, so a failed set-up step can be read from the test log.
void ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(20);
  const auto result = platform::run_process(argv, options);
  if (result.status != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error(line + ": " + result.err);
  }
}

// Runs several `ip` commands in one process (each child costs a while under the sanitizers).
void ip_batch(const std::filesystem::path& file, const std::vector<std::string>& commands) {
  {
    // The inner block closes the stream, which flushes it, before `ip` opens the file.
    std::ofstream out(file);
    for (const auto& command : commands) out << command << '\n';
  }
  ip({"-batch", file.string()});
  std::filesystem::remove(file);
}

// The process id separates test programs running at the same time; the link name separates the two
// batches of one SpeakerNet.
std::filesystem::path batch_file(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("corvane-net-" + std::to_string(::getpid()) + "-" + name);
}

}  // namespace

bool enter_private_network() {
  // unshare() moves the calling thread alone, and threads started later inherit its namespace. A
  // new namespace begins with its loopback down, so that is raised next.
  if (::unshare(CLONE_NEWNET) != 0) return false;
  try {
    ip({"link", "set", "lo", "up"});
  } catch (const std::exception&) {
    return false;
  }
  // Set last, so a namespace whose loopback could not be raised still counts as absent.
  private_network = true;
  return true;
}

sockaddr_in address_of(const std::string& ip, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // inet_pton() returns 1 for success and 0 for text that is no address, so the test is against 1.
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("bad address " + ip);
  return addr;
}

int open_ssdp_listener(const std::string& interface_address) {
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  // With SO_REUSEADDR set on each socket before bind(), several listeners in one namespace can
  // share port 1900.
  const int yes = 1;
  ::setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in any = address_of("0.0.0.0", 1900);
  ip_mreq group{};
  ::inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
  if (!interface_address.empty())
    ::inet_pton(AF_INET, interface_address.c_str(), &group.imr_interface);
  if (::bind(udp, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      ::setsockopt(udp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
    // Read before close(), which may overwrite errno.
    const std::string reason = std::strerror(errno);
    ::close(udp);
    throw std::runtime_error("SSDP: " + reason);
  }
  return udp;
}

bool have_private_network() {
  return private_network;
}

SpeakerNet::SpeakerNet() : subnet_(next_subnet++), suffix_(std::to_string(subnet_)) {
  std::promise<void> ready;
  auto entered = ready.get_future();
  thread_ = std::thread([this, &ready] {
    // Moves this thread alone; the `ip` child it starts below inherits the new namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
      ready.set_exception(std::make_exception_ptr(std::runtime_error("unshare")));
      return;
    }
    try {
      // Made from this side, the pair's other end goes to the program's namespace (the
      // process's main thread, whose id is the process id).
      const std::string link = "cvs" + suffix_;
      std::vector<std::string> commands{
          "link set lo up", "link add " + link + " type veth peer name cvh" + suffix_ + " netns " +
                                std::to_string(::getpid())};
      // With 8 speakers this adds the host numbers 2 to 9.
      for (int i = 0; i < SPEAKERS; ++i)
        commands.push_back("addr add " + speaker_address(i) + "/24 dev " + link);
      commands.push_back("link set " + link + " up multicast on");
      commands.push_back("route replace 224.0.0.0/4 dev " + link);
      ip_batch(batch_file(link), commands);
      ready.set_value();
    } catch (...) {
      ready.set_exception(std::current_exception());
      return;
    }
    loop();
  });
  try {
    // Waits for the thread's batch, since the cvh end does not exist before it, and rethrows the
    // thread's failure here.
    entered.get();
    const std::string link = "cvh" + suffix_;
    ip_batch(batch_file(link),
             {"addr add " + home() + "/24 dev " + link, "link set " + link + " up multicast on",
              "route replace 224.0.0.0/4 dev " + link});
  } catch (...) {
    {
      // A constructor that throws gets no destructor call, and destroying a joinable std::thread
      // ends the process, so the thread is stopped and joined here.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    throw;
  }
}

SpeakerNet::~SpeakerNet() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();  // the speakers' namespace goes with its last socket, the pair with it
}

std::string SpeakerNet::home() const {
  return "10.77." + suffix_ + ".1";
}

std::string SpeakerNet::speaker_address(int i) const {
  return "10.77." + suffix_ + "." + std::to_string(i + 2);
}

void SpeakerNet::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void SpeakerNet::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
    // Tests the queue and not stop_, so tasks posted before the stop still run.
    if (tasks_.empty()) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Released while the task runs, so post() does not block meanwhile. A task must not call run()
    // on the same object: it would wait for a queue that its own thread serves.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace corvane::outputs::testing
