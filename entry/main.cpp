// mirevo: replaces strings in text files in bulk. Picks the front end and hands the command line
// to the start-up flow.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/ReplaceApp.h"
#include "console/ConsoleFrontEnd.h"
#include "core/CommandLine.h"
#ifdef MIREVO_DESKTOP
#include "dialogs/DesktopFrontEnd.h"
#endif

int main(int argc, char** argv) {
  // A file-size limit must end in a clean "File too large" error, not a kill.
  ::signal(SIGXFSZ, SIG_IGN);

  std::vector<std::string> arguments;
  [[maybe_unused]] bool console = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help") {
      mirevo::ConsoleFrontEnd().ShowUsage();
      return 0;
    }
    if (argument == "--version") {
      std::printf("mirevo %s\n", MIREVO_VERSION);
      return 0;
    }
    if (argument == "--console") {
      console = true;
    } else {
      arguments.push_back(argument);
    }
  }

  std::unique_ptr<mirevo::FrontEnd> frontEnd;
#ifdef MIREVO_DESKTOP
  if (!console) {
    // Qt sees only the program name: our own switches are not its options.
    int qtArgc = 1;
    frontEnd = mirevo::MakeDesktopFrontEnd(qtArgc, argv);
  }
#endif
  if (!frontEnd) frontEnd = std::make_unique<mirevo::ConsoleFrontEnd>();
  mirevo::CReplaceApp app(*frontEnd);
  return static_cast<int>(app.InitInstance(mirevo::JoinArguments(arguments)));
}
