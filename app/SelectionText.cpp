/*
 * Builds the messages about which files a run took or passed over, as strings for the caller to
 * print. Names, patterns and reasons go through SanitizeForDisplay, often by way of Quoted, before
 * they join a message. BracePatternHints relies on Alternatives to turn a shell-style pattern into
 * plain ones; the other public functions work independently, and nothing here keeps state between
 * calls.
 */
#include "app/SelectionText.h"

#include "app/Sanitize.h"
#include "core/base/Path.h"

namespace mirevo {

namespace {

std::string Quoted(const std::string& text) { return "'" + SanitizeForDisplay(text) + "'"; }

// The plain patterns a shell would make of the first "{a,b}" or "[ab]" in `pattern`; empty where
// there is none, or where it is more than a list (a range, a negation, nested braces).
std::vector<std::string> Alternatives(const std::string& pattern) {
  std::vector<std::string> alternatives;
  const std::size_t brace = pattern.find('{');
  const std::size_t bracket = pattern.find('[');
  // Whichever of '{' and '[' comes first decides how the pattern is read. For "*.{cpp,h}" brace is
  // 2 and close is 8, so inner is "cpp,h" and the results are "*.cpp" and "*.h".
  if (brace != std::string::npos && (bracket == std::string::npos || brace < bracket)) {
    const std::size_t close = pattern.find('}', brace);
    if (close == std::string::npos) return {};
    const std::string inner = pattern.substr(brace + 1, close - brace - 1);
    if (inner.find('{') != std::string::npos || inner.find(',') == std::string::npos) return {};
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = inner.find(',', start);
      // At the last part comma is npos, and substr cuts the huge length comma - start down to the
      // end of inner.
      alternatives.push_back(pattern.substr(0, brace) + inner.substr(start, comma - start) +
                             pattern.substr(close + 1));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (bracket != std::string::npos) {
    // The search starts two past the '[' because a ']' straight after it belongs to the list
    // instead of ending it: "[]a]" stands for "]" and "a".
    const std::size_t close = pattern.find(']', bracket + 2);
    if (close == std::string::npos) return {};
    const std::string inner = pattern.substr(bracket + 1, close - bracket - 1);
    if (inner.find_first_of("!^-[\\") != std::string::npos) return {};
    for (const char c : inner) {
      alternatives.push_back(pattern.substr(0, bracket) + c + pattern.substr(close + 1));
    }
  }
  return alternatives;
}

}  // namespace

// A list is dealt with first, then several targets, and only a single target is described by its
// pattern, its include patterns and its directory.
std::string NoMatchText(const RunParameters& parameters) {
  if (parameters.listed) {
    return "no file to rewrite among the " + std::to_string(parameters.listedFiles.size()) +
           (parameters.listedFiles.size() == 1 ? " name" : " names") + " listed";
  }
  if (!parameters.moreTargets.empty()) {
    std::string targets = Quoted(parameters.targetArgument);
    for (const RunParameters::Target& target : parameters.moreTargets) {
      targets += ", " + Quoted(target.argument);
    }
    // The 1 added is the first target, which targetArgument holds apart from moreTargets.
    return "no file matches any of the " + std::to_string(parameters.moreTargets.size() + 1) +
           " targets " + targets + (parameters.recurse ? ", nor below them" : "");
  }
  std::string patterns = Quoted(parameters.targetPattern);
  for (const std::string& pattern : parameters.includePatterns) {
    patterns += " or " + Quoted(pattern);
  }
  return "no file matches " + patterns + " in " + SanitizeForDisplay(parameters.targetDir) +
         (parameters.recurse ? " or below" : "");
}

// A pattern with neither character is skipped, so the result can be shorter than `unmatched` and
// its indexes need not correspond.
std::vector<std::string> BracePatternHints(const std::vector<std::string>& unmatched,
                                           const std::string& targetPattern) {
  std::vector<std::string> hints;
  for (const std::string& pattern : unmatched) {
    const std::size_t special = pattern.find_first_of("{[");
    if (special == std::string::npos) continue;
    std::string hint = Quoted(pattern) +
                       " matched no file: a pattern knows only '*' and '?', so '" +
                       pattern[special] + "' is an ordinary character in it; give one pattern each";
    const std::vector<std::string> alternatives = Alternatives(pattern);
    // With no alternatives worked out, or more than 16, the hint gives general advice so that the
    // line stays short.
    if (!alternatives.empty() && alternatives.size() <= 16) {
      // The target's first alternative stays the target's pattern, the rest become --include.
      const bool target = pattern == targetPattern;
      hint += ", for example";
      for (std::size_t i = 0; i < alternatives.size(); ++i) {
        // For the target "*.{cpp,h}" the hint ends: for example '*.cpp' as the target's pattern
        // and --include='*.h'. For a pattern other than the target's, both become --include.
        if (target && i == 0) {
          hint += " " + Quoted(alternatives[i]) + " as the target's pattern and";
        } else {
          hint += " --include=" + Quoted(alternatives[i]);
        }
      }
    } else {
      hint += ", with --include for each";
    }
    hints.push_back(std::move(hint));
  }
  return hints;
}

std::string EmptyTargetsText(const std::vector<std::string>& emptyTargets,
                             std::size_t targetCount) {
  if (emptyTargets.empty()) return {};
  std::string text = "warning: " + std::to_string(emptyTargets.size()) + " of " +
                     std::to_string(targetCount) + " targets matched no file:";
  for (std::size_t i = 0; i < emptyTargets.size(); ++i) {
    text += (i == 0 ? " " : ", ") + Quoted(emptyTargets[i]);
  }
  return text + "\n";
}

std::string BinaryLeftOutText(const std::vector<std::string>& paths, const std::string& workingDir,
                              std::size_t shown) {
  if (paths.empty()) return {};
  std::string text = "left out " + std::to_string(paths.size()) +
                     (paths.size() == 1 ? " binary file: " : " binary files: ");
  for (std::size_t i = 0; i < paths.size() && i < shown; ++i) {
    if (i > 0) text += ", ";
    text += SanitizeForDisplay(DisplayPath(paths[i], workingDir));
  }
  // With 12 paths and `shown` at 10, ten are named and " and 2 more" follows. The comparison also
  // keeps the unsigned subtraction from wrapping.
  if (paths.size() > shown) text += " and " + std::to_string(paths.size() - shown) + " more";
  return text + (paths.size() == 1 ? "; --binary takes it" : "; --binary takes them");
}

// Unlike BinaryLeftOutText, this gives several lines and ends with its own line feed, so the
// caller adds none.
std::string RefusedNamesText(const std::vector<RefusedName>& refused, const std::string& workingDir,
                             std::size_t shown) {
  if (refused.empty()) return {};
  std::string text = "warning: " + std::to_string(refused.size()) +
                     (refused.size() == 1 ? " listed name is" : " listed names are") +
                     " not rewritten:\n";
  for (std::size_t i = 0; i < refused.size() && i < shown; ++i) {
    text += "  " + Quoted(DisplayPath(refused[i].path, workingDir)) + ": " +
            SanitizeForDisplay(refused[i].reason) + "\n";
  }
  if (refused.size() > shown) {
    text += "  and " + std::to_string(refused.size() - shown) + " more\n";
  }
  return text;
}

}  // namespace mirevo
