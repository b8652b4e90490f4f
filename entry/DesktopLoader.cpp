/*
 * Finds the desktop module, loads it and checks its entry record before running any start code
 * from it. Each step that fails leaves a reason and returns null, which lets the caller fall back
 * to the terminal.
 */
#include "entry/DesktopLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/DesktopModule.h"
#include "app/ModulePath.h"

namespace mirevo {

std::unique_ptr<FrontEnd> LoadDesktopFrontEnd(int argc, char** argv, std::string& whyNot) {
  const std::string path = ModulePath(kDesktopModuleFile, whyNot);
  if (path.empty()) return nullptr;
  struct stat status {};
  // Checked ahead of loading so that a missing file gets its own message with the path and errno
  // text.
  if (::stat(path.c_str(), &status) != 0) {
    whyNot = "the desktop front end is not installed (" + path + ": " + std::strerror(errno) + ")";
    return nullptr;
  }
  // RTLD_NOW makes an unresolved function fail here, where it can be reported, instead of at its
  // first call.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    whyNot = std::string("the desktop front end cannot be loaded: ") + ::dlerror();
    return nullptr;
  }
  const auto* entry = static_cast<const DesktopModule*>(::dlsym(module, kDesktopModuleSymbol));
  if (entry == nullptr || entry->version == nullptr || entry->start == nullptr) {
    whyNot = "the desktop front end is not a mirevo module (" + path + ")";
    ::dlclose(module);
    return nullptr;
  }
  if (std::strcmp(entry->version, MIREVO_VERSION) != 0) {
    // The text is copied before the module is closed, because the version string lives inside it.
    whyNot = std::string("the desktop front end is version ") + entry->version +
             ", this mirevo is " + MIREVO_VERSION + " (" + path + ")";
    ::dlclose(module);
    return nullptr;
  }
  // Never unloaded: Qt's own exit handlers live in it.
  std::unique_ptr<FrontEnd> frontEnd = entry->start(argc, argv, whyNot);
  return frontEnd;
}

}  // namespace mirevo
