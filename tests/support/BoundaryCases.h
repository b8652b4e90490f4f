// Rewrite cases laid around the engine's internal sizes: a file of filler bytes whose first
// change is an occurrence placed just before, across or just after one of those sizes, with
// search strings and replacements shorter and longer than the blocks. The whole-program
// differential tests run them through the real rewrite and compare with the plain model.
//
// A new buffer size, block size or shortcut in the stream or the rewrite gets its boundary here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/base/MatchOptions.h"
#include "core/setup/PairFile.h"

namespace mirevo::testing {

// How the pairs and the file around the occurrence are laid out.
enum class CaseShape {
  kAlone,        // one pair, the occurrence the file's only change
  kEarlyChange,  // one pair, and one more occurrence near the start of the file
  kEndsInside,   // the file ends inside the occurrence: nothing to replace there
  kNoChange,     // the pair replaces the search string by itself: the file must stay as it is
  kChainAcross,  // a second pair matches across the end of what the first one wrote
  kChainUndone,  // and a third pair writes back what the second replaced
  kDense,        // occurrences one after another from the start up to the one at the boundary
  kLongChain,    // the pair first in a chain of many that match nothing, each meeting the next
  // After pairs that meet nothing (one of them in the file), so the pair runs in a stage with
  // them, and before a pair that meets it in one way, which must run after it:
  kMixedOverlap,  // the later search string holds the pair's, with the bytes on either side
  kMixedInside,   // the later search string is the pair's replacement
  kMixedJoin,     // the pair's replacement is empty, the later search string the bytes around it
  kMixedWord,     // with -w, the replacement ends in a byte that parts words, and the later
                  // search string begins after it with one
  kMixedCase,     // with -i, the later search string is the pair's in other cases
  kMixedReverse,  // the later replacement is the pair's search string (the pair after one that
                  // meets it, so that only this keeps the later pair after it)
  kMixedAfter,    // the later search string is the pair's replacement and the byte after it
  kMixedAcross,   // the later search string begins with the replacement's last byte
  kMixedPiece,    // the later search string lies inside the replacement, at neither end
  kMixedBefore,   // the later search string ends with the replacement's first byte
  kMixedSplit,    // the file holds the search string split by a byte that a later pair deletes
                  // (after the pair and one that meets it, as in kMixedReverse)
  // With -w, where only the bytes that part words make the pairs meet:
  kMixedWordAhead,      // the replacement begins with a byte that parts words, and the later search
                        // string ends before it with one
  kMixedWordAfterIt,    // kMixedWord the other way round: the pairs whose search string begins with
                        // a byte that parts words come first (one meeting the other), then the pair
  kMixedWordAheadOfIt,  // kMixedWordAhead the same way round
  kLastShape = kMixedWordAheadOfIt,
};

// For the cases with -w: what lies beside the occurrence. Apart, the filler is '.', which parts
// words; otherwise a 'z' just before or just after it joins it to a word.
enum class Beside { kApart, kWordBefore, kWordAfter };

struct BoundaryCase {
  std::size_t boundary;  // the internal size the case is laid around
  std::size_t at;        // where the occurrence starts
  std::size_t size;      // the file's size
  std::size_t searchSize;
  std::size_t replaceSize;
  CaseShape shape;
  // The replacement begins like the search string, so the new content equals the old for a while
  // past the occurrence's start; otherwise it differs from its first byte.
  bool alike = false;
  std::size_t chainPairs = 0;  // kLongChain: how many pairs that match nothing follow the pair
  // With -i the occurrence in the file has every other letter a capital; with -w the filler is
  // '.' and `beside` says what is next to the occurrence.
  MatchOptions match;
  Beside beside = Beside::kApart;
  // The file size from which the case's rewrites stream on helper threads when it runs threaded
  // (every case also runs inline, as every file below the real threshold does).
  std::size_t threadedFrom = 0;
};

// The command-line switches of a case's match options, each followed by a space.
std::string SwitchesOf(const BoundaryCase& c);

// The file's content and the pairs of a case. Search strings are lower-case letters, replacements
// upper-case letters and '#', the filler 'q': all of them can be written in a pair file as they
// are.
std::string ContentOf(const BoundaryCase& c);
PairList PairsOf(const BoundaryCase& c);
std::string Describe(const BoundaryCase& c);

// The internal sizes, each with the smallest file size that takes the stream's mode the cases at
// it are meant for (0: just past the occurrence).
struct Boundary {
  std::size_t offset;
  std::size_t minimumFileSize;
  const char* what;
  std::size_t chainPairs = 0;    // its cases run through a chain of this many pairs
  std::size_t threadedFrom = 0;  // see BoundaryCase
};
const std::vector<Boundary>& Boundaries();

// Every case laid around `boundary`: each search size at each offset from `boundary - size` to
// `boundary + 1` with each replacement size, in every shape; then, with -i, -w and both, the
// occurrence ending just before the boundary or beginning at it (or straddling it), so that the
// byte beside it lies in the other block. `lean` keeps fewer offsets and sizes, for boundaries
// whose files are large.
std::vector<BoundaryCase> CasesAround(const Boundary& boundary, bool lean);

// A random case around a random boundary, for the seeded sweep.
BoundaryCase RandomCase(std::mt19937_64& random);

}  // namespace mirevo::testing
