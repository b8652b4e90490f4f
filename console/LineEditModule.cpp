// The line-editing module: the only code that links the line-editing library.
#include "console/LineEditModule.h"

#include <cstdlib>
// After the C headers: it uses FILE without including stdio.h.
#include <editline/readline.h>

namespace {

char* ReadLine(std::FILE* in, std::FILE* out, const char* prompt) {
  rl_instream = in;
  rl_outstream = out;
  // A completed name is the whole answer: no space after it.
  rl_completion_append_character = '\0';
  char* line = readline(prompt);
  if (line != nullptr && line[0] != '\0') add_history(line);
  return line;
}

void Release(char* line) { std::free(line); }

}  // namespace

extern "C" __attribute__((visibility("default")))
const mirevo::LineEditModule mirevo_line_edit_module{MIREVO_VERSION, ReadLine, Release};
