/*
 * Reads loosely typed SQL values as the type the caller wants, falling back instead of throwing on
 * a mismatch, and finds them in a row by column name.
 */
#include "library/value.hpp"

#include <fmt/format.h>

#include <cmath>

namespace corvane::library {

std::int64_t Value::as_int(std::int64_t fallback) const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  // The bounds lie just inside the 64-bit range, as casting a real beyond it is undefined. The
  // cast drops the fraction: 3.9 gives 3.
  if (const auto* d = std::get_if<double>(&v_)) {
    // Out-of-range and non-finite reals have no integer value.
    if (std::isfinite(*d) && *d > -9.2e18 && *d < 9.2e18) return static_cast<std::int64_t>(*d);
  }
  return fallback;
}

double Value::as_real(double fallback) const noexcept {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return fallback;
}

std::string Value::as_text(std::string_view fallback) const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v_)) return fmt::format("{}", *d);
  return std::string(fallback);
}

const Value& Row::operator[](std::string_view name) const noexcept {
  // Static, so the reference returned for an absent column outlives the call. With duplicate names
  // the first column wins.
  static const Value null;
  for (const auto& [column, value] : columns_)
    if (column == name) return value;
  return null;
}

bool Row::contains(std::string_view name) const noexcept {
  for (const auto& column : columns_)
    if (column.first == name) return true;
  return false;
}

}  // namespace corvane::library
