#include "platform/game_music.hpp"

#include <algorithm>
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

void throw_if(gme_err_t error) {
  if (error) throw GameMusicError(util::valid_utf8(error));
}

// libgme's texts come from the files: usually ASCII, often Latin-1, sometimes UTF-8.
std::string text_of(const char* text) {
  if (!text) return {};
  std::string_view raw(text);
  if (util::is_valid_utf8(raw)) return std::string(raw);
  return util::latin1_to_utf8(raw);
}

std::optional<double> seconds_of(int msec) {
  if (msec <= 0) return std::nullopt;
  return msec / 1000.0;
}

}  // namespace

std::string game_music_version() {
#ifdef GME_VERSION
  const int v = GME_VERSION;
  return "libgme-" + std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
         std::to_string(v & 0xFF);
#else
  return "libgme";
#endif
}

bool game_music_reads(std::string_view ext) noexcept {
  if (ext.empty() || ext.size() > 8) return false;
  const std::string name(ext);
  return gme_identify_extension(name.c_str()) != nullptr;
}

void GameMusic::Delete::operator()(Music_Emu* emu) const noexcept {
  gme_delete(emu);
}

GameMusic GameMusic::open_data(std::string_view bytes, int rate) {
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
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    bytes.append(block.data(), static_cast<std::size_t>(in.gcount()));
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
  throw_if(gme_start_track(emu_.get(), track));
  seconds = std::max(0.0, seconds);
  fade = std::clamp(fade, 0.0, seconds);
  // libgme fades over a fixed 8 s from the given start; the fade start is ours.
  gme_set_fade(emu_.get(), static_cast<int>(std::lround((seconds - fade) * 1000)));
  const auto total = static_cast<std::int64_t>(std::llround(seconds * rate_));
  constexpr std::int64_t kBlock = 8192;
  std::vector<std::int16_t> buffer(kBlock * 2);
  for (std::int64_t done = 0; done < total;) {
    const std::int64_t frames = std::min(kBlock, total - done);
    throw_if(gme_play(emu_.get(), static_cast<int>(frames * 2), buffer.data()));
    if (!write(std::span<const std::int16_t>(buffer.data(), static_cast<std::size_t>(frames * 2))))
      return;
    done += frames;
  }
}

}  // namespace corvane::platform
