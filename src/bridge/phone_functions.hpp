#pragma once
// The functions a paired phone or tablet may call. Everything else (scans, settings, folders,
// backups, restarts, windows, the remote switches themselves) stays on the computer.

#include "bridge/function_table.hpp"

namespace corvane::bridge {

// Marks the phone's functions in `table`, once every function is registered. Throws
// std::logic_error when one of them is not registered.
void mark_phone_functions(FunctionTable& table);

}  // namespace corvane::bridge
