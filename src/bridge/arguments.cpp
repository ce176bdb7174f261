/*
 * Turns the JSON argument list of a bridge call into typed C++ values, and refuses what does not
 * fit with a translated ArgumentError. The constructor pairs positional arguments with the
 * declared parameters; the readers then find a value by name and convert it. The values are held
 * as pointers, so the JSON list and the parameters must stay alive and unchanged as long as the
 * Args object. Numbers are read leniently, also from text, while flags and texts must have the
 * exact JSON type.
 */
#include "bridge/arguments.hpp"

#include "util/language.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace corvane::bridge {
namespace {

// The JSON type of a value in words (French, translated by `wrong`), for messages. Never prints
// the value itself: it may be huge or nested very deep.
std::string_view type_word(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "booléen";
    case nlohmann::json::value_t::string:
      return "texte";
    case nlohmann::json::value_t::array:
      return "liste";
    case nlohmann::json::value_t::object:
      return "objet";
    default:
      // Signed, unsigned and floating numbers are separate types in the JSON library but one word
      // for the reader.
      return "nombre";
  }
}

// `expected` is given as the French word and translated here, so callers pass "entier" as it
// stands and not an already translated text.
ArgumentError wrong(std::string_view what, std::string_view expected, const nlohmann::json& value) {
  return ArgumentError(
      tr("{name} : {expected} attendu, reçu : {received}",
         {{"name", what}, {"expected", tr(expected)}, {"received", tr(type_word(value))}}));
}

}  // namespace

std::int64_t to_integer(const nlohmann::json& value, std::string_view what) {
  if (value.is_number_integer()) {
    // An unsigned value above the signed maximum would come out negative from the `get` below, so
    // 9223372036854775808 is refused.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw wrong(what, "entier", value);
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. The range is checked before
    // the cast, which is undefined for a value that does not fit.
    const double d = std::trunc(value.get<double>());
    // 2^63 is exactly representable; every double below it in magnitude fits.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
      throw wrong(what, "entier", value);
    return static_cast<std::int64_t>(d);
  }
  if (value.is_string()) {
    std::string_view text = util::trim(value.get_ref<const std::string&>());
    // `from_chars` does not accept a leading plus sign, so one is removed: "+5" reads as 5.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t out = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be used up, so "12a" is refused, and so is "1.5", although the number
    // 1.5 is accepted and gives 1.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return out;
  }
  throw wrong(what, "entier", value);
}

double to_number(const nlohmann::json& value, std::string_view what) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    std::string_view text = util::trim(value.get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double out = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // `from_chars` reads "inf" and "nan" as valid doubles; the finite test turns them away.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() &&
        std::isfinite(out))
      return out;
  }
  throw wrong(what, "nombre", value);
}

Args::Args(std::string_view function, const std::vector<Param>& params,
           const nlohmann::json& args) {
  // Null stands for a call without arguments.
  if (!args.is_null() && !args.is_array())
    throw ArgumentError(tr("{function} : liste d'arguments attendue", {{"function", function}}));
  const std::size_t given = args.is_array() ? args.size() : 0;
  if (given > params.size())
    throw ArgumentError(tr("{function} : au plus {max} argument(s), {count} reçu(s)",
                           {{"function", function}, {"max", params.size()}, {"count", given}}));
  values_.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& param = params[i];
    // An argument sent as null counts as given: it satisfies a required parameter and does not
    // bring in the fallback. Readers and handlers that allow null deal with it themselves.
    if (i < given) {
      values_.emplace_back(param.name, &args[i]);
    } else if (param.required) {
      throw ArgumentError(tr("{function} : argument manquant : {name}",
                             {{"function", function}, {"name", param.name}}));
    } else {
      values_.emplace_back(param.name, &param.fallback);
    }
  }
}

const nlohmann::json& Args::operator[](std::string_view name) const {
  for (const auto& [key, value] : values_)
    if (key == name) return *value;
  // A name that was never declared is a mistake in the handler, not in the page's call, hence a
  // different exception from ArgumentError.
  throw std::logic_error(fmt::format("paramètre non déclaré : {}", name));
}

std::int64_t Args::id(std::string_view name) const {
  return to_integer((*this)[name], name);
}

std::vector<std::int64_t> Args::ids(std::string_view name) const {
  const nlohmann::json& value = (*this)[name];
  if (value.is_null()) return {};
  if (!value.is_array()) throw wrong(name, "liste", value);
  // The length is checked before memory is reserved or items are converted. After that, one bad
  // item refuses the whole list; order and duplicates are kept.
  if (value.size() > MAX_ID_LIST)
    throw ArgumentError(tr("{name} : au plus {max} éléments, {count} reçus",
                           {{"name", name}, {"max", MAX_ID_LIST}, {"count", value.size()}}));
  std::vector<std::int64_t> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(to_integer(item, name));
  return out;
}

double Args::number(std::string_view name) const {
  return to_number((*this)[name], name);
}

bool Args::flag(std::string_view name) const {
  const nlohmann::json& value = (*this)[name];
  // No conversion here: 1 and "true" are refused.
  if (!value.is_boolean()) throw wrong(name, "booléen", value);
  return value.get<bool>();
}

namespace {

// The text of `value`, at most MAX_TEXT_ARGUMENT bytes.
const std::string& bounded_text(std::string_view name, const nlohmann::json& value) {
  // Returns a reference into the JSON value, without a copy, so it is valid only as long as that
  // value. The length counts bytes, so an accented letter in UTF-8 weighs more than one.
  if (!value.is_string()) throw wrong(name, "texte", value);
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > MAX_TEXT_ARGUMENT)
    throw ArgumentError(tr("{name} : texte trop long ({size} octets, au plus {max})",
                           {{"name", name}, {"size", text.size()}, {"max", MAX_TEXT_ARGUMENT}}));
  return text;
}

}  // namespace

std::string Args::text(std::string_view name) const {
  const std::string& text = bounded_text(name, (*this)[name]);
  // A std::string can hold a NUL, but C functions that take the text would stop at it and see a
  // shorter one.
  if (text.find('\0') != std::string::npos)
    throw ArgumentError(tr("{name} : caractère NUL refusé", {{"name", name}}));
  return text;
}

std::optional<std::string> Args::optional_text(std::string_view name) const {
  // Only null gives nullopt. An empty text is still a text, and a value of another type throws as
  // in `text`.
  if ((*this)[name].is_null()) return std::nullopt;
  return text(name);
}

std::string Args::path(std::string_view name) const {
  // The length limit applies to the text as the page sent it; `path_from_page` then converts it to
  // the bytes of the path, or gives nothing when it is malformed.
  auto bytes = util::path_from_page(bounded_text(name, (*this)[name]));
  if (!bytes) throw ArgumentError(tr("{name} : chemin mal formé", {{"name", name}}));
  return std::move(*bytes);
}

std::optional<std::string> Args::optional_path(std::string_view name) const {
  if ((*this)[name].is_null()) return std::nullopt;
  return path(name);
}

}  // namespace corvane::bridge
