// The script bridge: the page posts "[name, [args...]]" on the channel, a worker thread runs the
// bridge function, and the loop thread hands its JSON text (or its error message) back as the
// answer to the page's promise.

#include "platform/script_bridge.hpp"
#include "platform/window/loop_core.hpp"
#include "util/json_read.hpp"
#include "util/thread_name.hpp"

#include <algorithm>
#include <utility>

namespace corvane::platform::detail {
namespace {

// Every call is answered, even when the page went away: the reply belongs to WebKit.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // to build the answer's value in

  // Loop thread. Releases both handles.
  void answer(bool ok, const std::string& text) const {
    if (ok) {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// Returns the JSON text of the result, or throws with the message for the page.
std::string run_bridge_function(ScriptBridge& bridge, const std::vector<std::string>& functions,
                                const std::string& request) {
  const auto call = util::read_json(request).value_or(nlohmann::json());
  if (!call.is_array() || call.size() != 2 || !call[0].is_string() || !call[1].is_array()) {
    throw WindowError("malformed bridge call");
  }
  const auto& name = call[0].get_ref<const std::string&>();
  if (std::find(functions.begin(), functions.end(), name) == functions.end()) {
    throw WindowError("unknown function: " + name);
  }
  return bridge.call_text(name, call[1]);
}

void run_call(const std::shared_ptr<LoopCore>& core, const std::shared_ptr<ScriptBridge>& bridge,
              const std::vector<std::string>& functions, const std::string& request,
              PendingReply pending) {
  util::name_this_thread("bridge");
  bool ok = false;
  std::string text;
  try {
    text = run_bridge_function(*bridge, functions, request);
    ok = true;
  } catch (const std::exception& error) {
    text = error.what();
  } catch (...) {
    text = "unknown error";
  }
  try {
    core->post(LoopCore::Task{[pending, ok, text] { pending.answer(ok, text); },
                              [](std::exception_ptr) {}});
  } catch (const WindowError&) {
    // The loop has ended and its pages with it. WebKit's objects may only be released on the loop
    // thread, so the two handles are left as they are.
  }
}

}  // namespace

void LoopCore::start_call(WindowState& state, JSCValue* message, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_string(message);
  std::string request = text ? text : "";
  g_free(text);
  PendingReply pending{webkit_script_message_reply_ref(reply),
                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  try {
    std::thread(run_call, shared_from_this(), state.options.bridge, state.functions,
                std::move(request), pending)
        .detach();
  } catch (const std::system_error& error) {
    pending.answer(false, std::string("cannot start the call: ") + error.what());
  }
}

std::string bridge_script(const std::vector<std::string>& functions) {
  // The names are written as a JSON array, which is also a valid script literal.
  return R"JS((function () {
  'use strict';
  var channel = window.webkit.messageHandlers.)JS" +
         std::string(kChannel) + R"JS(;
  var api = {};
  )JS" + nlohmann::json(functions).dump(-1, ' ', true) +
         R"JS(.forEach(function (name) {
    api[name] = function () {
      var args = Array.prototype.slice.call(arguments);
      return new Promise(function (resolve) {
        resolve(channel.postMessage(JSON.stringify([name, args])));
      }).then(function (text) { return JSON.parse(text); },
              function (error) {
                throw new Error(error && error.message ? error.message : String(error));
              });
    };
  });
  Object.defineProperty(window, 'corvane', {value: Object.freeze({api: Object.freeze(api)})});
})();
)JS";
}

}  // namespace corvane::platform::detail
