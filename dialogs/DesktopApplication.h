// Qt started on the platforms the display check found usable, holding the arguments that Qt keeps
// referring to for as long as it runs.
#pragma once

#include <QApplication>
#include <string>
#include <vector>

namespace mirevo {

namespace detail {

// The program's arguments with "-platform PLATFORMS" after its name.
struct QtArguments {
  QtArguments(int argc, char** argv, const std::string& platforms);

  std::vector<std::string> strings;
  std::vector<char*> pointers;
  int count = 0;
};

}  // namespace detail

// The arguments come first, so they are made before Qt reads them and outlive it.
class DesktopApplication : private detail::QtArguments, public QApplication {
 public:
  // `platforms` in QT_QPA_PLATFORM's form ("wayland;xcb"), handed to Qt as its -platform option,
  // which takes precedence over the variable: the environment stays as the user set it.
  DesktopApplication(int argc, char** argv, const std::string& platforms);
};

}  // namespace mirevo
