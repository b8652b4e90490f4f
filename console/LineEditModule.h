// The prompts' line editing is a module of its own, loaded at the first prompt that edits, so
// that a run without prompts does not load the line-editing library and what it pulls in. The
// module exports one LineEditModule record under kLineEditModuleSymbol.
#pragma once

#include <cstdio>

namespace mirevo {

inline constexpr char kLineEditModuleFile[] = "mirevo-lineedit.so";
inline constexpr char kLineEditModuleSymbol[] = "mirevo_line_edit_module";

struct LineEditModule {
  const char* version;  // the program version the module was built with
  // Reads one line after `prompt` from `in`, drawing on `out`, with editing, this session's
  // history and file-name completion; the line is kept in the history. nullptr at the end of
  // input; otherwise a line to give back with `release`.
  char* (*readLine)(std::FILE* in, std::FILE* out, const char* prompt);
  void (*release)(char* line);
};

// The module of this program, loaded at the first call; nullptr where it is missing or cannot be
// loaded (the prompts then read plain lines).
const LineEditModule* LoadLineEditModule();

}  // namespace mirevo
