#pragma once
// The HEOS CLI's texts: a command is "heos://<group>/<command>?<name>=<value>&..." ended by CR LF;
// every reply and event is one line of JSON whose member "heos" holds "command", "result" and
// "message" (name=value pairs joined by "&", values percent-encoded), and for some replies a
// member "payload".

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::outputs {

// Arguments of a command, in the order they are sent.
using HeosArgs = std::vector<std::pair<std::string, std::string>>;
// A message read into a record.
using HeosMessage = std::map<std::string, std::string, std::less<>>;

// The command's text without its end of line; values percent-encoded except letters, digits and
// ":/,._-~".
std::string heos_command_text(std::string_view command, const HeosArgs& args = {});

// "pid=12&state=play" gives pid "12" and state "play": parts split on "&", each at its first "="
// (parts without one are dropped), values percent-decoded.
HeosMessage parse_heos_message(std::string_view text);

struct HeosReply {
  std::string command;  // "player/get_volume", or "event/<name>" for an event
  std::string result;   // "success" or another value; empty for events
  std::string message;  // as sent
  nlohmann::json payload;
};

// One line read; nothing when it is not JSON or has no "heos" object. Members of the wrong type
// read as empty.
std::optional<HeosReply> parse_heos_reply(std::string_view line);

// A member of a device's record as text: strings as they are, numbers written out, else empty.
std::string heos_text(const nlohmann::json& object, const char* name);

}  // namespace corvane::outputs
