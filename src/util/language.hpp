#pragma once
// Interface language. Every message the program produces is written in French; the French text is
// the key under which its English translation is looked up (EN). The current language is one
// process-wide atomic value, LANG.

#include <atomic>
#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

enum class Lang { fr, en };

// The current interface language; French until set_language is first called.
extern std::atomic<Lang> LANG;

// "fr" or "en".
std::string language_code(Lang lang);
std::string current_language();

// The automatic choice, "fr" or "en": CORVANE_LANG when it holds "fr" or "en"; else, on Windows,
// the user's interface language, elsewhere the first non-empty of LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG ("fr" when it begins with "fr", else "en"; "en" when none is set).
std::string windows_language();

// "fr" and "en" are taken as they are; any other setting ("auto", empty, ...) means the automatic
// choice. Sets LANG and returns it as "fr" or "en".
std::string set_language(std::string_view setting);

struct Translation {
  std::string_view french;
  std::string_view english;
};

// The English table.
extern const std::span<const Translation> EN;

// The text form of a value put in place of a placeholder: integers as digits, floating numbers in
// their shortest form without trailing zeros.
class TrValue {
 public:
  TrValue(std::string text) : text_(std::move(text)) {}
  TrValue(std::string_view text) : text_(text) {}
  TrValue(const char* text) : text_(text ? text : "") {}
  TrValue(const std::filesystem::path& path);  // as UTF-8
  TrValue(bool value) : text_(value ? "true" : "false") {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) TrValue(T value)
      : text_(std::to_string(value)) {}
  TrValue(double value);
  TrValue(float value) : TrValue(static_cast<double>(value)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The message in the current language, untouched (braces and all).
std::string tr(std::string_view french);

// The message in the current language with each "{name}" replaced by the value of that name.
// Placeholders without a value stay as they are; the values themselves are never expanded.
std::string tr(std::string_view french,
               std::initializer_list<std::pair<std::string_view, TrValue>> values);

}  // namespace corvane
