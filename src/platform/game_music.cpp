/*
 * Opens game music through libgme, reads track texts and times, and plays samples into a callback,
 * turning libgme's error texts into GameMusicError. GameMusic does this in the calling process,
 * while probe_game_file and render_game_file use it inside a forked child run by in_child. The
 * child answers through a pipe and its exit status: a probe sends NUL-separated fields that the
 * parent parses, and a render writes the WAV file itself and sends only error text.
 */
#include "platform/game_music.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <fstream>
#include <vector>

#include "util/utf8.hpp"

// gme.h leaks short macros of its own ("check", "require", "byte"...): it comes last, and they
// go at once.
#include <gme/gme.h>
#undef check
#undef require
#undef byte
#undef likely
#undef unlikely
#undef debug_printf
#undef RETURN_ERR
#undef CHECK_ALLOC

namespace corvane::platform {

namespace {

// Track infos are owned by libgme until freed.
struct InfoDelete {
  void operator()(gme_info_t* info) const noexcept { gme_free_info(info); }
};

// libgme reports an error as a text pointer, null meaning success.
void throw_if(gme_err_t error) {
  if (error) throw GameMusicError(util::valid_utf8(error));
}

// libgme's texts come from the files: usually ASCII, often Latin-1, sometimes UTF-8.
std::string text_of(const char* text) {
  if (!text) return {};
  std::string_view raw(text);
  // UTF-8 has to be tried first: any byte sequence passes as Latin-1, so a UTF-8 "é" (C3 A9) would
  // otherwise come out as two characters.
  if (util::is_valid_utf8(raw)) return std::string(raw);
  return util::latin1_to_utf8(raw);
}

std::optional<double> seconds_of(int msec) {
  // Zero and negative times mean the length is not known; 2500 gives 2.5.
  if (msec <= 0) return std::nullopt;
  return msec / 1000.0;
}

}  // namespace

std::string game_music_version() {
#ifdef GME_VERSION
  // The version is packed one byte per part: 0x000603 reads as 0.6.3.
  const int v = GME_VERSION;
  return "libgme-" + std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
         std::to_string(v & 0xFF);
#else
  return "libgme";
#endif
}

bool game_music_reads(std::string_view ext) noexcept {
  if (ext.empty() || ext.size() > 8) return false;
  // The copy supplies the terminating NUL that the C call needs and a string_view does not
  // promise.
  const std::string name(ext);
  return gme_identify_extension(name.c_str()) != nullptr;
}

void GameMusic::Delete::operator()(Music_Emu* emu) const noexcept {
  gme_delete(emu);
}

GameMusic GameMusic::open_data(std::string_view bytes, int rate) {
  // gme_identify_header looks at the first four bytes without being told the size, so shorter data
  // must stop here.
  if (bytes.size() < 4) throw GameMusicError("File too small");
  // libgme picks the emulator from the header; data it does not know is refused here.
  const char* type = gme_identify_header(bytes.data());
  if (!type || !*type) throw GameMusicError("Wrong file type for this emulator");
  Music_Emu* emu = nullptr;
  throw_if(gme_open_data(bytes.data(), static_cast<long>(bytes.size()), &emu, rate));
  if (!emu) throw GameMusicError("Wrong file type for this emulator");
  return GameMusic(emu, rate);
}

GameMusic GameMusic::open_file(const std::string& path, int rate, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw GameMusicError("Couldn't open file");
  std::string bytes;
  std::vector<char> block(1 << 16);
  // The last, short read fails but still delivers bytes, hence the gcount test. A file of 100000
  // bytes gives 65536, then 34464, then a read of nothing that ends the loop.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    bytes.append(block.data(), static_cast<std::size_t>(in.gcount()));
    // Checked after each block, so an oversized file is given up at most one block past the limit
    // instead of being loaded whole.
    if (bytes.size() > limit) throw GameMusicError("File too large");
  }
  // A gzip-packed VGM (".vgz") is unpacked by libgme itself only when it reads the file by
  // name; from memory it needs the raw data, so such files go through gme_open_file.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    Music_Emu* emu = nullptr;
    throw_if(gme_open_file(path.c_str(), &emu, rate));
    if (!emu) throw GameMusicError("Wrong file type for this emulator");
    return GameMusic(emu, rate);
  }
  return open_data(bytes, rate);
}

GameMusic::~GameMusic() = default;
GameMusic::GameMusic(GameMusic&&) noexcept = default;
GameMusic& GameMusic::operator=(GameMusic&&) noexcept = default;

int GameMusic::track_count() const noexcept {
  return gme_track_count(emu_.get());
}

GameTrackInfo GameMusic::info(int track) const {
  if (track < 0 || track >= track_count()) throw GameMusicError("Invalid track");
  gme_info_t* raw = nullptr;
  throw_if(gme_track_info(emu_.get(), &raw, track));
  // Owned from here on, so the info is freed even if copying one of the texts throws.
  std::unique_ptr<gme_info_t, InfoDelete> info(raw);
  GameTrackInfo out;
  out.system = text_of(info->system);
  out.game = text_of(info->game);
  out.song = text_of(info->song);
  out.author = text_of(info->author);
  out.copyright = text_of(info->copyright);
  out.length = seconds_of(info->length);
  out.play_length = info->play_length > 0 ? info->play_length / 1000.0 : 150.0;
  return out;
}

void GameMusic::render(int track, double seconds, double fade,
                       const std::function<bool(std::span<const std::int16_t>)>& write) {
  if (track < 0 || track >= track_count()) throw GameMusicError("Invalid track");
  // Starting a track resets libgme's fade, so the fade is set only afterwards.
  throw_if(gme_start_track(emu_.get(), track));
  seconds = std::max(0.0, seconds);
  // seconds is made non-negative first because clamp needs its lower bound not above its upper
  // one. With 10 s and a fade of 3 the fade starts at 7000 ms; a fade of 12 is cut to 10 and
  // starts at 0.
  fade = std::clamp(fade, 0.0, seconds);
  // libgme fades over a fixed 8 s from the given start; the fade start is ours.
  gme_set_fade(emu_.get(), static_cast<int>(std::lround((seconds - fade) * 1000)));
  // Counted in frames, one left and one right sample each. 10 s at 44100 Hz is 441000 frames: 53
  // full blocks of 8192, then one of 6824.
  const auto total = static_cast<std::int64_t>(std::llround(seconds * rate_));
  constexpr std::int64_t kBlock = 8192;
  std::vector<std::int16_t> buffer(kBlock * 2);
  for (std::int64_t done = 0; done < total;) {
    const std::int64_t frames = std::min(kBlock, total - done);
    // gme_play counts single samples, so the frame count is doubled for stereo.
    throw_if(gme_play(emu_.get(), static_cast<int>(frames * 2), buffer.data()));
    // The span views a buffer that the next block overwrites; a callback must copy what it wants
    // to keep.
    if (!write(std::span<const std::int16_t>(buffer.data(), static_cast<std::size_t>(frames * 2))))
      return;
    done += frames;
  }
}

namespace {

// Everything written to `fd`, whole.
bool write_all(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // write may accept only part of the data, so the loop moves on by what was taken until nothing
    // is left.
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Exit statuses of a child: 0 done, CHILD_FAILED with libgme's message on the pipe.
constexpr int CHILD_FAILED = 2;

// Runs `work` in a child process, which writes its answer to the given descriptor and returns its
// exit status; nothing in the child touches a lock another thread of this process may hold (no
// logging, no text conversion). Returns the answer, at most 64 KiB. Throws GameMusicError when the
// child fails, dies or outlives `limit`.
std::string in_child(const std::function<int(int)>& work, std::chrono::seconds limit) {
  int fds[2];
  // Close-on-exec keeps a program started by another thread from inheriting the write end, which
  // would hold the pipe open after this child has ended.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw GameMusicError(std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw GameMusicError(std::strerror(error));
  }
  // The child ends through _exit in every case, so it never returns into the caller's code, runs
  // no exit handlers, and does not flush stdio buffers copied from the parent a second time.
  if (pid == 0) {
    ::close(fds[0]);
    // 3 is a failure without text; it stays in place when something other than a std::exception is
    // thrown.
    int status = 3;
    try {
      status = work(fds[1]);
    } catch (const std::exception& e) {
      write_all(fds[1], e.what(), std::strlen(e.what()));
      status = CHILD_FAILED;
    } catch (...) {
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  // The parent's own write end is closed by now: while it was open, read would never report the
  // end of the pipe, even with the child gone.
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  char block[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd entry{fds[0], POLLIN, 0};
    // Waits in slices of at most one second, which also keeps the cast to int in range; when a
    // slice passes without data, the loop goes back to the deadline test.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its end: it has ended
    // Beyond the cap, data is still read but dropped, so a talkative child does not block on a
    // full pipe.
    if (answer.size() < 64 * 1024) answer.append(block, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // The kill must come before waitpid, which would otherwise wait for a hung child without end.
  // waitpid is needed in every case to collect the child, or it would remain as a zombie.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) throw GameMusicError("Emulation took too long");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return answer;
  if (WIFEXITED(status) && WEXITSTATUS(status) == CHILD_FAILED && !answer.empty())
    throw GameMusicError(util::valid_utf8(answer));
  // Reached when a signal ended the child, as abort does, or when it left with status 3, or with
  // CHILD_FAILED and no text.
  throw GameMusicError("Unreadable file");
}

// The fields of a probe travel as NUL-separated texts.
void put_field(std::string& out, std::string_view text) {
  // An empty text still leaves its NUL, so later fields keep their positions: "a" and "" travel as
  // a, NUL, NUL. The texts come from C strings or numbers and cannot contain a NUL themselves.
  out.append(text);
  out.push_back('\0');
}

}  // namespace

GameFileInfo probe_game_file(const std::string& path, int rate) {
  const std::string answer = in_child(
      [&](int fd) {
        auto music = GameMusic::open_file(path, rate);
        std::string out;
        put_field(out, std::to_string(music.track_count()));
        if (music.track_count() > 0) {
          gme_info_t* raw = nullptr;
          throw_if(gme_track_info(music.emu_.get(), &raw, 0));
          std::unique_ptr<gme_info_t, InfoDelete> info(raw);
          // The texts leave the child as libgme holds them; the parent converts them with text_of.
          for (const char* text : {info->system, info->game, info->song, info->author,
                                   info->copyright})
            put_field(out, text ? text : "");
          put_field(out, std::to_string(info->length));
          put_field(out, std::to_string(info->play_length));
        }
        return write_all(fd, out.data(), out.size()) ? 0 : 3;
      },
      std::chrono::seconds(30));
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < answer.size();) {
    const std::size_t end = answer.find('\0', start);
    // A last field without its NUL was cut off on the way and is dropped.
    if (end == std::string::npos) break;
    fields.push_back(answer.substr(start, end - start));
    start = end + 1;
  }
  GameFileInfo result;
  if (fields.empty()) throw GameMusicError("Unreadable file");
  result.tracks = std::atoi(fields[0].c_str());
  // Eight fields are the track count, five texts and two times, in the order the child wrote them.
  // A file with no tracks sends the count alone, and first keeps its defaults.
  if (result.tracks > 0 && fields.size() >= 8) {
    GameTrackInfo& first = result.first;
    first.system = text_of(fields[1].c_str());
    first.game = text_of(fields[2].c_str());
    first.song = text_of(fields[3].c_str());
    first.author = text_of(fields[4].c_str());
    first.copyright = text_of(fields[5].c_str());
    first.length = seconds_of(std::atoi(fields[6].c_str()));
    const int play = std::atoi(fields[7].c_str());
    first.play_length = play > 0 ? play / 1000.0 : 150.0;
  }
  return result;
}

void render_game_file(const std::string& path, int track, double seconds, double fade,
                      const std::string& wav, int rate, int limit_seconds) {
  in_child(
      [&](int fd) {
        auto music = GameMusic::open_file(path, rate);
        if (track < 0 || track >= music.track_count()) throw GameMusicError("Invalid track");
        // Opened only once the music is open and the track number checked, so a bad input file or
        // track leaves an existing file at this path untouched.
        const int out = ::open(wav.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) throw GameMusicError(std::strerror(errno));
        // The same rounding as in render, so the length in the header, written before any sample,
        // matches what follows.
        const auto frames = static_cast<std::uint64_t>(std::llround(std::max(0.0, seconds) * rate));
        // Four bytes per frame. The cap keeps 36 + data within the 32-bit size field of the RIFF
        // header.
        const std::uint64_t data = std::min<std::uint64_t>(frames * 4, 0xFFFFFFFFull - 36);
        unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                    'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
        // Stores a number lowest byte first, as WAV requires: 44100 (0xAC44) in four bytes becomes
        // 44 AC 00 00.
        auto le = [&](int at, std::uint64_t value, int bytes) {
          for (int i = 0; i < bytes; ++i) header[at + i] = static_cast<unsigned char>(value >> (8 * i));
        };
        // The RIFF size leaves out its own first 8 bytes, so 36 of the 44 header bytes count. 10 s
        // at 44100 Hz gives data = 1764000 and 1764036 here.
        le(4, 36 + data, 4);
        le(24, static_cast<std::uint64_t>(rate), 4);
        // Bytes per second, then bytes per frame and bits per sample; all three follow from 16-bit
        // stereo and must change together with the sample format.
        le(28, static_cast<std::uint64_t>(rate) * 4, 4);
        le(32, 4, 2);
        le(34, 16, 2);
        std::memcpy(header + 36, "data", 4);
        le(40, data, 4);
        bool ok = write_all(out, header, sizeof header);
        music.render(track, seconds, fade, [&](std::span<const std::int16_t> samples) {
          // The samples are little-endian on every machine this runs on.
          ok = ok && write_all(out, samples.data(), samples.size_bytes());
          return ok;
        });
        // close stands first so that it runs even after a failed write; it can also report a write
        // error that surfaced late.
        ok = ::close(out) == 0 && ok;
        if (!ok) {
          const char* message = "Cannot write the WAV file";
          // This text goes to the pipe, not the WAV file, and becomes the message of the parent's
          // GameMusicError.
          write_all(fd, message, std::strlen(message));
          return CHILD_FAILED;
        }
        return 0;
      },
      std::chrono::seconds(limit_seconds));
}

}  // namespace corvane::platform
