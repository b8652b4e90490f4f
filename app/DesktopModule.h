// The desktop front end is a shared module, loaded only when a run uses the desktop, so that the
// program itself links no Qt library. The module exports one DesktopModule record under
// kDesktopModuleSymbol; the program and the module share C++ types, so the program uses a module
// only when it was built for the same version.
#pragma once

#include <memory>
#include <string>

#include "app/FrontEnd.h"

namespace mirevo {

// The module's file name, in the module directory beside the program's (lib/mirevo/ under the
// installation prefix, and the same in the build tree).
inline constexpr char kDesktopModuleFile[] = "mirevo-desktop.so";
inline constexpr char kDesktopModuleSymbol[] = "mirevo_desktop_module";

struct DesktopModule {
  const char* version;  // the program version the module was built with
  // Starts Qt on the display and returns the desktop front end; or nullptr, with the reason in
  // `whyNot`, when no display can be used after all (Qt is not left running then). `argv` must
  // outlive the front end.
  std::unique_ptr<FrontEnd> (*start)(int argc, char** argv, std::string& whyNot);
};

}  // namespace mirevo
