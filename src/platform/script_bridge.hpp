#pragma once
// The object whose functions a page's script may call, in the window or on a paired phone.

#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace corvane::platform {

// How a paired phone may call a function: not at all, or as a light or a heavy call (one that
// answers with a large part of the library; the remote server lets only a few run at once).
enum class PhoneAccess { none, light, heavy };

// Implemented by the program. Each name of function_names() that does not begin with an underscore
// is offered to the page as `window.corvane.api.<name>(...args)`, an asynchronous function whose
// promise resolves with the JSON result of call() or rejects with the message of the exception it
// threw. Names beginning with an underscore are never offered nor called.
//
// call() runs on a worker thread, never on the window loop's thread, and several calls may run at
// once: the implementation must be thread-safe. It may call window operations (they wait for the
// loop's thread). Each call in progress shares the ownership of the object.
class ScriptBridge {
 public:
  virtual ~ScriptBridge() = default;

  // The functions the window's pages may call, sorted. Read once, when a window is created.
  virtual std::vector<std::string> function_names() const = 0;

  // The functions a paired phone may call (some of function_names()), sorted; none by default.
  virtual std::vector<std::string> phone_function_names() const { return {}; }
  virtual PhoneAccess phone_access(const std::string& /*name*/) const { return PhoneAccess::none; }

  // `args` is the JSON array of the positional arguments the page passed.
  virtual nlohmann::json call(const std::string& name, const nlohmann::json& args) = 0;

  // The same call answered as the JSON text that the page receives (invalid UTF-8 replaced). An
  // implementation may override it to write large results without building them as a tree.
  virtual std::string call_text(const std::string& name, const nlohmann::json& args) {
    return util::json_text(call(name, args));
  }
};

}  // namespace corvane::platform
