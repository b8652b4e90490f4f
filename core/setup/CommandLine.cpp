#include "core/setup/CommandLine.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "core/base/FileError.h"

namespace mirevo {

// A quote counts only as a token's first character: `"a b" c` gives `a b` and leaves ` c`, while
// `a"b c` gives `a"b`. An unclosed quote takes the rest of the line. `""` gives an empty token and
// still returns true, so the end must be told from the result, not from the token. Tabs do not
// separate.
bool NextToken(std::string& remaining, std::string& token) {
  token.clear();
  const std::size_t start = remaining.find_first_not_of(' ');
  if (start == std::string::npos) {
    remaining.clear();
    return false;
  }
  std::size_t begin = start;
  char delimiter = ' ';
  if (remaining[begin] == '"') {
    delimiter = '"';
    ++begin;
  }
  const std::size_t end = remaining.find(delimiter, begin);
  if (end == std::string::npos) {
    token.assign(remaining, begin, std::string::npos);
    remaining.clear();
  } else {
    token.assign(remaining, begin, end - begin);
    remaining.erase(0, end + 1);  // the token and its one delimiter, nothing else
  }
  return true;
}

namespace {

struct LongOption {
  // Written without the leading dashes, as the parser looks it up.
  std::string_view name;
  bool takesValue;
};

constexpr LongOption kLongOptions[] = {
    {"help", false},
    {"version", false},
    {"console", false},
    {"desktop", false},
    {"dry-run", false},
    {"diff", false},
    {"json", false},
    {"backup", true},
    {"undo", true},
    {"color", true},
    {"jobs", true},
    {"strict", false},
    {"include", true},
    {"exclude", true},
    {"files-from", true},
    {"null", false},
    {"pairs", true},
    {"yes", false},
    {"binary", false},
    // Left for ScanCommandLine, which takes them with -i and -w; here only their "=" is refused.
    {"ignore-case", false},
    {"word", false},
    {"regex", false},
    {"multiline", false},
};

// A pattern of --include or --exclude: matched against one name, so it cannot hold a "/".
std::string AddPattern(std::vector<std::string>& patterns, std::string_view option,
                       const std::string& value) {
  if (value.empty()) return "option '--" + std::string(option) + "' needs a file-name pattern";
  if (value.find('/') != std::string::npos) {
    return "option '--" + std::string(option) + "' takes a file-name pattern, matched against " +
           "names alone, not '" + value + "': leave out the directories";
  }
  patterns.push_back(value);
  return {};
}

// A pair file of -f or --pairs, read in the order given.
std::string AddPairFile(ProgramOptions& options, const std::string& value) {
  if (value.empty()) return "option '--pairs' needs a pair file ('-' for standard input)";
  options.pairFiles.push_back(value);
  return {};
}

// A count of jobs: a whole number from 1 on.
std::string ApplyJobs(ProgramOptions& options, const std::string& value) {
  // 0 doubles as the mark of a refused value, which covers an empty string, a plain "0" and any
  // non-digit alike.
  std::size_t jobs = 0;
  for (const char c : value) {
    // The bound is tested before the next digit is added, so the product cannot overflow: 100000
    // may still grow to 1000009, but a further digit after 100001 is refused.
    if (c < '0' || c > '9' || jobs > 100000) {
      jobs = 0;
      break;
    }
    jobs = jobs * 10 + static_cast<std::size_t>(c - '0');
  }
  if (jobs == 0) return "option '--jobs' takes a number of files from 1 on, not '" + value + "'";
  options.jobs = jobs;
  return {};
}

// Applies one recognised option; returns an error text or an empty string.
std::string ApplyOption(ProgramOptions& options, std::string_view name, const std::string& value) {
  if (name == "help") {
    options.help = true;
  } else if (name == "version") {
    options.version = true;
  } else if (name == "console") {
    options.frontEnd = FrontEndChoice::kConsole;
  } else if (name == "desktop") {
    options.frontEnd = FrontEndChoice::kDesktop;
  } else if (name == "dry-run") {
    options.dryRun = true;
  } else if (name == "diff") {
    options.diff = true;
  } else if (name == "json") {
    options.json = true;
  } else if (name == "strict") {
    options.strict = true;
  } else if (name == "backup" || name == "undo") {
    if (value.empty()) return "option '--" + std::string(name) + "' needs a directory";
    (name == "backup" ? options.backupDir : options.undoDir) = value;
  } else if (name == "jobs") {
    return ApplyJobs(options, value);
  } else if (name == "include") {
    return AddPattern(options.includes, name, value);
  } else if (name == "exclude") {
    return AddPattern(options.excludes, name, value);
  } else if (name == "files-from") {
    if (value.empty()) return "option '--files-from' needs a file ('-' for standard input)";
    options.filesFrom = value;
  } else if (name == "null") {
    options.nullSeparated = true;
  } else if (name == "pairs") {
    return AddPairFile(options, value);
  } else if (name == "yes") {
    options.yes = true;
  } else if (name == "binary") {
    options.binary = true;
  } else if (name == "color") {
    if (value == "auto") {
      options.color = ColorChoice::kAuto;
    } else if (value == "always") {
      options.color = ColorChoice::kAlways;
    } else if (value == "never") {
      options.color = ColorChoice::kNever;
    } else {
      return "option '--color' takes auto, always or never, not '" + value + "'";
    }
  }
  return {};
}

// The one-letter options of `argv[i]`, as getopt takes them: switches may be bundled ("-rw"), and
// a letter that takes a value takes the rest of the argument or, where nothing is left, the next
// one ("-j4", "-j 4", "-fpairs.txt"). The switches that ScanCommandLine takes are handed on one an
// argument. A "0" in a bundle sets `nulInBundle`. Returns an error text or an empty string.
std::string TakeShortOptions(ProgramOptions& options, const std::vector<std::string>& argv,
                             std::size_t& i, bool& nulInBundle) {
  const std::string& argument = argv[i];
  for (std::size_t at = 1; at < argument.size(); ++at) {
    const char letter = argument[at];
    switch (letter) {
      case 'r':
      case 'R':
      case 'i':
      case 'w':
      case 'E':
      case 'U':
      case '?':
        options.arguments.push_back({'-', letter});
        break;
      case '0':
        nulInBundle = true;
        break;
      case 'j':
      case 'f': {
        std::string value;
        if (at + 1 < argument.size()) {
          value = argument.substr(at + 1);
        } else if (i + 1 < argv.size()) {
          value = argv[++i];
        } else {
          return letter == 'j' ? "option '-j' needs a number of files"
                               : "option '-f' needs a pair file ('-' for standard input)";
        }
        return letter == 'j' ? ApplyJobs(options, value) : AddPairFile(options, value);
      }
      default: {
        const bool printable = letter > ' ' && letter < 127;
        std::string error = "unknown option";
        if (printable) error += std::string(" '-") + letter + "'";
        // Most often a file name that begins with a dash.
        if (argument.size() > 2 || !printable) {
          error += " in '" + argument + "'; a name that begins with '-' goes after '--'";
        }
        return error;
      }
    }
  }
  return {};
}

}  // namespace

ProgramOptions ParseProgramOptions(const std::vector<std::string>& argv) {
  ProgramOptions options;
  // Where a "-0" was left among the arguments: taken out again once --files-from is known.
  std::vector<std::size_t> nulSwitches;
  bool nulInBundle = false;  // a "0" among other letters: the option, whatever else is given
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    if (argument == "--") {
      options.arguments.insert(options.arguments.end(), argv.begin() + static_cast<long>(i),
                               argv.end());
      break;
    }
    if (argument == "--pair" || argument.starts_with("--pair=")) {
      std::string error;
      if (argument != "--pair") {
        error =
            "option '--pair' takes no '=': give the search string and the replacement as "
            "the next two arguments";
      } else if (i + 2 >= argv.size()) {
        error = "option '--pair' needs two arguments, the search string and the replacement";
        i = argv.size();
      } else if (argv[i + 1].empty()) {
        error = "option '--pair' needs a search string that is not empty";
        i += 2;
      } else {
        options.pairs.Add(argv[i + 1], argv[i + 2]);
        i += 2;
      }
      if (!error.empty() && options.error.empty()) options.error = std::move(error);
      continue;
    }
    // A "-0" of its own is a name where no --files-from is given, as it always was; "-" alone is
    // standard input.
    if (argument.size() >= 2 && argument[0] == '-' && argument[1] != '-' && argument != "-0") {
      std::string error = TakeShortOptions(options, argv, i, nulInBundle);
      if (!error.empty() && options.error.empty()) options.error = std::move(error);
      continue;
    }
    if (argument.size() < 3 || argument.compare(0, 2, "--") != 0 || argument == "--ignore-case" ||
        argument == "--word" || argument == "--regex" || argument == "--multiline") {
      // Only an argument of its own: a "-0" that --pair or an option took is theirs.
      if (argument == "-0") nulSwitches.push_back(options.arguments.size());
      options.arguments.push_back(argument);
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = std::string_view(argument).substr(2, equals - 2);
    const LongOption* option = nullptr;
    for (const LongOption& known : kLongOptions) {
      if (known.name == name) option = &known;
    }
    std::string error;
    if (option == nullptr) {
      error = "unknown option '" + std::string(argument, 0, equals) + "'";
    } else if (!option->takesValue) {
      if (equals != std::string::npos) {
        error = "option '--" + std::string(name) + "' takes no value";
      } else {
        error = ApplyOption(options, name, {});
      }
    } else if (equals != std::string::npos) {
      error = ApplyOption(options, name, argument.substr(equals + 1));
    } else if (i + 1 < argv.size()) {
      error = ApplyOption(options, name, argv[++i]);
    } else {
      error = "option '--" + std::string(name) + "' needs a value";
    }
    if (!error.empty() && options.error.empty()) options.error = std::move(error);
  }
  if (!options.filesFrom.empty()) {
    for (auto at = nulSwitches.rbegin(); at != nulSwitches.rend(); ++at) {
      options.arguments.erase(options.arguments.begin() + static_cast<long>(*at));
    }
    if (!nulSwitches.empty() || nulInBundle) options.nullSeparated = true;
  } else if (nulInBundle && options.error.empty()) {
    options.error = "option '-0' goes with --files-from: it says how the list is separated";
  } else if (options.nullSeparated && options.error.empty()) {
    options.error = "option '--null' goes with --files-from: it says how the list is separated";
  }
  return options;
}

RunParameters ScanCommandLine(const std::vector<std::string>& arguments,
                              const std::function<void()>& showUsage, Positionals positionals) {
  RunParameters parameters;
  int taken = 0;
  bool optionsEnded = false;
  for (const std::string& token : arguments) {
    if (!optionsEnded) {
      if (token == "--") {
        optionsEnded = true;
        continue;
      }
      if (token == "-r" || token == "-R") {
        parameters.recurse = true;
        continue;
      }
      if (token == "-i" || token == "--ignore-case") {
        parameters.match.ignoreCase = true;
        continue;
      }
      if (token == "-w" || token == "--word") {
        parameters.match.word = true;
        continue;
      }
      if (token == "-E" || token == "--regex") {
        parameters.match.regex = true;
        continue;
      }
      if (token == "-U" || token == "--multiline") {
        parameters.match.multiline = true;
        continue;
      }
      if (token == "-?") {
        if (showUsage) showUsage();
        continue;
      }
      if (token.compare(0, 2, "/?") == 0 && showUsage) showUsage();
    }
    if (taken == 0) {
      parameters.targetPattern = token;
      parameters.targetArgument = token;
    } else if (positionals == Positionals::kTargets) {
      parameters.moreTargets.push_back({{}, token, token});
    } else if (taken == 1) {
      parameters.pairFile = token;
    } else {
      ++parameters.surplusArguments;
    }
    ++taken;
  }
  SplitTargetPath(parameters.targetPattern, parameters.targetDir);
  for (RunParameters::Target& target : parameters.moreTargets) {
    SplitTargetPath(target.pattern, target.dir);
  }
  return parameters;
}

void SplitTargetPath(std::string& target, std::string& directory, const std::string& currentDir) {
  if (target.empty()) return;

  // The steps of the absolute path, "." and empty steps left out and ".." applied as it comes.
  // `currentDir` is taken as absolute whatever its first byte.
  std::vector<std::string_view> steps;
  auto addSteps = [&steps](std::string_view path) {
    std::size_t position = 0;
    // A trailing "/" leads to one more round with an empty step, which is dropped.
    while (position <= path.size()) {
      std::size_t next = path.find('/', position);
      if (next == std::string_view::npos) next = path.size();
      const std::string_view step = path.substr(position, next - position);
      if (step == "..") {
        if (!steps.empty()) steps.pop_back();  // at the root ".." stays at the root
      } else if (!step.empty() && step != ".") {
        steps.push_back(step);
      }
      position = next + 1;
    }
  };
  if (target.front() != '/') addSteps(currentDir);
  addSteps(target);

  std::string newDirectory = "/";
  std::string pattern;
  if (!steps.empty()) {
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      if (i > 0) newDirectory += '/';
      newDirectory += steps[i];
    }
    pattern = steps.back();
  }
  // `steps` may point into `target`: it is overwritten only after the last use.
  directory = std::move(newDirectory);
  target = std::move(pattern);
}

void SplitTargetPath(std::string& target, std::string& directory) {
  // An empty target leaves both strings as they are, and front() below needs at least one
  // character.
  if (target.empty()) return;
  // An absolute target does not need the current directory, so it cannot fail for want of it.
  const std::string currentDir = target.front() == '/' ? std::string("/") : CurrentDirectory();
  SplitTargetPath(target, directory, currentDir);
}

}  // namespace mirevo
