#pragma once
// A value of one SQL column or bound parameter, and a row of them keyed by column name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::library {

// NULL, INTEGER, REAL or TEXT. Booleans bind as 0 or 1; an empty optional binds as NULL.
class Value {
 public:
  using Variant = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(long i) : v_(std::int64_t{i}) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  template <class T>
  Value(const std::optional<T>& o) : v_(nullptr) {
    if (o) *this = Value(*o);
  }

  bool is_null() const noexcept { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_integer() const noexcept { return std::holds_alternative<std::int64_t>(v_); }
  bool is_real() const noexcept { return std::holds_alternative<double>(v_); }
  bool is_text() const noexcept { return std::holds_alternative<std::string>(v_); }

  // Numeric reading: an integer or a real, converted; NULL and text give `fallback`.
  std::int64_t as_int(std::int64_t fallback = 0) const noexcept;
  double as_real(double fallback = 0) const noexcept;
  // Text reading: the text, a number printed, or `fallback` for NULL.
  std::string as_text(std::string_view fallback = {}) const;

  const Variant& variant() const noexcept { return v_; }
  bool operator==(const Value&) const = default;

 private:
  Variant v_;
};

// One result row: column names and values in the statement's order.
class Row {
 public:
  void add(std::string name, Value value) {
    columns_.emplace_back(std::move(name), std::move(value));
  }

  // The value of the named column; NULL when the row has no such column.
  const Value& operator[](std::string_view name) const noexcept;
  bool contains(std::string_view name) const noexcept;
  const std::vector<std::pair<std::string, Value>>& columns() const noexcept { return columns_; }

 private:
  std::vector<std::pair<std::string, Value>> columns_;
};

}  // namespace corvane::library
