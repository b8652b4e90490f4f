/*
 * Recognises a command line whose second argument may be a pair file and words the refusal,
 * quoting both arguments so that the lines shown can be typed back.
 */
#include "app/PairTwoReadings.h"

#include "app/PairFileOpen.h"
#include "app/Sanitize.h"

namespace mirevo {

namespace {

// The word as a shell would take it back, for a command line shown in a message.
std::string ShellWord(const std::string& word) {
  // Only words made wholly of these characters go unquoted; an empty word becomes '' so that it
  // still counts as an argument.
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-+.,/:@%=") == std::string::npos) {
    return SanitizeForDisplay(word);
  }
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // reopens them: it's becomes 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return SanitizeForDisplay(quoted + "'");
}

}  // namespace

// A name without a wildcard counts even when no such file exists.
bool CouldBeThePairFile(const std::string& argument) {
  return argument.find_first_of("*?") == std::string::npos || FileExists(argument);
}

std::string TwoReadingsMessage(const RunParameters& parameters) {
  const std::string first = ShellWord(parameters.targetArgument);
  // `moreTargets` must not be empty here.
  const std::string second = ShellWord(parameters.moreTargets.front().argument);
  return "with --pair, " + first + " " + second +
         " can be read two ways, so nothing was done; say which:\n"
         "  a target and its pair file (as it used to be read):  mirevo --pair ... -f " +
         second + " " + first +
         "\n"
         "  two targets, without a pair file:                    mirevo --pair ... -f "
         "/dev/null " +
         first + " " + second;
}

}  // namespace mirevo
