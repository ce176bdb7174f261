#pragma once
// An error the program cannot start past, told in a window of its own when there is a display.

#include <string>

namespace corvane::platform {

// Shows a modal error message with no parent window on the calling thread and returns once the user
// has closed it. For a start that fails before any window exists: the loop of WindowSystem must not
// be running. Returns false, showing nothing, when no display can be opened.
bool show_error_message(const std::string& title, const std::string& text);

}  // namespace corvane::platform
