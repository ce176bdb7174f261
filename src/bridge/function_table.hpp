#pragma once
// The table of the functions that pages may call: each registered once with its name, its
// positional parameters and their defaults, and the error convention that wraps it.

#include "bridge/arguments.hpp"
#include "platform/script_bridge.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::bridge {

// `wrapped`: every failure, binding included, becomes an error record and a warning in the log.
// `raw`: failures (ArgumentError included) reach the caller; only for functions that must not log
// their own failures.
enum class Convention { wrapped, raw };

using Body = std::function<nlohmann::json(const Args& args)>;
// A body that writes its result as JSON text itself: for results too large to build as a JSON tree
// first (a view of the whole library).
using TextBody = std::function<std::string(const Args& args)>;

// Exactly one of `body` and `text_body` is set.
struct Function {
  std::string name;
  std::vector<Param> params;
  Body body;
  Convention convention = Convention::wrapped;
  TextBody text_body;
  // Whether and how a paired phone may call it (the window's pages may call every function).
  platform::PhoneAccess phone = platform::PhoneAccess::none;
};

// {"error": message}.
nlohmann::json error_record(std::string message);

// The text of a caught failure: its message, or the name of its type when the message is empty.
std::string failure_text(const std::exception_ptr& failure);

// Filled once while the bridge is built, then only read: calls from many threads are safe.
class FunctionTable {
 public:
  // Registers a function. Throws std::logic_error for a name registered twice, a name beginning
  // with "_" (private operations are never callable), or a required parameter after one with a
  // default.
  void add(Function function);
  void add(std::string name, std::vector<Param> params, Body body,
           Convention convention = Convention::wrapped);
  void add_text(std::string name, std::vector<Param> params, TextBody body);

  // Lets a paired phone call the registered function `name`. Throws std::logic_error for a name
  // that is not registered.
  void mark_phone(std::string_view name, platform::PhoneAccess access);

  // The names, sorted.
  std::vector<std::string> names() const;
  // The names a paired phone may call, sorted.
  std::vector<std::string> phone_names() const;
  const Function* find(std::string_view name) const;

  // Binds `args` and runs the function under its convention. An unknown name gives an error
  // record.
  nlohmann::json call(const std::string& name, const nlohmann::json& args) const;
  // The same call, answered as JSON text (invalid UTF-8 replaced). A function with a text body
  // answers without building its result as a tree.
  std::string call_text(const std::string& name, const nlohmann::json& args) const;

 private:
  std::map<std::string, Function, std::less<>> functions_;
};

}  // namespace corvane::bridge
