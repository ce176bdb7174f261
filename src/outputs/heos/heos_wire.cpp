/*
 * Converts between HEOS command lines or JSON replies and plain structures, without any connection
 * or state; malformed input gives empty or missing values for the caller to judge.
 */
#include "outputs/heos/heos_wire.hpp"

#include "util/json_read.hpp"
#include "util/text.hpp"
#include "util/url_text.hpp"

namespace corvane::outputs {

std::string heos_command_text(std::string_view command, const HeosArgs& args) {
  std::string text = "heos://" + std::string(command);
  if (!args.empty()) text += "?" + util::query_string(args, ":/,._-~");
  return text;
}

HeosMessage parse_heos_message(std::string_view text) {
  HeosMessage message;
  for (const auto part : util::split(text, '&')) {
    const auto equals = part.find('=');
    // A part without "=" is dropped, so "command under process" yields an empty message; a
    // repeated name keeps its last value.
    if (equals == std::string_view::npos) continue;
    message.insert_or_assign(std::string(part.substr(0, equals)),
                             util::percent_decode(part.substr(equals + 1)));
  }
  return message;
}

std::string heos_text(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Ids may arrive as JSON numbers: 12 becomes "12", so they compare equal to ids taken from
  // messages.
  if (it->is_number()) return it->dump();
  return {};
}

std::optional<HeosReply> parse_heos_reply(std::string_view line) {
  auto json = util::read_json(line);
  if (!json || !json->is_object()) return std::nullopt;
  const auto heos = json->find("heos");
  if (heos == json->end() || !heos->is_object()) return std::nullopt;
  HeosReply reply;
  reply.command = heos_text(*heos, "command");
  reply.result = heos_text(*heos, "result");
  reply.message = heos_text(*heos, "message");
  // Without a payload the field stays null, which is still a valid reply.
  if (const auto payload = json->find("payload"); payload != json->end())
    reply.payload = std::move(*payload);
  return reply;
}

}  // namespace corvane::outputs
