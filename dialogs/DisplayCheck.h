// Which Qt platforms can show windows here, found out before Qt is started (Qt aborts the program
// when it cannot reach a display). Whether a server answers at all is app/DisplayProbe's.
#pragma once

#include <string>
#include <vector>

#include "app/DisplayProbe.h"

namespace mirevo {

// The display's address and what Qt's choice of a platform depends on.
struct DisplayEnvironment : DisplayAddress {
  std::string sessionType;              // XDG_SESSION_TYPE
  std::string requestedPlatform;        // QT_QPA_PLATFORM as the user set it
  std::vector<std::string> pluginDirs;  // where Qt looks for platform plugins
};

// The environment of this process, with Qt's own plugin directory.
DisplayEnvironment CurrentDisplayEnvironment();

// True when an X server accepts a connection to `display` (authorisation included).
bool CanOpenX11Display(const std::string& display);

// The value to give QT_QPA_PLATFORM: the platforms that can open a display here, the session's
// own first, or the user's request without the entries that cannot work and those that show
// nothing (offscreen, minimal). Empty when no display is set or none can be opened: then only
// the terminal can be used.
std::string UsablePlatforms(const DisplayEnvironment& environment);

}  // namespace mirevo
