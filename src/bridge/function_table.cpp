/*
 * Registers bridge functions by name and runs them on a list of arguments. Registration rejects
 * malformed functions with std::logic_error, so calls can rely on one body and on defaults that
 * come last. call and call_text share one path: find the function, bind its arguments, run its
 * body inside convened, and convert the answer if the body produces the other form. Failures of
 * wrapped functions come back as error records, while those of raw functions reach the caller.
 */
#include "bridge/function_table.hpp"

#include "library/sqlite_error.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

namespace corvane::bridge {
namespace {

std::string type_name(const std::type_info* type) {
  if (type == nullptr) return "exception";
  int status = 0;
  // The demangled name is allocated with malloc, hence std::free as the deleter. If demangling
  // fails, the raw name is used.
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(type->name());
}

// What a page or a phone is told of a failure: a database failure gives SQLite's own text, never
// the statement (which the log keeps).
std::string shown_text(const std::exception_ptr& failure, std::string message) {
  // Rethrowing is how the failure's type is found. Anything but a database failure with a reason
  // keeps the message passed in.
  try {
    std::rethrow_exception(failure);
  } catch (const library::SqliteError& e) {
    if (!e.reason().empty()) return util::valid_utf8(e.reason());
  } catch (...) {
  }
  return message;
}

// Runs `run` under the function's convention: for `wrapped`, any failure becomes an error record
// (as text when the function answers text) and a warning in the log.
template <class Run>
auto convened(const Function& function, Run run) -> decltype(run()) {
  // No handler here, so binding errors and the body's own exceptions both pass through unchanged.
  if (function.convention == Convention::raw) return run();
  try {
    return run();
  } catch (...) {
    std::string message = failure_text(std::current_exception());
    // Logged before the next line moves `message` away, and with the full text, which may say more
    // than the record does.
    log().warning("{} : {}", function.name, message);
    nlohmann::json record = error_record(shown_text(std::current_exception(), std::move(message)));
    // The answer must have the type that `run` returns, so the branch is chosen at compile time.
    if constexpr (std::is_same_v<decltype(run()), std::string>) {
      return util::json_text(record);
    } else {
      return record;
    }
  }
}

// Returns a record instead of throwing, since there is no function whose convention could apply.
// The name comes from the caller and is made valid UTF-8, without which the JSON library would
// refuse to dump it.
nlohmann::json unknown_function(const std::string& name) {
  // A protocol-level message: not translated.
  std::string message = "fonction inconnue : " + util::valid_utf8(name);
  log().warning("{} : {}", util::valid_utf8(name), message);
  return error_record(std::move(message));
}

}  // namespace

nlohmann::json error_record(std::string message) {
  nlohmann::json record = nlohmann::json::object();
  record["error"] = std::move(message);
  return record;
}

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::string text = e.what();
    // An exception without a text is named by its type, so the message is not empty.
    return text.empty() ? type_name(&typeid(e)) : util::valid_utf8(text);
  } catch (...) {
    // Reached for values not derived from std::exception: `throw 42` gives "int". It must run
    // inside the handler, where that exception is the current one.
    return type_name(abi::__cxa_current_exception_type());
  }
}

void FunctionTable::add(Function function) {
  if (function.name.empty() || function.name.front() == '_')
    throw std::logic_error("private or empty function name: " + function.name);
  // Equal means both bodies or neither, and each is refused.
  if (static_cast<bool>(function.body) == static_cast<bool>(function.text_body))
    throw std::logic_error("a function needs exactly one body: " + function.name);
  bool optional_seen = false;
  for (const Param& param : function.params) {
    // Arguments are bound by position, so in (a, b = 1, c) nothing could leave out b and still
    // give c.
    if (param.required && optional_seen)
      throw std::logic_error("required parameter after a default: " + function.name);
    optional_seen = optional_seen || !param.required;
  }
  // Copied first because `function` is moved into the table, while the error message still needs
  // the name. A duplicate leaves the earlier registration in place.
  const std::string name = function.name;
  if (!functions_.emplace(name, std::move(function)).second)
    throw std::logic_error("function registered twice: " + name);
}

void FunctionTable::add(std::string name, std::vector<Param> params, Body body,
                        Convention convention) {
  add(Function{std::move(name), std::move(params), std::move(body), convention, {}});
}

void FunctionTable::add_text(std::string name, std::vector<Param> params, TextBody body) {
  // Functions that answer text are always wrapped, so their failures come back as the text of an
  // error record.
  add(Function{std::move(name), std::move(params), {}, Convention::wrapped, std::move(body)});
}

std::vector<std::string> FunctionTable::names() const {
  std::vector<std::string> out;
  out.reserve(functions_.size());
  for (const auto& [name, function] : functions_) out.push_back(name);
  return out;
}

void FunctionTable::mark_phone(std::string_view name, platform::PhoneAccess access) {
  // The function must be registered before it is marked.
  const auto it = functions_.find(name);
  if (it == functions_.end())
    throw std::logic_error("phone mark for an unknown function: " + std::string(name));
  it->second.phone = access;
}

std::vector<std::string> FunctionTable::phone_names() const {
  std::vector<std::string> out;
  for (const auto& [name, function] : functions_)
    if (function.phone != platform::PhoneAccess::none) out.push_back(name);
  return out;
}

const Function* FunctionTable::find(std::string_view name) const {
  const auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : &it->second;
}

nlohmann::json FunctionTable::call(const std::string& name, const nlohmann::json& args) const {
  const Function* function = find(name);
  if (function == nullptr) return unknown_function(name);
  return convened(*function, [&] {
    // Bound inside the lambda so that an ArgumentError falls under the function's convention.
    const Args bound(function->name, function->params, args);
    // A text answer is parsed back into a tree; if it is not valid JSON, the parse error is
    // handled like a failure of the body.
    return function->text_body ? nlohmann::json::parse(function->text_body(bound))
                               : function->body(bound);
  });
}

std::string FunctionTable::call_text(const std::string& name, const nlohmann::json& args) const {
  const Function* function = find(name);
  if (function == nullptr) return util::json_text(unknown_function(name));
  return convened(*function, [&] {
    const Args bound(function->name, function->params, args);
    // Text bodies pass straight through, without building a tree. Converting a tree answer happens
    // under the convention too.
    return function->text_body ? function->text_body(bound)
                               : util::json_text(function->body(bound));
  });
}

}  // namespace corvane::bridge
