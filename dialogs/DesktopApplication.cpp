/*
 * Splices the platform option into a copy of the program's arguments, whose count QApplication
 * then takes by reference.
 */
#include "dialogs/DesktopApplication.h"

namespace mirevo {

namespace detail {

QtArguments::QtArguments(int argc, char** argv, const std::string& platforms) {
  strings.assign(argv, argv + argc);
  strings.insert(strings.begin() + (argc > 0 ? 1 : 0), {"-platform", platforms});
  // Pointers are taken only once the list is complete, since an insertion can move the strings.
  for (std::string& argument : strings) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  // Leaves out the closing null, as argc does.
  count = static_cast<int>(strings.size());
}

}  // namespace detail

DesktopApplication::DesktopApplication(int argc, char** argv, const std::string& platforms)
    : QtArguments(argc, argv, platforms), QApplication(count, pointers.data()) {}

}  // namespace mirevo
