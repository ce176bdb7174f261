#pragma once
// The private name table of the video tests (see main.cpp).

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::video::testing {

// The stand-in sites' domains.
inline constexpr const char* VIDEO_SITE = "video.test";
inline constexpr const char* WATCH_SITE = "watch.test";
inline constexpr const char* PLAYER_SITE = "player.test";

// Enters the mount namespace; nothing when it worked, else why not (not root, no namespaces).
std::optional<std::string> enter_test_namespaces();
// Whether enter_test_namespaces worked.
bool in_test_namespaces();
// Makes the system's trusted authorities, for this process and its children, those of the system
// plus the PEM file `authority` (a bind mount over the bundle, in the private mount namespace).
void trust_authority(const std::filesystem::path& authority);

}  // namespace corvane::video::testing
