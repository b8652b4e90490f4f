// How a search string matches: the options of a whole run, the same for every pair.
#pragma once

namespace mirevo {

struct MatchOptions {
  // -i: ASCII letters match either case (bytes from 0x80 on match only themselves); the
  // replacement is written as given.
  bool ignoreCase = false;
  // -w: an occurrence counts only where the byte before it and the byte after it, in the input
  // of its pair, is no ASCII letter, digit or '_' (the start and the end of the input count as
  // such bytes), whatever bytes the search string itself begins or ends with. Of the
  // occurrences that qualify, the leftmost ones that do not overlap are replaced.
  bool word = false;
  // --regex: every search string is a pattern, and a replacement may name its groups.
  bool regex = false;
  // -U, with --regex: a match may span line ends; without it each line is matched on its own.
  bool multiline = false;

  // -i or -w, for the literal search strings.
  bool any() const { return ignoreCase || word; }
  bool operator==(const MatchOptions&) const = default;
};

}  // namespace mirevo
