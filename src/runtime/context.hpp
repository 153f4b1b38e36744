#pragma once
// The constant description of the application.
#include <string_view>

#include "tessary_version.hpp"

namespace tessary::runtime {

inline constexpr std::string_view kProductName = "Tessary";
inline constexpr std::string_view kVersion = kAppVersion;
inline constexpr std::string_view kIdentifier = "org.corvel.tessary";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 1200;
inline constexpr int kWindowMinHeight = 680;

// The policy of every served page; the shell adds a script-src with the page's hashes.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; connect-src ipc: "
    "http://ipc.localhost";

}  // namespace tessary::runtime
