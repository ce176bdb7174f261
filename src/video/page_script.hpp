#pragma once
// The script injected into every page of the video window.

#include "video/sites.hpp"

#include <string>

namespace corvane::video {

// The script with the bar's texts in the current interface language and the sites' domains.
std::string page_script(const Sites& sites);

}  // namespace corvane::video
