#pragma once
// Text put into XML written by hand (SVG covers, answers of test peers).

#include <string>
#include <string_view>

namespace corvane::util {

// `text` with & < > " ' as entities; control characters, which XML 1.0 does not allow, are left out
// (tab and line ends stay).
std::string xml_escape(std::string_view text);

}  // namespace corvane::util
