#include "app/ModulePath.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirevo {

// Found from the program's own file, not from PATH or the current directory, so that only the
// installation's (or the build tree's) own modules are ever loaded.
std::string ModulePath(const char* file, std::string& whyNot) {
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) {
    whyNot = std::string("the program cannot find its own file (/proc/self/exe: ") +
             std::strerror(errno) + ")";
    return {};
  }
  self.resize(static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + MIREVO_MODULE_DIR + "/" + file;
}

}  // namespace mirevo
