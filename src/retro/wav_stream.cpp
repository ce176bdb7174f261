#include "retro/wav_stream.hpp"

#include "retro/render_error.hpp"
#include "retro/wav_header.hpp"
#include "util/language.hpp"

#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

namespace corvane::retro {
namespace {

using Clock = std::chrono::steady_clock;

// The largest block read from the growing file and handed to the client at once.
constexpr std::size_t CHUNK = 65536;

// A file that another process is still writing, read at given offsets. Its size is asked of the
// open file each time, so a file removed meanwhile keeps being read where the system allows it.
class GrowingFile {
 public:
  explicit GrowingFile(std::filesystem::path path) : path_(std::move(path)) {
    file_.rdbuf()->pubsetbuf(nullptr, 0);  // no buffer: every read sees the latest bytes
  }

  bool is_open() const { return file_.is_open(); }

  // Opens the file when it exists; a missing file is no error (it may not be there yet).
  bool try_open() {
    if (!file_.is_open()) file_.open(path_, std::ios::binary);
    return file_.is_open();
  }

  // The bytes the file holds now; 0 while it is not open.
  std::uint64_t size() {
    if (!file_.is_open()) return 0;
    const auto end = file_.rdbuf()->pubseekoff(0, std::ios::end, std::ios::in);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
  }

  std::size_t read_at(std::uint64_t pos, char* out, std::size_t count) {
    auto* buffer = file_.rdbuf();
    if (buffer->pubseekpos(static_cast<std::streamoff>(pos), std::ios::in) < 0) return 0;
    const auto got = buffer->sgetn(out, static_cast<std::streamsize>(count));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

 private:
  std::filesystem::path path_;
  std::ifstream file_;  // closed by its destructor whichever way the copy ends
};

void write_zeros(const AudioSource::Write& write, std::uint64_t count) {
  const std::vector<char> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(count, CHUNK)), 0);
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
    write(std::string_view(zeros.data(), n));
    count -= n;
  }
}

}  // namespace

ProgressiveWav::ProgressiveWav(std::shared_ptr<const SidJob> job, std::uint64_t frames,
                               std::chrono::milliseconds timeout)
    : job_(std::move(job)), frames_(frames), timeout_(timeout) {
  job_->listeners.join();
}

ProgressiveWav::~ProgressiveWav() {
  job_->listeners.leave();
}

std::optional<std::uint64_t> ProgressiveWav::size() const {
  return WAV_HEADER_SIZE + frames_ * 2;
}

void ProgressiveWav::copy(const Write& write, std::uint64_t start, std::uint64_t length) {
  const std::uint64_t total = *size();
  if (start >= total || length == 0) return;
  const std::uint64_t end = start + std::min(length, total - start);
  std::uint64_t pos = start;
  if (pos < WAV_HEADER_SIZE) {
    const std::string header = wav_header(frames_);
    const std::uint64_t stop = std::min<std::uint64_t>(end, WAV_HEADER_SIZE);
    write(std::string_view(header).substr(pos, stop - pos));
    pos = stop;
  }

  // The tool's own header occupies the same 44 bytes as ours, so file offsets are response
  // offsets and its header is never sent.
  GrowingFile file(job_->part);
  std::vector<char> buffer(CHUNK);
  auto last_byte = Clock::now();
  while (pos < end) {
    // Read before looking at the file: once the job is done, the size seen next is final.
    const bool done = job_->done.is_set();
    file.try_open();
    const std::uint64_t available = file.size();
    if (available > pos) {
      const auto want =
          static_cast<std::size_t>(std::min({std::uint64_t{CHUNK}, available - pos, end - pos}));
      if (const std::size_t got = file.read_at(pos, buffer.data(), want); got > 0) {
        write(std::string_view(buffer.data(), got));
        pos += got;
        last_byte = Clock::now();
        continue;
      }
    }
    if (done) {
      if (file.is_open()) {
        // Shorter than announced, or failed midway: silence keeps the announced length.
        write_zeros(write, end - pos);
        return;
      }
      // No WAV was ever read: a failed conversion says why instead of playing silence, and a
      // finished one whose WAV is gone will not produce it any more.
      const std::string error = job_->error.get();
      throw RenderError(error.empty() ? tr("conversion du SID trop lente") : error);
    }
    if (Clock::now() - last_byte > timeout_) throw RenderError(tr("conversion du SID trop lente"));
    job_->done.wait_for(POLL_INTERVAL);
  }
}

StreamingWav::StreamingWav(std::shared_ptr<const AmigaJob> job, std::chrono::milliseconds timeout)
    : job_(std::move(job)), timeout_(timeout) {
  job_->listeners.join();
}

StreamingWav::~StreamingWav() {
  job_->listeners.leave();
}

void StreamingWav::copy(const Write& write, std::uint64_t, std::uint64_t) {
  write(stream_wav_header());
  GrowingFile file(job_->raw);
  std::vector<char> buffer(CHUNK);
  std::uint64_t pos = 0;
  auto last_byte = Clock::now();
  while (true) {
    const bool written = job_->written.is_set();
    file.try_open();
    const std::uint64_t available = file.size() / 4 * 4;  // whole stereo frames only
    if (available > pos) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, available - pos));
      if (const std::size_t got = file.read_at(pos, buffer.data(), want); got > 0) {
        write(std::string_view(buffer.data(), got));
        pos += got;
        last_byte = Clock::now();
        continue;
      }
    }
    if (written) {
      if (pos == 0) {
        if (std::string error = job_->error.get(); !error.empty()) throw RenderError(error);
      }
      return;
    }
    if (Clock::now() - last_byte > timeout_) throw RenderError(tr("conversion Amiga trop lente"));
    job_->written.wait_for(POLL_INTERVAL);
  }
}

}  // namespace corvane::retro
