/*
 * Turns a command line into run parameters and does the path arithmetic around them.
 * ScanCommandLine takes tokens off the front of one string with NextToken, then passes the first
 * positional to SplitTargetPath, which leaves an absolute directory and a last component.
 * JoinArguments builds such a string from separate arguments, quoting where NextToken would
 * otherwise split or lose one.
 */
#include "core/CommandLine.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "core/FileError.h"

namespace mirevo {

// A quote counts only at the start of a token: `"a b" c` gives `a b`, then `c`, while `x"a b"`
// splits at the space. `""` gives an empty token and still returns true; an unclosed quote takes
// the rest of the line.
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

std::string JoinArguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    const std::string& argument = arguments[i];
    // An empty argument needs quotes too, or it would vanish among the spaces and the next one
    // would take its position.
    if (argument.empty() || argument.find(' ') != std::string::npos) {
      line += '"';
      line += argument;
      line += '"';
    } else {
      line += argument;
    }
  }
  return line;
}

RunParameters ScanCommandLine(std::string commandLine, const std::function<void()>& showUsage) {
  RunParameters parameters;
  std::string& remaining = commandLine;
  int positionals = 0;
  std::string token;
  while (!remaining.empty()) {
    // Looked for in the raw text before the token is taken, so any token beginning this way
    // counts. If the callback returns, the scan goes on with that same text.
    if (remaining.compare(0, 2, "/?") == 0 && showUsage) showUsage();
    if (!NextToken(remaining, token)) break;
    if (token == "-r" || token == "-R") {
      parameters.recurse = true;
    } else if (token == "-?") {
      if (showUsage) showUsage();
    } else if (positionals == 0) {
      parameters.targetPattern = std::move(token);
      ++positionals;
    } else if (positionals == 1) {
      parameters.pairFile = std::move(token);
      ++positionals;
    } else {
      ++parameters.surplusArguments;
    }
  }
  // For a relative target this asks for the current directory, so the scan can throw FileError.
  SplitTargetPath(parameters.targetPattern, parameters.targetDir);
  return parameters;
}

void SplitTargetPath(std::string& target, std::string& directory, const std::string& currentDir) {
  if (target.empty()) return;

  // The steps of the absolute path, "." and empty steps left out and ".." applied as it comes.
  // `currentDir` is taken as absolute whatever its first byte.
  std::vector<std::string_view> steps;
  auto addSteps = [&steps](std::string_view path) {
    std::size_t position = 0;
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
  if (target.empty()) return;
  // An absolute target does not need the current directory, so it cannot fail for want of it.
  const std::string currentDir = target.front() == '/' ? std::string("/") : CurrentDirectory();
  SplitTargetPath(target, directory, currentDir);
}

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    // ERANGE means the buffer is too small, so it doubles and tries again; any other error is
    // thrown.
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) throw FileError::FromErrno(FileOperation::kCurrentDir, {}, errno);
    buffer.resize(buffer.size() * 2);
  }
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// "/x" gives "/" and "x", a bare "x" gives "." and "x". The name runs to the end of `path`, which
// lets ReplaceInFile use its data() as a C string.
PathParts SplitLastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

}  // namespace mirevo
