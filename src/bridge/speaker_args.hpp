#pragma once
// Arguments of the speaker functions (Sonos and the other devices), as the pages send them.

#include "outputs/output.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace corvane::bridge {

// A number truncated to an int, clamped to the int range.
int whole(double value);
// A list of uids (`member_uids`); null gives none. Throws ArgumentError.
std::vector<std::string> uids(const nlohmann::json& value);
// A command's value: nothing, a number, a boolean (as 1 or 0) or a text. Throws ArgumentError.
outputs::CommandValue command_value(const nlohmann::json& value);

}  // namespace corvane::bridge
