/*
 * Works out which Qt platforms could show a window, without starting Qt.
 * CurrentDisplayEnvironment() gathers the variables and plugin directories, and UsablePlatforms()
 * combines them with live checks of the servers. X11 and Wayland count only when a server answers
 * and a matching plugin file is found. The result is a semicolon-separated list in order of
 * preference.
 */
#include "dialogs/DisplayCheck.h"

#include <dirent.h>
#include <dlfcn.h>

#include <QLibraryInfo>

#include "app/Environment.h"

namespace mirevo {

namespace {

// Keeps empty parts: "a::b" gives "a", "" and "b", and an empty text gives one empty part, so
// callers skip those themselves.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Qt finds a platform plugin by the keys inside it, not by its file name; the file names are a
// good enough guide to whether one is installed ("wayland" comes in several files).
bool HasPlugin(const DisplayEnvironment& environment, const std::string& platform) {
  const bool wayland = platform.rfind("wayland", 0) == 0;
  const std::string prefix = "libq" + (wayland ? std::string("wayland") : platform);
  for (const std::string& dir : environment.pluginDirs) {
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) continue;
    bool found = false;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      // For "xcb" only "libqxcb.so" matches, 7 characters of prefix plus 3; a longer name such as
      // "libqxcb-extra.so" does not. Any Wayland request accepts every file starting with
      // "libqwayland", whatever variant was named.
      if (name.size() > 3 && name.rfind(prefix, 0) == 0 && name.ends_with(".so") &&
          (wayland || name.size() == prefix.size() + 3)) {
        found = true;
        break;
      }
    }
    ::closedir(listing);
    if (found) return true;
  }
  return false;
}

}  // namespace

DisplayEnvironment CurrentDisplayEnvironment() {
  DisplayEnvironment environment;
  // Assigns only the base part, the display's address; the fields added by DisplayEnvironment are
  // filled below.
  static_cast<DisplayAddress&>(environment) = CurrentDisplayAddress();
  environment.sessionType = EnvironmentValue("XDG_SESSION_TYPE");
  environment.requestedPlatform = EnvironmentValue("QT_QPA_PLATFORM");
  if (const std::string dir = EnvironmentValue("QT_QPA_PLATFORM_PLUGIN_PATH"); !dir.empty()) {
    environment.pluginDirs.push_back(dir);
  }
  for (const std::string& dir : Split(EnvironmentValue("QT_PLUGIN_PATH"), ':')) {
    // An unset variable yields one empty part, which would otherwise become "/platforms" at the
    // root of the file system.
    if (!dir.empty()) environment.pluginDirs.push_back(dir + "/platforms");
  }
  environment.pluginDirs.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() +
                                   "/platforms");
  return environment;
}

bool CanOpenX11Display(const std::string& display) {
  if (display.empty()) return false;
  // libxcb is what Qt's X11 platform itself connects with; without it X11 cannot be used anyway.
  void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (xcb == nullptr) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  bool usable = false;
  // All three functions must be present before connecting, since a connection that could not be
  // tested or given back is of no use.
  if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
    int screen = 0;
    void* connection = connect(display.c_str(), &screen);
    // A nonzero error covers a server that cannot be reached as well as one that refuses
    // authorisation.
    usable = connection != nullptr && hasError(connection) == 0;
    // xcb_connect never returns null; even a failed connection must be given back.
    if (connection != nullptr) disconnect(connection);
  }
  ::dlclose(xcb);
  return usable;
}

std::string UsablePlatforms(const DisplayEnvironment& environment) {
  const bool x11 = CanOpenX11Display(environment.display) && HasPlugin(environment, "xcb");
  const bool wayland = WaylandServerAnswers(environment.waylandDisplay, environment.runtimeDir);
  auto waylandUsable = [&](const std::string& plugin) {
    return wayland && HasPlugin(environment, plugin);
  };
  // This comes before the user's request is read, so a platform needing neither server, such as
  // "eglfs", is not offered when no display can be used.
  if (!x11 && !waylandUsable("wayland")) return {};

  std::vector<std::string> chosen;
  if (!environment.requestedPlatform.empty()) {
    for (const std::string& entry : Split(environment.requestedPlatform, ';')) {
      // Options after a colon are left out of the comparison only; the entry is passed on whole.
      const std::string name = entry.substr(0, entry.find(':'));
      // Platforms that show nothing would leave the user before windows nobody can see.
      if (name.empty() || name == "offscreen" || name.rfind("minimal", 0) == 0) continue;
      // With "wayland;xcb" requested and only the X server answering, "xcb" remains. If no entry
      // survives, the result is empty and the session's default order is not tried instead.
      const bool keep = name == "xcb"                   ? x11
                        : name.rfind("wayland", 0) == 0 ? waylandUsable(name)
                                                        : HasPlugin(environment, name);
      if (keep) chosen.push_back(entry);
    }
  } else {
    // With both usable, a Wayland session gives "wayland;xcb" and any other session type gives
    // "xcb;wayland".
    if (waylandUsable("wayland") && environment.sessionType == "wayland") {
      chosen.push_back("wayland");
    }
    if (x11) chosen.push_back("xcb");
    if (waylandUsable("wayland") && environment.sessionType != "wayland") {
      chosen.push_back("wayland");
    }
  }
  std::string value;
  for (const std::string& entry : chosen) {
    if (!value.empty()) value += ';';
    value += entry;
  }
  return value;
}

}  // namespace mirevo
