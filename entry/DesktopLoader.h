// Loads the desktop module that belongs to this program and starts its front end.
#pragma once

#include <memory>
#include <string>

#include "app/FrontEnd.h"

namespace mirevo {

// The desktop front end, or nullptr with the reason in `whyNot` (the module is missing, cannot
// be loaded, belongs to another version, or finds no usable display). The module stays loaded
// for the life of the process; `argv` must outlive the front end.
std::unique_ptr<FrontEnd> LoadDesktopFrontEnd(int argc, char** argv, std::string& whyNot);

}  // namespace mirevo
