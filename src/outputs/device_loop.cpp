#include "outputs/device_loop.hpp"

#include "util/language.hpp"
#include "util/log.hpp"
#include "util/thread_name.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::outputs {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

DeviceIoError closed_error() {
  return DeviceIoError(DeviceIoError::Reason::closed, tr("connexion fermée"));
}

// Something on the loop that stop() must close: its close runs on its own strand.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual Strand& strand() = 0;
  virtual void close_on_strand() = 0;
};

}  // namespace

class DeviceLoop::Core {
 public:
  Core() : work_(asio::make_work_guard(io)) {
    thread_ = std::thread([this] {
      util::name_this_thread("dev-loop");
      // Every handler catches its own failures; this only keeps the loop alive past a bug.
      while (true) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          log().error("Boucle des appareils : {}", e.what());
        }
      }
    });
    thread_id_ = thread_.get_id();
  }

  ~Core() { stop(); }

  bool on_loop_thread() const { return std::this_thread::get_id() == thread_id_; }

  // Registers a channel for stop(); false once the loop has stopped.
  bool add(const std::shared_ptr<Channel>& channel) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    std::erase_if(channels_, [](const auto& weak) { return weak.expired(); });
    channels_.push_back(channel);
    return true;
  }

  // Posts `task` on `strand`; false once the loop has stopped (the task then never runs). Posting
  // and stopping exclude each other, so a task posted before the stop runs before the closes that
  // the stop posts, and none is posted after them.
  bool post(Strand& strand, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    asio::post(strand, std::move(task));
    return true;
  }

  void stop() {
    std::lock_guard stopping(stop_mutex_);
    {
      std::lock_guard lock(mutex_);
      if (!stopped_) {
        stopped_ = true;
        for (const auto& weak : channels_) {
          if (auto channel = weak.lock())
            asio::post(channel->strand(), [channel] { channel->close_on_strand(); });
        }
        channels_.clear();
        work_.reset();  // the thread ends once the closes and what they cut short have run
      }
    }
    if (thread_.joinable() && !on_loop_thread()) thread_.join();
  }

  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  asio::io_context io;

 private:
  std::mutex stop_mutex_;     // one stop() at a time, join included
  mutable std::mutex mutex_;  // stopped_, channels_, posting
  bool stopped_ = false;
  std::vector<std::weak_ptr<Channel>> channels_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::thread::id thread_id_;
};

DeviceLoop::DeviceLoop() : core_(std::make_shared<Core>()) {}

DeviceLoop::~DeviceLoop() {
  stop();
}

void DeviceLoop::stop() {
  core_->stop();
}

bool DeviceLoop::stopped() const {
  return core_->stopped();
}

namespace {

// void for the operations that give nothing.
struct Done {};

// One operation on a connection's strand: its outcome, once, and its timer.
template <class T>
struct Operation {
  explicit Operation(Strand& strand) : timer(strand) {}

  void succeed(T value) {
    if (finished) return;
    finished = true;
    timer.cancel();
    promise.set_value(std::move(value));
  }
  void fail(const DeviceIoError& error) {
    if (finished) return;
    finished = true;
    timer.cancel();
    promise.set_exception(std::make_exception_ptr(error));
  }
  // The failure that `ec` stands for: the time-out when it cut the operation short.
  DeviceIoError error_of(const error_code& ec) const {
    if (timed_out) return DeviceIoError(DeviceIoError::Reason::timed_out, tr("délai dépassé"));
    if (ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::bad_descriptor ||
        ec == asio::error::broken_pipe || ec == asio::error::not_connected)
      return closed_error();
    return DeviceIoError(DeviceIoError::Reason::failed, ec.message());
  }

  std::promise<T> promise;
  asio::steady_timer timer;
  bool finished = false;
  bool timed_out = false;
};

}  // namespace

struct LineConnection::State : Channel, std::enable_shared_from_this<State> {
  State(std::shared_ptr<DeviceLoop::Core> core, std::size_t max_line)
      : core(std::move(core)),
        strand_(asio::make_strand(this->core->io)),
        socket(strand_),
        max_line(max_line) {}

  Strand& strand() override { return strand_; }

  // Strand only.
  void close_on_strand() override {
    closed = true;
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // Runs `start` on the strand and waits for the outcome it gives its operation. The operation's
  // time-out closes the connection, which ends the operation at once.
  template <class T, class Start>
  T run(std::optional<std::chrono::milliseconds> timeout, Start start) {
    if (core->on_loop_thread())
      throw std::logic_error("blocking device operation on the device loop's own thread");
    auto self = shared_from_this();
    auto operation = std::make_shared<Operation<T>>(strand_);
    auto outcome = operation->promise.get_future();
    const bool posted = core->post(strand_, [self, operation, timeout, start] {
      if (self->closed) return operation->fail(closed_error());
      if (timeout) {
        operation->timer.expires_after(*timeout);
        operation->timer.async_wait([self, operation](const error_code& ec) {
          if (ec || operation->finished) return;
          operation->timed_out = true;
          self->close_on_strand();
        });
      }
      try {
        start(self, operation);
      } catch (const std::exception& e) {
        operation->fail(DeviceIoError(DeviceIoError::Reason::failed, e.what()));
      }
    });
    if (!posted) throw closed_error();
    return outcome.get();
  }

  const std::shared_ptr<DeviceLoop::Core> core;  // first: outlives the socket and the strand
  Strand strand_;
  tcp::socket socket;
  const std::size_t max_line;
  std::string buffer;   // strand only: what was read past the last line
  bool closed = false;  // strand only
};

LineConnection::LineConnection(DeviceLoop& loop, std::size_t max_line)
    : state_(std::make_shared<State>(loop.core(), max_line)) {
  if (!state_->core->add(state_)) state_->closed = true;  // no strand task exists yet
}

LineConnection::~LineConnection() {
  close();
}

void LineConnection::close() noexcept {
  auto state = state_;
  try {
    state->core->post(state->strand_, [state] { state->close_on_strand(); });
  } catch (...) {
    // Only allocation can fail here; the loop's stop closes the connection in any case.
  }
}

void LineConnection::connect(const std::string& host, unsigned short port,
                             std::chrono::milliseconds timeout) {
  error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec)
    throw DeviceIoError(DeviceIoError::Reason::failed,
                        tr("adresse invalide : {host}", {{"host", host}}));
  state_->run<Done>(timeout, [endpoint = tcp::endpoint(address, port)](auto self, auto operation) {
    self->socket.async_connect(endpoint, [self, operation](const error_code& ec) {
      if (ec) return operation->fail(operation->error_of(ec));
      error_code ignored;
      self->socket.set_option(tcp::no_delay(true), ignored);
      operation->succeed({});
    });
  });
}

void LineConnection::write_line(std::string_view line, std::chrono::milliseconds timeout) {
  auto data = std::make_shared<std::string>(line);
  data->append("\r\n");
  state_->run<Done>(timeout, [data](auto self, auto operation) {
    asio::async_write(self->socket, asio::buffer(*data),
                      [self, operation, data](const error_code& ec, std::size_t) {
                        if (ec) return operation->fail(operation->error_of(ec));
                        operation->succeed({});
                      });
  });
}

std::string LineConnection::read_line(std::optional<std::chrono::milliseconds> timeout) {
  return state_->run<std::string>(timeout, [](auto self, auto operation) {
    // At most the line, "\r\n" and nothing more: a longer line ends in not_found.
    asio::async_read_until(
        self->socket, asio::dynamic_buffer(self->buffer, self->max_line + 2), '\n',
        [self, operation](const error_code& ec, std::size_t size) {
          if (ec == asio::error::not_found) {
            self->close_on_strand();  // the rest of the line is still coming: nothing to resume
            return operation->fail(
                DeviceIoError(DeviceIoError::Reason::too_long, tr("ligne trop longue")));
          }
          if (ec) return operation->fail(operation->error_of(ec));
          std::string line = self->buffer.substr(0, size - 1);
          self->buffer.erase(0, size);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          operation->succeed(std::move(line));
        });
  });
}

}  // namespace corvane::outputs
