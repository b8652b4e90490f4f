// Run setup from the command line: the token scanner shared with the pair-file reader, the scan of
// switches and positional arguments, and the lexical resolution of the target into a directory
// and a pattern. Nothing here reports an error; the start-up flow decides what is usable.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Path.h"
#include "core/base/RunParameters.h"
#include "core/setup/PairFile.h"

namespace mirevo {

// Takes the next token from the front of `remaining` and shortens it in place. Only the space
// separates tokens; a token that begins with a double quote runs to the next double quote (or the
// end) and loses both quotes. Returns false, with both strings empty, when only spaces were left.
bool NextToken(std::string& remaining, std::string& token);

enum class FrontEndChoice { kAuto, kConsole, kDesktop };
enum class ColorChoice { kAuto, kAlways, kNever };

// The program's long options, taken out of the argument list; everything else stays for
// ScanCommandLine.
struct ProgramOptions {
  bool help = false, version = false;
  FrontEndChoice frontEnd = FrontEndChoice::kAuto;  // --console, --desktop
  bool dryRun = false, diff = false, json = false;  // --dry-run, --diff, --json
  std::string backupDir, undoDir;                   // --backup=DIR, --undo=DIR (empty: not given)
  ColorChoice color = ColorChoice::kAuto;           // --color=auto|always|never
  // -j N, --jobs=N: files in flight at once; 0 (the default): one per core the process may use.
  std::size_t jobs = 0;
  // --pair SEARCH REPLACEMENT, each string exactly as given, in the order given.
  PairList pairs;
  bool strict = false;  // --strict: a pair file that gives a warning is refused
  // --include=PATTERN, --exclude=PATTERN, each a bare name pattern, in the order given.
  std::vector<std::string> includes, excludes;
  std::string filesFrom;       // --files-from=FILE ("-": standard input); empty: not given
  bool nullSeparated = false;  // -0, --null: the list's names end in NUL bytes, not line feeds
  // Every other token, one per argument, as given. A "--" that ended the options stays in, so
  // that the switch scan ends there as well.
  std::vector<std::string> arguments;
  std::string error;  // non-empty: the arguments are unusable (unknown option...), exit 2
};

// Takes the long options out of `argv` (without the program name): anywhere on the line, as
// "--opt VALUE" or "--opt=VALUE"; "--" ends them. "--pair" takes the next two arguments, whatever
// they hold, and has no "=" form. An unknown "--name" is an error. Of the
// single-dash tokens only "-j N" and "-jN" are taken, and "-0" where --files-from is given (a
// name otherwise, as it always was); the rest, and "--ignore-case" and "--word", are left for
// ScanCommandLine.
ProgramOptions ParseProgramOptions(const std::vector<std::string>& argv);

// Scans the arguments into run parameters, each argument one token exactly as given: "-r" and
// "-R" set recursion, "-i" and "--ignore-case" the case-blind match, "-w" and "--word" the match
// of whole words only, "-?" and any argument that begins with "/?" call `showUsage` (the latter is
// a positional as well), the first positional is the target, the second the pair file, and later
// ones are counted in `surplusArguments`. After a "--" every argument is positional. Ends with
// SplitTargetPath.
RunParameters ScanCommandLine(const std::vector<std::string>& arguments,
                              const std::function<void()>& showUsage);

// When `target` is not empty: resolves it lexically against `currentDir` (no disk access) and
// splits it at the last "/": `directory` gets the part before (the root is "/"), `target` the
// last component. An empty `target` leaves both untouched.
void SplitTargetPath(std::string& target, std::string& directory, const std::string& currentDir);

// The same against the process's current directory. Throws FileError if it cannot be read.
void SplitTargetPath(std::string& target, std::string& directory);

}  // namespace mirevo
