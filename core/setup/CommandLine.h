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
  // -f FILE, --pairs=FILE: the pair files, in the order given; with any, every positional
  // argument is a target.
  std::vector<std::string> pairFiles;
  bool yes = false;     // --yes: a run whose pair file gave warnings goes on without a question
  bool binary = false;  // --binary: files that look binary are rewritten like any other
  // Every other token, one per argument, as given. A "--" that ended the options stays in, so
  // that the switch scan ends there as well.
  std::vector<std::string> arguments;
  std::string error;  // non-empty: the arguments are unusable (unknown option...), exit 2
};

// Takes the options out of `argv` (without the program name), anywhere on the line; "--" ends
// them. Long ones as "--opt VALUE" or "--opt=VALUE"; "--pair" takes the next two arguments,
// whatever they hold, and has no "=" form; an unknown "--name" is an error. One-letter ones after
// one dash as getopt takes them: bundled switches ("-rw"), a value glued on or in the next
// argument ("-j4", "-f FILE"); an unknown letter is an error that names it ("unknown option
// '-x'"). "-0" alone is the option where --files-from is given and a name otherwise, as it always
// was; "-" alone is a name. The switches -r, -R, -i, -w, -E, -U and -? are handed on one an
// argument, with "--ignore-case", "--word", "--regex", "--multiline" and the names, for
// ScanCommandLine.
ProgramOptions ParseProgramOptions(const std::vector<std::string>& argv);

// How ScanCommandLine reads the positional arguments.
enum class Positionals {
  kTargetAndPairFile,  // the first is the target, the second the pair file, the rest surplus
  kTargets,            // every one is a target: the pairs come from -f or --pair
};

// Scans the arguments, as ParseProgramOptions leaves them, into run parameters, each argument one
// token exactly as given: "-r" and "-R" set recursion, "-i" and "--ignore-case" the case-blind
// match, "-w" and "--word" the match of whole words only, "-E" and "--regex" patterns, "-U" and
// "--multiline" their match across line ends, "-?" and any argument that begins with
// "/?" call `showUsage` (the latter is a positional as well). With kTargetAndPairFile the first
// positional is the target, the second the pair file, and later ones are counted in
// `surplusArguments`; with kTargets the first is the target and the others go to `moreTargets`,
// in order. After a "--" every argument is positional. Every target goes through SplitTargetPath.
RunParameters ScanCommandLine(const std::vector<std::string>& arguments,
                              const std::function<void()>& showUsage,
                              Positionals positionals = Positionals::kTargetAndPairFile);

// When `target` is not empty: resolves it lexically against `currentDir` (no disk access) and
// splits it at the last "/": `directory` gets the part before (the root is "/"), `target` the
// last component. An empty `target` leaves both untouched.
void SplitTargetPath(std::string& target, std::string& directory, const std::string& currentDir);

// The same against the process's current directory. Throws FileError if it cannot be read.
void SplitTargetPath(std::string& target, std::string& directory);

}  // namespace mirevo
