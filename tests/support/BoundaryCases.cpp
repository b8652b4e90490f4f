/*
 * Builds test cases that put one occurrence of a search string at or near a chosen byte offset,
 * and turns each case into file content, a list of pairs and a readable label. Boundaries gives
 * the offsets; CasesAround enumerates cases for one of them and RandomCase draws a single case.
 * Both produce a BoundaryCase that holds sizes, positions and a shape but no text. ContentOf and
 * PairsOf derive the text from it separately, and agree because both start from SearchOf. Some
 * shapes need a minimum position or length, so a new shape may need a guard both in CasesAround's
 * add and in RandomCase.
 */
#include "tests/support/BoundaryCases.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace mirevo::testing {

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
// Several shapes read or overwrite the two bytes after the occurrence, such as "+Z", or the 'V'
// one byte further on, so the filler must not shrink below two bytes.
constexpr std::size_t kTail = 4;  // filler after the occurrence

// The bytes run from 'a' to 'p' and repeat every 16. That leaves 'q', 'z' and the capitals from
// 'Q' on free for filler, neighbours and the other pairs, even after a letter is raised to upper
// case by subtracting 32.
std::string SearchOf(std::size_t size) {
  std::string search(size, 'a');
  for (std::size_t i = 0; i < size; ++i) search[i] = static_cast<char>('a' + i % 16);
  return search;
}

// The shapes that show something only with -w.
bool IsWordOnly(CaseShape shape) { return shape >= CaseShape::kMixedWordAhead; }

// Where the replacement begins with a byte that parts words.
bool BeginsApart(CaseShape shape) {
  return shape == CaseShape::kMixedWordAhead || shape == CaseShape::kMixedWordAheadOfIt;
}

// The replacement starts as the search string cut or padded with '#' to replaceSize. For sizes 8
// and 11 it is "ABCDEFGH###", or "abcdefgh###" when alike; for 8 and 8 an alike one is "abcdefgH".
// kNoChange ignores replaceSize and gives the search string back.
std::string ReplacementOf(const BoundaryCase& c) {
  std::string search = SearchOf(c.searchSize);
  if (c.shape == CaseShape::kNoChange) return search;
  std::string replace = search.substr(0, c.replaceSize);
  replace.resize(c.replaceSize, '#');
  if (c.alike) {
    // Only the last byte of an equal-sized one differs.
    if (c.replaceSize == c.searchSize) replace.back() = static_cast<char>(replace.back() - 32);
  } else {
    // Upper case makes each byte that overlaps the search string differ from it, so a comparison
    // with the old content fails at the first byte instead of late.
    for (std::size_t i = 0; i < std::min(c.replaceSize, c.searchSize); ++i) {
      replace[i] = static_cast<char>(replace[i] - 32);
    }
  }
  // This comes after the change of case, so that the '#' stays whichever branch ran.
  if (BeginsApart(c.shape) && !replace.empty()) replace[0] = '#';
  return replace;
}

// Shapes are grouped by their order in the enum: those from kMixedOverlap on get the eight extra
// pairs, and those from kMixedWordAhead on run only with -w. Where a new shape is inserted
// therefore decides how it is treated here and in the loops over shapes.
bool IsMixed(CaseShape shape) { return shape >= CaseShape::kMixedOverlap; }

// The second pair's search string: the last byte the first pair wrote and the filler after it.
std::string AcrossOf(const BoundaryCase& c) { return ReplacementOf(c).back() + std::string("qq"); }

}  // namespace

std::string SwitchesOf(const BoundaryCase& c) {
  return std::string(c.match.ignoreCase ? "-i " : "") + (c.match.word ? "-w " : "");
}

// The result is c.size bytes long for the cases built below, because the edits overwrite bytes in
// place or drop one for one added. Later edits may overwrite earlier ones, so their order counts.
// With -w the filler is '.', since a 'q' touching the occurrence would make it part of a longer
// word.
std::string ContentOf(const BoundaryCase& c) {
  std::string content(c.size, c.match.word ? '.' : 'q');
  std::string search = SearchOf(c.searchSize);
  // Every second letter is raised, giving "AbCdEfGh" for 8 bytes, while PairsOf keeps the
  // lower-case search string. From this the occurrence is found only if case is really ignored.
  if (c.match.ignoreCase) {
    for (std::size_t i = 0; i < search.size(); i += 2)
      search[i] = static_cast<char>(search[i] - 32);
  }
  // The length is cut to what is left of the file, so that a kEndsInside case holds just the
  // beginning of the search string and the file does not grow. It needs c.at to be no greater than
  // c.size.
  content.replace(c.at, std::min(search.size(), c.size - c.at), search, 0,
                  std::min(search.size(), c.size - c.at));
  // The copy fills bytes 1 to m, so the main occurrence must begin at m + 2 or later to keep a
  // filler byte between them; both makers of cases see to that.
  if (c.shape == CaseShape::kEarlyChange) content.replace(1, search.size(), search);
  if (c.shape == CaseShape::kDense) {
    // Copies are one filler byte apart and stop short of the main occurrence. With 8 bytes and
    // c.at 40 they begin at 0, 9 and 18; one at 27 would fail the test, as 27 + 17 is not below
    // 40.
    for (std::size_t i = 0; i + 2 * search.size() + 1 < c.at; i += search.size() + 1) {
      content.replace(i, search.size(), search);
    }
  }
  // A letter in place of the '.' joins the occurrence to a longer word, so with -w it must be left
  // alone even when that letter lies in another block.
  if (c.beside == Beside::kWordBefore && c.at > 0) content[c.at - 1] = 'z';
  if (c.beside == Beside::kWordAfter && c.at + search.size() < c.size) {
    content[c.at + search.size()] = 'z';
  }
  if (IsMixed(c.shape)) {
    // One of the pairs that meet nothing finds an occurrence, far enough before the pair's.
    if (c.at >= 6) content.replace(0, 4, "Q003");
    const std::size_t after = c.at + search.size();
    if (c.shape == CaseShape::kMixedJoin) {
      // With an empty replacement the two brackets become neighbours once the occurrence is gone,
      // and only then can the later pair "()" find them.
      if (c.at > 0) content[c.at - 1] = '(';
      if (after < c.size) content[after] = ')';
    }
    if ((c.shape == CaseShape::kMixedWord || c.shape == CaseShape::kMixedWordAfterIt) &&
        after + 1 < c.size) {
      content.replace(after, 2, "+Z");
    }
    if (BeginsApart(c.shape) && c.at >= 2) content.replace(c.at - 2, 2, "Z+");
    if (c.shape == CaseShape::kMixedReverse && after + 1 < c.size) content[after + 1] = 'V';
    if (c.shape == CaseShape::kMixedSplit && c.searchSize >= 2) {
      // The search string is whole only after the later pair "W" has deleted this byte:
      // "abcdWefgh" becomes "abcdefgh". By then the pairs for it have had their turn, so it must
      // stay in the output. Dropping the last byte keeps the size.
      content.insert(c.at + c.searchSize / 2, "W");
      content.pop_back();
    }
  }
  return content;
}

// The order of the pairs is part of each case, since a later pair works on what the earlier ones
// wrote. The main pair comes after the eight that meet nothing and before the pair that meets it,
// except in the two shapes that put the meeting pairs ahead.
PairList PairsOf(const BoundaryCase& c) {
  PairList pairs;
  const std::string search = SearchOf(c.searchSize);
  const std::string replace = ReplacementOf(c);
  if (IsMixed(c.shape)) {
    // Neither in the filler nor in any other pair's strings, nor one in another.
    for (int i = 0; i < 8; ++i) pairs.Add("Q00" + std::to_string(i), "R00" + std::to_string(i));
  }
  if (c.shape == CaseShape::kMixedReverse || c.shape == CaseShape::kMixedSplit) {
    // This pair writes back just what it finds, so the text is unchanged and the main pair still
    // finds the same occurrence, yet both must count it.
    pairs.Add(search, search);
  }
  if (c.shape == CaseShape::kMixedWordAfterIt || c.shape == CaseShape::kMixedWordAheadOfIt) {
    const std::string other = c.shape == CaseShape::kMixedWordAfterIt ? "+Z" : "Z+";
    pairs.Add(other, other);
    pairs.Add(other, "!");
  }
  pairs.Add(search, replace);
  if (c.shape == CaseShape::kChainAcross || c.shape == CaseShape::kChainUndone) {
    // Needs a replacement of at least one byte, for AcrossOf takes its last. For "ABCDEFGH###"
    // followed by 'q' filler the pair looks for "#qq", which spans written and untouched bytes.
    pairs.Add(AcrossOf(c), "!");
  }
  // Turns the "!" back into the bytes it replaced, so the text ends as the main pair alone would
  // leave it although two more pairs made replacements.
  if (c.shape == CaseShape::kChainUndone) pairs.Add("!", AcrossOf(c));
  if (c.shape == CaseShape::kLongChain) {
    // "Q" appears nowhere else; each replacement is the next search string, so every pair is a
    // stage of its own, and "Q1|" lies in no other search string.
    for (std::size_t i = 0; i < c.chainPairs; ++i) {
      pairs.Add("Q" + std::to_string(i) + "|", "Q" + std::to_string(i + 1) + "|");
    }
  }
  const std::string filler(1, c.match.word ? '.' : 'q');
  switch (c.shape) {
    case CaseShape::kMixedOverlap:
      // Contains the main search string with a filler byte on either side. Once the main pair has
      // written "ABCDEFGH###" there is nothing left to find, so a hit would mean that the pairs
      // were not applied in order.
      pairs.Add(filler + search + filler, "!");
      break;
    case CaseShape::kMixedInside:
      pairs.Add(replace, "!");
      break;
    case CaseShape::kMixedJoin:
      pairs.Add("()", "!");
      break;
    case CaseShape::kMixedWord:
      pairs.Add("+Z", "!");
      break;
    // For 8 bytes this is "AbCdEfGh". With -i it matches the "ABCDEFGH" that the main pair has
    // just written; without it, it finds nothing there.
    case CaseShape::kMixedCase: {
      std::string other = search;
      for (std::size_t i = 0; i < other.size(); i += 2) other[i] = static_cast<char>(other[i] - 32);
      pairs.Add(other, "!");
      break;
    }
    case CaseShape::kMixedReverse:
      pairs.Add("V", search);
      break;
    case CaseShape::kMixedAfter:
      pairs.Add(replace + filler, "!");
      break;
    case CaseShape::kMixedAcross:
      pairs.Add(replace.back() + filler + filler, "!");
      break;
    case CaseShape::kMixedPiece:
      // Leaves out the first and last byte, so the replacement needs at least three: "ABCDEFGH###"
      // gives "BCDEFGH##". With two the search string would be empty, and with fewer the length
      // would wrap round.
      pairs.Add(replace.substr(1, replace.size() - 2), "!");
      break;
    case CaseShape::kMixedBefore:
      pairs.Add(filler + replace.front(), "!");
      break;
    case CaseShape::kMixedSplit:
      pairs.Add("W", "");
      break;
    case CaseShape::kMixedWordAhead:
      pairs.Add("Z+", "!");
      break;
    default:
      break;
  }
  return pairs;
}

// The texts are looked up by the enum's number. The assertion checks how many there are but not
// their order, so a new shape's text must go in the same place as its enumerator.
std::string Describe(const BoundaryCase& c) {
  static const char* const kShapes[] = {"alone",
                                        "early change",
                                        "ends inside",
                                        "no change",
                                        "chain across",
                                        "chain undone",
                                        "dense before",
                                        "long chain",
                                        "then an overlapping pair",
                                        "then its replacement",
                                        "then the bytes joined",
                                        "then a pair after a byte that parts words",
                                        "then its search in other cases",
                                        "then a pair that writes its search string",
                                        "then its replacement and the byte after it",
                                        "then the replacement's last byte and more",
                                        "then a piece inside its replacement",
                                        "then a byte and the replacement's first",
                                        "split by a byte a later pair deletes",
                                        "then one ending before it in a byte parting words",
                                        "after pairs beginning after it in a byte parting words",
                                        "after pairs ending before it in a byte parting words"};
  static_assert(std::size(kShapes) == static_cast<std::size_t>(CaseShape::kLastShape) + 1);
  static const char* const kBeside[] = {"", ", a word byte before", ", a word byte after"};
  return SwitchesOf(c) + (c.alike ? "alike, " : "") + "around " + std::to_string(c.boundary) +
         ": file of " + std::to_string(c.size) + " bytes, a search string of " +
         std::to_string(c.searchSize) + " at " + std::to_string(c.at) + ", replaced by " +
         std::to_string(c.replaceSize) + " bytes, " + kShapes[static_cast<int>(c.shape)] +
         kBeside[static_cast<int>(c.beside)];
}

// The table is built on the first call and lives until the program ends, so callers may keep
// references into it. A minimum file size of 0 lets the occurrence decide the size. The chain
// counts leave out the main pair: 1100 further pairs make 1101 in all, which is why 64 MiB is
// divided by 1101, giving an offset of 60952.
const std::vector<Boundary>& Boundaries() {
  // A file of more than two read blocks.
  constexpr std::size_t kBlocks = 2 * kMiB + kTail;
  static const std::vector<Boundary> boundaries = {
      {4 * kKiB, 0, "the smallest read block"},
      {8 * kKiB, 0, "the output block of a file read in one small block"},
      {4 * kKiB, 0, "the smallest block between the stages of a chain, of 33,000 stages", 33000},
      {(64 * kMiB) / 1101, 0, "the block between the stages of a chain of 1,100 stages", 1100},
      {4 * kKiB, 0, "the smallest read block, a chain of 1,000,000 stages: the most a run takes",
       999999},
      {64 * kKiB, 0, "the comparison buffer against the target"},
      {256 * kKiB, 0, "the largest output block, one read"},
      {kMiB, 0, "the default read block: a file read in two blocks"},
      // The real size is far larger; the threaded runs lower it to this one, so that files on
      // either side of it take either way.
      {2 * kMiB, 0, "the file size from which the stream is threaded", 0, 2 * kMiB},
      {256 * kKiB, kBlocks, "the output block, in a file of more than two read blocks"},
      {kMiB, kBlocks, "the read block, in a file of more than two read blocks"},
      {2 * kMiB + 64 * kKiB, 0, "the comparison buffer inside a later output block"},
  };
  return boundaries;
}

std::vector<BoundaryCase> CasesAround(const Boundary& boundary, bool lean) {
  const std::size_t b = boundary.offset;
  const std::vector<std::size_t> searchSizes =
      lean ? std::vector<std::size_t>{1, 8, 70000} : std::vector<std::size_t>{1, 2, 8, 5000, 70000};
  std::vector<BoundaryCase> cases;
  // Drops combinations that the shape cannot express, so a call may add nothing; callers that go
  // on to use the last case must check that the list grew.
  auto add = [&](std::size_t at, std::size_t m, std::size_t r, CaseShape shape,
                 bool alike = false) {
    std::size_t size = std::max(at + m + kTail, boundary.minimumFileSize);
    if (shape == CaseShape::kEndsInside) {
      // Half of one byte is none, so there would be no partial occurrence to end the file with.
      if (m == 1) return;
      size = at + m / 2;
    }
    if (shape == CaseShape::kEarlyChange && at < m + 2) return;
    if ((shape == CaseShape::kChainAcross || shape == CaseShape::kChainUndone) && r == 0) return;
    if ((shape == CaseShape::kMixedOverlap || shape == CaseShape::kMixedJoin ||
         shape == CaseShape::kMixedBefore) &&
        at == 0) {
      return;
    }
    if (BeginsApart(shape) && at < 2) return;
    if (shape == CaseShape::kMixedSplit && m < 2) return;
    // At a boundary that depends on the number of stages, the plain case takes the long chain,
    // without which the block would not have that size.
    if (boundary.chainPairs > 0 && shape == CaseShape::kAlone) shape = CaseShape::kLongChain;
    cases.push_back({b, at, size, m, r, shape, alike, boundary.chainPairs, {}, Beside::kApart});
    cases.back().threadedFrom = boundary.threadedFrom;
  };
  for (const std::size_t m : searchSizes) {
    std::set<std::size_t> offsets;
    const std::size_t first = b > m ? b - m : 0;
    // For an offset of 4096 and 8 bytes these are 4088, 4089, 4092, 4095, 4096 and 4097: ending at
    // the edge, crossing it in three ways, beginning at it and just past it. Short or very long
    // strings make some coincide, and the set keeps one of each. A lean run leaves out 4092 and
    // 4097.
    for (std::size_t at : {first, first + 1, b - std::min(b, m / 2), b - 1, b, b + 1}) {
      if (lean && (at == b + 1 || (at != first && at == b - m / 2))) continue;
      offsets.insert(at);
    }
    std::set<std::size_t> replaceSizes = {0, m, m + 3, 300000};
    if (!lean) replaceSizes.insert({m / 2, 16000});
    for (const std::size_t at : offsets) {
      for (const std::size_t r : replaceSizes) add(at, m, r, CaseShape::kAlone);
      for (const std::size_t r : {m, m + 3}) add(at, m, r, CaseShape::kAlone, /*alike=*/true);
      // The other shapes where the occurrence crosses the boundary or ends just before it.
      if (at != first + 1 && at != b - 1) continue;
      for (const std::size_t r : {m + 3, std::size_t{16000}}) {
        add(at, m, r, CaseShape::kChainAcross);
        if (lean) continue;
        add(at, m, r, CaseShape::kEarlyChange);
        add(at, m, r, CaseShape::kEndsInside);
        add(at, m, r, CaseShape::kChainUndone);
      }
      if (!lean) {
        // Every occurrence before the boundary's is replaced too: many in each list of hits, and
        // with a one-byte search string the scan of 32 bytes at a time.
        for (const std::size_t r : {std::size_t{0}, std::size_t{1}, m + 3}) {
          add(at, m, r, CaseShape::kDense);
        }
      }
      add(at, m, m, CaseShape::kNoChange);
    }
  }

  // The match options: every search string that may straddle a block's edge, with the byte
  // beside it on the other side of the edge.
  const MatchOptions kCase{.ignoreCase = true}, kWord{.word = true},
      kBoth{.ignoreCase = true, .word = true};
  const std::vector<std::size_t> matchSearchSizes =
      lean ? std::vector<std::size_t>{1, 8} : std::vector<std::size_t>{1, 2, 8, 5000};
  for (const std::size_t m : matchSearchSizes) {
    const std::size_t first = b > m ? b - m : 0;
    std::set<std::size_t> offsets = {first, b};
    if (!lean) offsets.insert({first + 1, b - 1, b + 1});
    for (const std::size_t at : offsets) {
      for (const std::size_t r : {std::size_t{0}, m + 3}) {
        const std::size_t before = cases.size();
        add(at, m, r, CaseShape::kAlone);
        if (!lean) add(at, m, r, CaseShape::kChainAcross);
        // The cases are built through add so that its conditions hold here too, then taken off the
        // list and put back once for each mix of options and neighbour. None without an option
        // remains from this step; a lean run adds 48 in all.
        const std::vector<BoundaryCase> plain(cases.begin() + static_cast<long>(before),
                                              cases.end());
        cases.resize(before);
        for (BoundaryCase c : plain) {
          for (const auto& [match, beside] :
               {std::pair{kCase, Beside::kApart}, std::pair{kWord, Beside::kApart},
                std::pair{kWord, Beside::kWordBefore}, std::pair{kWord, Beside::kWordAfter},
                std::pair{kBoth, Beside::kApart}, std::pair{kBoth, Beside::kWordAfter}}) {
            c.match = match;
            c.beside = beside;
            cases.push_back(c);
          }
        }
      }
    }
  }
  // Chains that mix pairs that meet with pairs that do not, the pair at the boundary run in a
  // stage with the ones that do not, the one after it meeting it in one of the ways: each mode,
  // the occurrence ending just before the boundary or beginning at it.
  if (boundary.chainPairs == 0) {
    const std::vector<std::size_t> mixedSizes =
        lean ? std::vector<std::size_t>{1, 8} : std::vector<std::size_t>{1, 2, 8, 5000};
    for (const std::size_t m : mixedSizes) {
      const std::size_t first = b > m ? b - m : 0;
      for (const std::size_t at : {first, b}) {
        for (int shape = static_cast<int>(CaseShape::kMixedOverlap);
             shape <= static_cast<int>(CaseShape::kLastShape); ++shape) {
          const CaseShape mixed = static_cast<CaseShape>(shape);
          // The brackets meet only if nothing is written between them. The other shapes get at
          // least four bytes, enough for kMixedPiece to cut off both ends.
          const std::size_t r = mixed == CaseShape::kMixedJoin ? 0 : m + 3;
          const std::size_t before = cases.size();
          add(at, m, r, mixed);
          // add refuses some of these, such as a split of a one-byte string. Without this check
          // the last case would be an unrelated one, and its options would be overwritten.
          if (cases.size() == before) continue;
          const BoundaryCase plain = cases.back();
          if (IsWordOnly(mixed)) {
            cases.back().match = kWord;
            continue;
          }
          for (const MatchOptions match : {kCase, kWord}) {
            BoundaryCase c = plain;
            c.match = match;
            cases.push_back(c);
          }
        }
      }
    }
  }
  return cases;
}

// The case depends only on the generator's state, so the same seed gives it again as long as the
// order and number of draws stay the same. Where the drawn shape does not fit the sizes, the case
// falls back to kAlone or its replacement is resized, rather than being drawn again.
BoundaryCase RandomCase(std::mt19937_64& random) {
  const std::vector<Boundary>& boundaries = Boundaries();
  const Boundary& boundary = boundaries[random() % boundaries.size()];
  // Sizes spread over every order of magnitude, so short and long strings are equally common.
  auto spread = [&](std::size_t largest) {
    const std::size_t magnitude = random() % 6;
    std::size_t limit = 1;
    for (std::size_t i = 0; i < magnitude; ++i) limit *= 10;
    // With a magnitude of 2 the limit is 100 and the result lies between 1 and 300; the largest
    // magnitude is held to the given maximum. The replacement takes one off, so that it can be
    // empty.
    return static_cast<std::size_t>(random() % std::min(limit * 3, largest) + 1);
  };
  const std::size_t m = spread(70000);
  const std::size_t r = spread(300001) - 1;
  const std::size_t b = boundary.offset;
  const std::size_t first = b > m + 2 ? b - m - 2 : 0;
  // The occurrence may begin anywhere from where it ends two bytes before the boundary to two
  // bytes after it: 4086 to 4098 for an offset of 4096 and 8 bytes.
  const std::size_t at = first + random() % (b + 3 - first);
  // Every shape but the long chain, which the chain's boundaries take.
  constexpr int kLongChain = static_cast<int>(CaseShape::kLongChain);
  // The range is one short of the number of shapes, and draws from kLongChain on move up by one,
  // so the long chain is skipped and the last shape can still come up.
  const int drawn = static_cast<int>(random() % static_cast<int>(CaseShape::kLastShape));
  const CaseShape shape = boundary.chainPairs > 0
                              ? CaseShape::kLongChain
                              : static_cast<CaseShape>(drawn < kLongChain ? drawn : drawn + 1);
  std::size_t size = std::max(at + m + random() % 64, boundary.minimumFileSize);
  BoundaryCase c{
      b, at, size, m, r, shape, random() % 4 == 0, boundary.chainPairs, {}, Beside::kApart};
  c.threadedFrom = boundary.threadedFrom;
  // Between none and all but one of the occurrence's bytes are kept. This replaces the minimum
  // file size too, as the file has to end there.
  if (shape == CaseShape::kEndsInside) c.size = at + (m > 1 ? random() % m : 0);
  // Occurrences all the way up to the boundary each take the replacement: keep it short.
  if (c.shape == CaseShape::kDense) c.replaceSize = std::min(r, m + 3);
  if (shape == CaseShape::kEarlyChange && at < m + 2) c.shape = CaseShape::kAlone;
  if (r == 0 && (shape == CaseShape::kChainAcross || shape == CaseShape::kChainUndone ||
                 shape == CaseShape::kMixedInside || shape == CaseShape::kMixedAfter ||
                 shape == CaseShape::kMixedAcross || shape == CaseShape::kMixedBefore)) {
    c.shape = CaseShape::kAlone;
  }
  // A piece inside the replacement, at neither end, needs three bytes.
  if (shape == CaseShape::kMixedPiece && r < 3) c.replaceSize = m + 3;
  if (shape == CaseShape::kMixedJoin) c.replaceSize = 0;
  if (at == 0 && (shape == CaseShape::kMixedOverlap || shape == CaseShape::kMixedJoin ||
                  shape == CaseShape::kMixedBefore)) {
    c.shape = CaseShape::kAlone;
  }
  if (shape == CaseShape::kMixedSplit && m < 2) c.shape = CaseShape::kAlone;
  if (BeginsApart(shape) && at < 2) c.shape = CaseShape::kAlone;
  // Tests c.shape and not the drawn shape, so a case that fell back to kAlone goes on to the draw
  // of options below. A word-only shape leaves here with its neighbours untouched.
  if (IsWordOnly(c.shape)) {
    c.match.word = true;
    return c;
  }
  if (random() % 4 == 0) {
    c.match.ignoreCase = random() % 2 == 0;
    // At least one option is always on: -w alone in half of these cases, -i alone in a quarter and
    // both in a quarter.
    c.match.word = !c.match.ignoreCase || random() % 2 == 0;
    c.beside = static_cast<Beside>(random() % 3);
  }
  return c;
}

}  // namespace mirevo::testing
