// The entry point of the desktop module (see app/DesktopModule.h).
#include "app/DesktopModule.h"

#include "dialogs/DesktopFrontEnd.h"
#include "dialogs/DisplayCheck.h"

namespace {

// Makes the front end first and looks at the display only when none came back. whyNot is written
// only together with a null result.
std::unique_ptr<mirevo::FrontEnd> Start(int argc, char** argv, std::string& whyNot) {
  std::unique_ptr<mirevo::FrontEnd> frontEnd = mirevo::MakeDesktopFrontEnd(argc, argv);
  if (!frontEnd) {
    const mirevo::DisplayEnvironment environment = mirevo::CurrentDisplayEnvironment();
    // An answer from either server is enough to rule out the connection as the cause.
    const bool reachable =
        mirevo::CanOpenX11Display(environment.display) ||
        mirevo::WaylandServerAnswers(environment.waylandDisplay, environment.runtimeDir);
    whyNot = reachable ? "Qt has no platform plugin that can show windows on this display"
                       : "the display refused the connection";
  }
  return frontEnd;
}

}  // namespace

// The linkage specification gives the const object external linkage, which namespace-scope
// constants otherwise lack, and an unmangled name.
extern "C" __attribute__((visibility("default")))
const mirevo::DesktopModule mirevo_desktop_module{MIREVO_VERSION, &Start};
