// The texts and paths that state a fact of the platform, as each build
// states them: the Mac's on macOS, the Linux desktop's elsewhere.
#pragma once

namespace tonvira::test {

#if defined(__APPLE__)
inline constexpr const char* default_socket = "/Library/tonvira-connect/run/screen.sock";
inline constexpr const char* elsewhere_title = "tonvira: another person is using this Mac";
inline constexpr const char* no_session_skip =
    "SKIP gui-check: no desktop session on this machine "
    "(CGSessionCopyCurrentDictionary is null); the status item was not made\n";
#else
inline constexpr const char* default_socket = "/run/tonvira-connect/screen.sock";
inline constexpr const char* elsewhere_title = "tonvira: another person is using this computer";
inline constexpr const char* no_session_skip =
    "SKIP gui-check: no desktop session on this machine "
    "(no session bus or display); the status item was not made\n";
#endif

}  // namespace tonvira::test
