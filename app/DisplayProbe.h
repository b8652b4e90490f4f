// Whether a display server answers here, found out without any toolkit: the program decides on
// it before it loads the desktop front end, so a run that stays in the terminal never loads Qt.
// Only a connection is attempted; whether the server then accepts us (X authorisation) is for
// the toolkit to find out.
#pragma once

#include <string>

namespace mirevo {

struct DisplayAddress {
  std::string display;         // DISPLAY
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string runtimeDir;      // XDG_RUNTIME_DIR
  std::string x11SocketDir = "/tmp/.X11-unix";
};

// The display variables of this process.
DisplayAddress CurrentDisplayAddress();

// True when an X server accepts a connection at `display` (":N", "unix:N", "host:N", with an
// optional ".screen"): the local socket of display N, or TCP port 6000+N on a named host.
bool X11ServerAnswers(const std::string& display, const std::string& socketDir);

// True when something listens on the Wayland socket `waylandDisplay` (a name in `runtimeDir`, or
// an absolute path).
bool WaylandServerAnswers(const std::string& waylandDisplay, const std::string& runtimeDir);

// True when either kind of display server answers.
bool DisplayAnswers(const DisplayAddress& address);

}  // namespace mirevo
