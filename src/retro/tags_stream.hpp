#pragma once
// Game audio streams: the JSON description that "vgmstream-cli -m -I" prints.

#include "retro/tags_common.hpp"

#include <string>
#include <string_view>

namespace corvane::retro {

// The tag record built from the tool's output (the JSON value from its first "{" on). Output
// without JSON, or JSON that does not parse, gives the fallbacks: display-name title, duration 0,
// one song. `genre` and `codec` are filled in by the caller.
RetroTags stream_tags_from_output(std::string_view output, const std::string& display_name);

}  // namespace corvane::retro
