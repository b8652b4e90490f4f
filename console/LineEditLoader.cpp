/*
 * Opens the line-editing module at run time and hands out its record only once that passes the
 * checks.
 */
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "app/ModulePath.h"
#include "console/LineEditModule.h"

namespace mirevo {

namespace {

const LineEditModule* Load() {
  std::string whyNot;
  const std::string path = ModulePath(kLineEditModuleFile, whyNot);
  if (path.empty()) return nullptr;
  // RTLD_NOW makes an unresolved function fail here, not in the middle of a prompt.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  const auto* entry = static_cast<const LineEditModule*>(::dlsym(module, kLineEditModuleSymbol));
  // The version is tested before the function pointers because another build's record may be laid
  // out differently.
  if (entry == nullptr || entry->version == nullptr ||
      std::strcmp(entry->version, MIREVO_VERSION) != 0 || entry->readLine == nullptr ||
      entry->release == nullptr) {
    ::dlclose(module);
    return nullptr;
  }
  return entry;  // never unloaded: the history lives in it
}

}  // namespace

const LineEditModule* LoadLineEditModule() {
  // A failed load is kept too, so nullptr is never retried.
  static const LineEditModule* const module = Load();
  return module;
}

}  // namespace mirevo
