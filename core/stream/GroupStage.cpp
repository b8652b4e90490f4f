#include "core/stream/GroupStage.h"

#include "core/stream/AsciiBytes.h"

namespace mirevo {

bool GroupPairs::Next(const Region& g, const char* pos, Hit& hit) const {
  const MultiFinder& finder = group_->finder;
  for (const char* p = pos; p < g.decideEnd;) {
    std::uint32_t string = 0;
    const char* const at = finder.Find(p, g.end, string);
    // No string overlaps another, so none that starts earlier ends later.
    if (at == nullptr || at >= g.decideEnd) return false;
    const std::size_t m = finder.length(string);
    const char* const after = at + m;
    if (!word_ || ((at > g.begin ? !IsWordByte(at[-1]) : !g.beforeIsWord) &&
                   (after == g.end || !IsWordByte(*after)))) {
      const std::uint32_t pair = group_->pairs[string];
      hit = Hit{at, m, pair, (*group_->replaces)[pair]};
      return true;
    }
    // An occurrence that qualifies begins only just after a byte that is not a word byte, and
    // none of another string begins inside this one.
    p = at;
    while (p < g.decideEnd && IsWordByte(*p)) ++p;
    ++p;
  }
  return false;
}

}  // namespace mirevo
