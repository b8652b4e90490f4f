// Stand-ins for the desktop module that the program must refuse: one built for another version,
// and one without the entry point. Neither may be started.
#include <cstdlib>
#include <memory>
#include <string>

#include "app/DesktopModule.h"

#ifdef FAKE_MODULE_OTHER_VERSION
namespace {
std::unique_ptr<mirevo::FrontEnd> Start(int, char**, std::string&) { std::abort(); }
}  // namespace

extern "C" __attribute__((visibility("default")))
const mirevo::DesktopModule mirevo_desktop_module{"0.0.0-other", &Start};
#else
extern "C" __attribute__((visibility("default"))) const int mirevo_something_else = 0;
#endif
