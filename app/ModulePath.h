// Where the program's own modules are: the module directory beside the program's file.
#pragma once

#include <string>

namespace mirevo {

// The path of module `file` in the module directory beside the running program (lib/mirevo/
// under the installation prefix, and the same in the build tree); empty, with the reason in
// `whyNot`, when the program cannot find its own file.
std::string ModulePath(const char* file, std::string& whyNot);

}  // namespace mirevo
