/*
 * Compiles each pair in order purely to see whether the engine takes it. The first RegexError ends
 * the check with a message for the user, while patterns that can match nothing only add to the
 * warnings.
 */
#include "app/RegexCheck.h"

#include "app/Sanitize.h"
#include "core/stream/RegexPattern.h"

namespace mirevo {

std::string RefusedPatterns(const PairList& pairs, const std::vector<PairOrigin>& origins,
                            MatchOptions match, std::vector<PairFileWarning>& warnings) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const PairOrigin origin = i < origins.size() ? origins[i] : PairOrigin{};
    const std::string place =
        !origin.place.empty() ? origin.place
        : origin.file.empty() ? "--pair " + std::to_string(origin.line)
                              : (origin.file == "-" ? std::string("standard input") : origin.file) +
                                    ":" + std::to_string(origin.line);
    try {
      const RegexPattern pattern(pairs.searchStrings[i], pairs.replaceStrings[i],
                                 static_cast<std::uint32_t>(i), match);
      // A pair with no file behind it gets no warning.
      if (pattern.canMatchEmpty() && !origin.file.empty()) {
        warnings.push_back({origin.line,
                            "the pattern '" + pairs.searchStrings[i] +
                                "' can match an empty string; each empty match inserts the "
                                "replacement, once at each place it matches",
                            origin.file});
      }
    } catch (const RegexError& error) {
      std::string message = place;
      message += ": column " + std::to_string(error.column()) + " of the ";
      message += error.inReplacement() ? "replacement '" : "pattern '";
      message += error.inReplacement() ? pairs.replaceStrings[i] : pairs.searchStrings[i];
      message += "': ";
      message += error.what();
      message += "; no file was touched";
      // Patterns after this one are not tried, and warnings already appended stay in the caller's
      // list.
      return SanitizeForDisplay(message);
    }
  }
  return {};
}

}  // namespace mirevo
