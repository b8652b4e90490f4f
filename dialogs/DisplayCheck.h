// Whether windows can be shown here, found out before Qt is started (Qt aborts the program when
// it cannot reach a display).
#pragma once

#include <string>
#include <vector>

namespace mirevo {

struct DisplayEnvironment {
  std::string display;                  // DISPLAY
  std::string waylandDisplay;           // WAYLAND_DISPLAY
  std::string runtimeDir;               // XDG_RUNTIME_DIR
  std::string sessionType;              // XDG_SESSION_TYPE
  std::string requestedPlatform;        // QT_QPA_PLATFORM as the user set it
  std::vector<std::string> pluginDirs;  // where Qt looks for platform plugins
};

// The environment of this process, with Qt's own plugin directory.
DisplayEnvironment CurrentDisplayEnvironment();

// True when an X server accepts a connection to `display` (authorisation included).
bool CanOpenX11Display(const std::string& display);

// True when a Wayland compositor listens on `waylandDisplay` (a socket name in `runtimeDir`, or
// an absolute path).
bool CanOpenWaylandDisplay(const std::string& waylandDisplay, const std::string& runtimeDir);

// The value to give QT_QPA_PLATFORM: the platforms that can open a display here, the session's
// own first, or the user's request without the entries that cannot work and those that show
// nothing (offscreen, minimal). Empty when no display is set or none can be opened: then only
// the terminal can be used.
std::string UsablePlatforms(const DisplayEnvironment& environment);

}  // namespace mirevo
