// Duplicate marking: the same recording stored twice in one album, in different qualities.

#include "library/duplicates.hpp"

#include "library/library.hpp"
#include "library/statement.hpp"
#include "library/transaction.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

namespace corvane::library {
namespace {

constexpr std::array<std::string_view, 10> kLossless = {"WV",  "AIF", "APE",  "DFF",  "DSF",
                                                        "TTA", "WAV", "AIFF", "ALAC", "FLAC"};

// Durations of one recording stored twice differ by at most this much (seconds): more when the
// titles agree, less when only the track numbers do.
constexpr double kSameTitleTolerance = 4;
constexpr double kOtherTitleTolerance = 2;

// `row` points into the vector held by find_duplicates. `quality` compares left to right: lossless
// 16 bits at 44100 Hz (1, 16, 44100) beats lossy 24 bits at 96000 Hz (0, 24, 96000).
struct Prepared {
  const DupCandidate* row;
  std::string title;  // normalised
  std::tuple<int, int, int> quality;
};

// Compares two members of one group. When either duration is unknown the titles alone decide.
// Otherwise 200 s and 203 s match under equal titles (3 <= 4) but not under different ones (3 >
// 2).
bool same_recording(const Prepared& a, const Prepared& b) {
  const bool same_title = a.title == b.title;
  if (a.row->duration <= 0 || b.row->duration <= 0) return same_title;
  const double gap = std::fabs(a.row->duration - b.row->duration);
  return gap <= (same_title ? kSameTitleTolerance : kOtherTitleTolerance);
}

}  // namespace

bool is_lossless(std::string_view codec) {
  std::string upper(codec);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::find(kLossless.begin(), kLossless.end(), upper) != kLossless.end();
}

// "Song (Live)" and "song live" both give "songlive". The bytes of non-ASCII characters fall
// outside both ranges and drop out, so the result can be empty.
std::string normalised_title(std::string_view title) {
  std::string out;
  for (char c : util::casefold(title))
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) out += c;
  return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> find_duplicates(std::vector<DupCandidate> rows) {
  // Group key: (album key, disc or 1, track number, "") with a track number, else
  // (album key, 0, 0, normalised title). A track number is never 0 in the first form, so the two
  // forms never meet.
  using Key = std::tuple<std::string, int, int, std::string>;
  std::map<Key, std::vector<Prepared>> groups;
  for (const DupCandidate& row : rows) {
    // The pointer stays valid because `rows` is not resized while the groups exist.
    Prepared p{&row,
               normalised_title(row.title),
               {is_lossless(row.codec) ? 1 : 0, row.bits, row.sample_rate}};
    // Track number 0 counts as no number, which keeps the two key forms apart.
    const bool numbered = row.track_no && *row.track_no != 0;
    // The title is copied into the key here, before `p` is moved into its group. A missing disc
    // number meets disc 1.
    Key key = numbered ? Key{row.album_key, row.disc_no.value_or(1), *row.track_no, ""}
                       : Key{row.album_key, 0, 0, p.title};
    groups[std::move(key)].push_back(std::move(p));
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> duplicates;
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    // Best quality first, so that each later match points to a row at least as good. The id
    // settles ties and makes the result repeatable.
    std::sort(members.begin(), members.end(), [](const Prepared& a, const Prepared& b) {
      if (a.quality != b.quality) return a.quality > b.quality;
      return a.row->id < b.row->id;
    });
    // Members are compared with kept rows only, so a better id is never itself a duplicate. With
    // equal titles and 200, 203 and 206 s in quality order, 203 duplicates 200, while 206 is 6 s
    // away from 200 and is kept.
    std::vector<const Prepared*> kept;
    for (const Prepared& member : members) {
      auto match = std::find_if(kept.begin(), kept.end(),
                                [&](const Prepared* k) { return same_recording(*k, member); });
      if (match != kept.end())
        duplicates.emplace_back(member.row->id, (*match)->row->id);
      else
        kept.push_back(&member);
    }
  }
  return duplicates;
}

// Reads the candidates under the lock, groups them without it so other calls can proceed, then
// takes it again to write. A row deleted in between simply matches no UPDATE.
void Library::_mark_duplicates() {
  std::vector<DupCandidate> rows;
  {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT id, album_key, disc_no, track_no, title, duration, codec, bits, "
                "sample_rate FROM tracks WHERE kind = 'audio' AND subsong = 0");
    while (s.step()) {
      DupCandidate row;
      row.id = s.column_int(0);
      row.album_key = s.column_text(1);
      if (!s.is_null(2)) row.disc_no = static_cast<int>(s.column_int(2));
      if (!s.is_null(3)) row.track_no = static_cast<int>(s.column_int(3));
      row.title = s.column_text(4);
      row.duration = s.column_double(5);
      row.codec = s.column_text(6);
      row.bits = static_cast<int>(s.column_int(7));
      row.sample_rate = static_cast<int>(s.column_int(8));
      rows.push_back(std::move(row));
    }
  }

  const auto duplicates = find_duplicates(std::move(rows));

  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // Old marks go first, so a row that is no longer a duplicate loses its mark. The transaction
  // joins this with the new marks: a failure midway keeps the previous ones.
  db_.exec("UPDATE tracks SET dup = 0 WHERE dup <> 0");
  Statement mark(db_, "UPDATE tracks SET dup = ? WHERE id = ?");
  for (const auto& [id, better] : duplicates) {
    // One prepared statement serves every pair, and SQLite requires a reset before new values are
    // bound.
    mark.reset();
    mark.bind(1, Value(better)).bind(2, Value(id)).execute();
  }
  tx.commit();
}

std::int64_t Library::dup_count() {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT COUNT(*) FROM tracks WHERE dup <> 0");
  s.step();
  return s.column_int(0);
}

// `dup` holds the id of the better row. One lookup is enough, since find_duplicates never names a
// duplicate as the better row. The given track comes back when hiding is off, when it is unmarked,
// or when the better row no longer exists.
Track Library::best_version(const Track& track) {
  if (!hide_dups() || track.dup <= 0) return track;
  if (auto better = this->track(track.dup)) return *better;
  return track;
}

}  // namespace corvane::library
