#pragma once
// Answers that read much of the library (counts of a whole list, facets), kept while the
// database's content stays as it was.

#include "library/value.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::library {

// A mark of the database's content that differs after any change: `own` counts the rows this
// connection wrote (a rolled-back write counts too), `others` is PRAGMA data_version, which moves
// with each commit of another connection or process.
struct ContentMark {
  std::int64_t own = -1;
  std::int64_t others = -1;
  bool operator==(const ContentMark&) const = default;
};

// Kept by what was asked and the values bound to it; the first call under a new content mark
// forgets every answer. The keys come from the pages' arguments: a few are in use at a time, any
// number could be sent, so at most MAX_KEPT are kept (the oldest goes first). Not synchronised:
// the owner's lock guards it.
template <class V>
class ContentCache {
 public:
  struct Key {
    std::string what;
    std::vector<Value> params;
    bool operator==(const Key&) const = default;
  };
  static constexpr std::size_t MAX_KEPT = 32;

  // The answer kept for `key` under `mark`, or nullptr. Without a mark (a transaction is open,
  // whose rows may yet be rolled back) nothing is found.
  const V* find(const std::optional<ContentMark>& mark, const Key& key) {
    if (!mark) return nullptr;
    if (*mark != mark_) {
      mark_ = *mark;
      kept_.clear();
    }
    for (const auto& [k, value] : kept_)
      if (k == key) return &value;
    return nullptr;
  }

  // Keeps the answer of `key` read under `mark` (the mark find() was given); without one, or when
  // the content changed since, nothing is kept.
  void keep(const std::optional<ContentMark>& mark, Key key, V value) {
    if (!mark || *mark != mark_) return;
    if (kept_.size() >= MAX_KEPT) kept_.erase(kept_.begin());
    kept_.emplace_back(std::move(key), std::move(value));
  }

 private:
  ContentMark mark_;
  std::vector<std::pair<Key, V>> kept_;
};

}  // namespace corvane::library
