// A run of consecutive stages of a plan, driven by one loop: each stage takes its input until its
// output block is full or its input is used up, and returns; the loop then takes the block to the
// next stage, and comes back to a stage that stopped for a full block once the stages after it
// are done with that block. The depth on the stack is the same for one stage and a million.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/stream/Block.h"
#include "core/stream/GroupStage.h"
#include "core/stream/PairPlan.h"
#include "core/stream/PairStage.h"
#include "core/stream/RegexStage.h"
#include "core/stream/Stage.h"

namespace mirevo {

// Where the last stage's output goes.
class ChainOutput {
 public:
  virtual ~ChainOutput() = default;
  // The block the last stage writes into; it keeps what was written between steps.
  virtual Output& Current() = 0;
  // The current block goes on, however full; `touched` covers all of its bytes. Current() is a
  // new block afterwards.
  virtual void Hand(bool touched) = 0;
  // A long stretch as it is, after the current block (which is empty); only where Current()
  // allows pieces. Done with the bytes when it returns.
  virtual void Take(const Piece& piece) = 0;
  // No more bytes come: what the current block holds goes on.
  virtual void End(bool touched) = 0;
};

class ChainRun {
 public:
  // The stages [first, last) of `plan`, with blocks of `blockSize` bytes between them.
  ChainRun(const PairPlan& plan, std::size_t first, std::size_t last, std::size_t blockSize);
  ChainRun(const ChainRun&) = delete;
  ChainRun& operator=(const ChainRun&) = delete;

  // Readies every stage for a new stream into `output`, counting into `counts` (by pair index).
  void Start(ChainOutput& output, std::uint64_t* counts);
  // Runs `in` through every stage; done with its bytes when it returns.
  void Put(const Piece& in);
  // The end of the input: every stage passes on what it held back, then the output ends.
  void End();

  // Whether this is the chain of the stages [first, last) of `plan` with blocks of `blockSize`.
  bool Runs(const PairPlan& plan, std::size_t first, std::size_t last,
            std::size_t blockSize) const {
    return planId_ == plan.id() && first_ == first && last_ == last && blockSize_ == blockSize;
  }

 private:
  // A stage with an input to go through; the input is the block it holds, or lies in a block
  // or piece further down the stack, or is the caller's.
  struct Frame {
    std::size_t stage;
    Piece in;
    Block block;
    bool finish;
  };

  void Run();
  void Pop();
  void PassOn(Piece in);

  std::uint64_t planId_;
  std::size_t first_;
  std::size_t last_;
  std::size_t blockSize_;
  std::vector<StageRun*> stages_;  // [first, last)
  // The stages themselves, each kind side by side; reserved in full, so they stay put.
  std::vector<ScanStage<PlainPair>> plain_;
  std::vector<ScanStage<MatchedPair>> matched_;
  std::vector<ScanStage<GroupPairs>> groups_;
  std::vector<ByteStage> bytes_;
  std::vector<std::unique_ptr<RegexStage>> regex_;
  ChainOutput* output_ = nullptr;
  std::vector<Frame> frames_;
  std::vector<Block> spare_;  // blocks the chain had, for its next stream too
  bool ending_ = false;       // in End
};

// The block size between the stages of a chain of `stages` for an input of about `sizeHint`
// bytes: the blocks that one stage holds while the ones after it drain its output are at most
// 64 MiB for the chain, and 4 KiB each beyond 16,384 stages.
std::size_t ChainBlockSize(std::size_t stages, std::size_t sizeHint);

}  // namespace mirevo
