#include "retro/zxtune_index.hpp"

#include "retro/tags_common.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <algorithm>

namespace corvane::retro {
namespace {

// Splits CSV text into records of fields. Lenient like common CSV readers: a quote inside an
// unquoted field is kept as it is, text after a closing quote is appended, and a quoted field
// left open at the end of the text ends there.
class CsvReader {
 public:
  CsvReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

  // The next record, or false at the end of the text.
  bool next(std::vector<std::string>& record) {
    record.clear();
    if (pos_ >= text_.size()) return false;
    std::string field;
    enum { start, plain, quoted, quote_in_quoted } state = start;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (state == quoted) {
        if (c == '"') {
          state = quote_in_quoted;
        } else {
          field.push_back(c);
        }
        continue;
      }
      if (c == '\r' || c == '\n') {
        if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        if (state != start || !record.empty()) record.push_back(std::move(field));
        return true;
      }
      if (c == delimiter_) {
        record.push_back(std::move(field));
        field.clear();
        state = start;
      } else if (c == '"' && state == start) {
        state = quoted;
      } else if (c == '"' && state == quote_in_quoted) {
        field.push_back('"');
        state = quoted;
      } else {
        field.push_back(c);
        state = plain;
      }
    }
    if (state != start || !record.empty()) record.push_back(std::move(field));
    return true;
  }

 private:
  std::string_view text_;
  char delimiter_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<ZxtuneRow> parse_zxtune_index(std::string_view text) {
  const std::string valid = util::valid_utf8(text);
  CsvReader reader(valid, '|');
  std::vector<ZxtuneRow> rows;
  std::vector<std::string> record;
  if (!reader.next(record)) return rows;  // header
  while (reader.next(record)) {
    if (record.size() < 5) continue;
    auto field = [&](std::size_t i) { return std::string(util::trim(record[i])); };
    rows.push_back({field(0), field(1), field(2), field(3), field(4)});
  }
  return rows;
}

bool is_subsong_subpath(std::string_view subpath) {
  return subpath.size() >= 2 && subpath.front() == '#' &&
         std::all_of(subpath.begin() + 1, subpath.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace corvane::retro
