#pragma once
// Generated music libraries for the benchmarks: small real MP3, FLAC and Ogg files (one tone per
// format made once by sox, lame, flac and oggenc) with their tags written here, 10 tracks per
// album and 10 albums per artist; optionally MOD and SID files beside them. Made once under the
// temporary folder and kept for later runs.

#include "fixtures/retro_files.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane::bench {

namespace fs = std::filesystem;

inline const fs::path& root() {
  static const fs::path path = fs::temp_directory_path() / "corvane-bench-scan-v2";
  return path;
}

inline void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One untagged tone per format, made once.
struct Tones {
  std::string mp3, flac;
  fs::path ogg;
};

inline const Tones& tones() {
  static const Tones made = [] {
    const fs::path dir = root() / "tones";
    fs::create_directories(dir);
    const std::string wav = (dir / "tone.wav").string();
    if (!fs::exists(dir / "tone.ogg")) {
      shell("sox -n -r 44100 -b 16 -c 2 '" + wav + "' synth 0.3 sine 440");
      shell("lame --quiet -b 96 '" + wav + "' '" + (dir / "tone.mp3").string() + "'");
      shell("flac --silent --no-padding -f -o '" + (dir / "tone.flac").string() + "' '" + wav +
            "'");
      shell("oggenc --quiet -o '" + (dir / "tone.ogg").string() + "' '" + wav + "'");
    }
    return Tones{read_file(dir / "tone.mp3"), read_file(dir / "tone.flac"), dir / "tone.ogg"};
  }();
  return made;
}

inline std::string be(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

inline std::string le32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

struct Tags {
  std::string title, artist, album, track;
};

// An ID3v2.3 tag with title, artist, album and track number (Latin-1 text frames).
inline std::string id3(const Tags& tags) {
  std::string frames;
  for (const auto& [id, text] : {std::pair<std::string, std::string>{"TIT2", tags.title},
                                 {"TPE1", tags.artist},
                                 {"TALB", tags.album},
                                 {"TRCK", tags.track}}) {
    frames += id + be(static_cast<std::uint32_t>(text.size() + 1), 4) + std::string(2, '\0') +
              '\0' + text;
  }
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');
  const auto size = static_cast<std::uint32_t>(frames.size());
  for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((size >> shift) & 0x7F);
  return tag + frames;
}

// The FLAC tone with a Vorbis comment block appended after its STREAMINFO (the tone has no other
// metadata block, being encoded without padding).
inline std::string tagged_flac(const Tags& tags) {
  const std::string& flac = tones().flac;
  std::string comment = le32(6) + "bench";
  const std::vector<std::string> fields = {"TITLE=" + tags.title, "ARTIST=" + tags.artist,
                                           "ALBUM=" + tags.album, "TRACKNUMBER=" + tags.track};
  comment += le32(static_cast<std::uint32_t>(fields.size()));
  for (const auto& field : fields)
    comment += le32(static_cast<std::uint32_t>(field.size())) + field;
  std::string out = flac.substr(0, 4);
  out += static_cast<char>(0x00);  // STREAMINFO, not last
  out += flac.substr(5, 3 + 34);
  out += static_cast<char>(0x84);  // VORBIS_COMMENT, last
  out += be(static_cast<std::uint32_t>(comment.size()), 3) + comment;
  return out + flac.substr(4 + 4 + 34);
}

inline void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// `count` audio files under `folder`: 10 tracks per album, 10 albums per artist; with `retro`, 300
// MOD and 200 SID files beside them. Made once; later runs only list them.
inline std::vector<fs::path> make_library(const std::string& folder, int count, bool retro) {
  const fs::path base = root() / folder;
  const fs::path done = root() / (folder + ".done");
  std::vector<fs::path> files;
  const bool exists = fs::exists(done);
  std::vector<std::string> oggs;  // (file, tags) commands, run in one shell to save start-ups
  for (int i = 0; i < count; ++i) {
    const Tags tags{"Song " + std::to_string(i), "Artist " + std::to_string(i / 100),
                    "Album " + std::to_string(i / 10), std::to_string(i % 10 + 1)};
    static const char* const kFormats[] = {"mp3", "flac", "ogg"};
    const std::string ext = kFormats[i % 3];
    const fs::path file = base / tags.artist / tags.album / (std::to_string(i) + "." + ext);
    files.push_back(file);
    if (exists) continue;
    if (ext == "mp3") {
      write(file, id3(tags) + tones().mp3);
    } else if (ext == "flac") {
      write(file, tagged_flac(tags));
    } else {
      fs::create_directories(file.parent_path());
      fs::copy_file(tones().ogg, file, fs::copy_options::overwrite_existing);
      oggs.push_back("vorbiscomment -w -t 'TITLE=" + tags.title + "' -t 'ARTIST=" + tags.artist +
                     "' -t 'ALBUM=" + tags.album + "' -t 'TRACKNUMBER=" + tags.track + "' '" +
                     file.string() + "'");
    }
  }
  for (std::size_t at = 0; at < oggs.size(); at += 200) {
    std::string batch = "set -e";
    for (std::size_t i = at; i < std::min(oggs.size(), at + 200); ++i) batch += "; " + oggs[i];
    shell(batch);
  }
  if (retro) {
    for (int i = 0; i < 300; ++i) {
      const fs::path file = base / "Modules" / ("tune" + std::to_string(i) + ".mod");
      files.push_back(file);
      if (!exists) write(file, fixtures::make_mod("Module " + std::to_string(i)));
    }
    for (int i = 0; i < 200; ++i) {
      const fs::path file = base / "C64" / ("tune" + std::to_string(i) + ".sid");
      files.push_back(file);
      fixtures::PsidFields psid;
      psid.title = "Tune " + std::to_string(i);
      psid.songs = 1 + i % 3;
      if (!exists) write(file, fixtures::make_psid(psid));
    }
  }
  if (!exists) std::ofstream(done) << "made\n";
  return files;
}

}  // namespace corvane::bench
