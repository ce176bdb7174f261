#pragma once
// The positional arguments of one bridge call, bound to the parameter names of its function, and
// their conversions to the values the functions work with.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::bridge {

// A call whose arguments cannot be bound or converted: too many or too few arguments, arguments
// that are not a list, a value of the wrong type, an identifier that is not a whole number, a text
// holding a NUL character. Inside the error convention it becomes an error record like any other
// failure; a function registered outside the convention (Convention::raw) lets it reach the
// caller of Api::call, so that its caller can tell a bad call from the function's own failures.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest text argument, in bytes, and the longest list of ids: a call that passes more is
// refused before the function runs.
inline constexpr std::size_t MAX_TEXT_ARGUMENT = 64 * 1024;
inline constexpr std::size_t MAX_ID_LIST = 100000;

// One parameter of a bridge function: its name and, for a parameter that may be left out, the
// value it then takes.
struct Param {
  std::string name;
  nlohmann::json fallback;
  bool required = true;
};

// A parameter that must be given.
inline Param arg(std::string name) {
  return Param{std::move(name), nullptr, true};
}
// A trailing parameter that may be left out, taking `fallback` then.
inline Param arg(std::string name, nlohmann::json fallback) {
  return Param{std::move(name), std::move(fallback), false};
}

// Whole-number conversion of an identifier or a count: an integer; a finite number, truncated
// towards zero; a text spelling a whole decimal number (blanks around it allowed). Anything else,
// or a value outside the 64-bit range, throws ArgumentError naming `what`.
std::int64_t to_integer(const nlohmann::json& value, std::string_view what);
// Decimal conversion: a number, or a text spelling a finite decimal number. Throws ArgumentError.
double to_number(const nlohmann::json& value, std::string_view what);

// The arguments of one call, each under its parameter's name. Refers to the call's argument list
// and the function's defaults, which must outlive it.
class Args {
 public:
  // Binds `args` (a JSON list, or null for none) to `params`. Throws ArgumentError on a count that
  // does not fit or when `args` is not a list.
  Args(std::string_view function, const std::vector<Param>& params, const nlohmann::json& args);

  // The raw value. Throws std::logic_error for a name that the function does not declare.
  const nlohmann::json& operator[](std::string_view name) const;

  // Conversions; each throws ArgumentError naming the parameter when the value does not fit.
  std::int64_t id(std::string_view name) const;  // see to_integer
  // A list of at most MAX_ID_LIST ids; null gives none.
  std::vector<std::int64_t> ids(std::string_view name) const;
  double number(std::string_view name) const;  // see to_number
  bool flag(std::string_view name) const;      // a boolean
  // A text without NUL, of at most MAX_TEXT_ARGUMENT bytes.
  std::string text(std::string_view name) const;
  // A text without NUL, or nothing for null.
  std::optional<std::string> optional_text(std::string_view name) const;
  // A path as the pages write it (util::path_for_page), as its bytes; at most MAX_TEXT_ARGUMENT
  // bytes as sent.
  std::string path(std::string_view name) const;
  // A path, or nothing for null.
  std::optional<std::string> optional_path(std::string_view name) const;

 private:
  std::vector<std::pair<std::string_view, const nlohmann::json*>> values_;
};

}  // namespace corvane::bridge
