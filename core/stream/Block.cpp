/*
 * Recycles heap blocks within a thread: Give keeps them up to 32 MiB, and Take returns one of
 * exactly the asked size, old bytes included, or allocates.
 */
#include "core/stream/Block.h"

#include <vector>

namespace mirevo {

namespace {

constexpr std::size_t kPoolLimit = std::size_t{32} << 20;

struct Spare {
  std::vector<Block> blocks;
  std::size_t kept = 0;
};

Spare& ThreadSpare() {
  static thread_local Spare spare;
  return spare;
}

}  // namespace

Block BlockPool::Take(std::size_t size) {
  Spare& spare = ThreadSpare();
  for (std::size_t i = spare.blocks.size(); i-- > 0;) {
    if (spare.blocks[i].size() == size) {
      Block block = std::move(spare.blocks[i]);
      // Where i is the last index this is a self-move, harmless because Block's assignment swaps.
      spare.blocks[i] = std::move(spare.blocks.back());
      spare.blocks.pop_back();
      spare.kept -= size;
      return block;
    }
  }
  return Block(size);
}

void BlockPool::Give(Block block) {
  Spare& spare = ThreadSpare();
  // A block turned away here is freed as the parameter is destroyed.
  if (block.data() == nullptr || spare.kept + block.size() > kPoolLimit) return;
  spare.kept += block.size();
  spare.blocks.push_back(std::move(block));
}

}  // namespace mirevo
