#pragma once
// The program's name and version, as shown in reports and written into exports.

namespace corvane {

inline constexpr const char* PRODUCT = "Corvane";
inline constexpr const char* VERSION = "0.13.0";

}  // namespace corvane
