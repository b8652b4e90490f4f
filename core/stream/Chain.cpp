#include "core/stream/Chain.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mirevo {

namespace {

constexpr std::size_t kSmallestBlock = 4u << 10;
constexpr std::size_t kLargestBlock = 256u << 10;
// At the chain's end, the most a stage keeps of the bytes the stages before it passed on.
constexpr std::size_t kEndKept = 16u << 20;

}  // namespace

std::size_t ChainBlockSize(std::size_t stages, std::size_t sizeHint) {
  const std::size_t bound = std::clamp<std::size_t>((64u << 20) / std::max<std::size_t>(stages, 1),
                                                    kSmallestBlock, kLargestBlock);
  return std::min(bound, std::max(sizeHint, kSmallestBlock));
}

ChainRun::ChainRun(const PairPlan& plan, std::size_t first, std::size_t last, std::size_t blockSize)
    : planId_(plan.id()),
      first_(first),
      last_(last),
      blockSize_(std::max(blockSize, kSmallestBlock)) {
  const MatchOptions match = plan.match();
  const std::vector<PairPlan::Stage>& stages = plan.stages();
  std::size_t plain = 0, matched = 0, bytes = 0, groups = 0;
  const auto isByte = [&](const PairPlan::Stage& s) {
    return s.group == nullptr && !match.any() && s.search.size() == 1 &&
           s.replace.size() <= ByteReplacement::kLongestReplacement;
  };
  for (std::size_t i = first; i < last; ++i) {
    const PairPlan::Stage& s = stages[i];
    if (s.regex != nullptr) continue;
    ++(s.group != nullptr ? groups : isByte(s) ? bytes : match.any() ? matched : plain);
  }
  plain_.reserve(plain);
  matched_.reserve(matched);
  bytes_.reserve(bytes);
  groups_.reserve(groups);
  stages_.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    const PairPlan::Stage& s = stages[i];
    if (s.regex != nullptr) {
      stages_.push_back(regex_.emplace_back(std::make_unique<RegexStage>(*s.regex)).get());
    } else if (s.group != nullptr) {
      stages_.push_back(&groups_.emplace_back(GroupPairs(*s.group, match)));
    } else if (isByte(s)) {
      stages_.push_back(&bytes_.emplace_back(s.search[0], s.replace, s.pair));
    } else if (match.any()) {
      stages_.push_back(&matched_.emplace_back(MatchedPair(s.search, s.replace, s.pair, match)));
    } else {
      stages_.push_back(&plain_.emplace_back(PlainPair(s.search, s.replace, s.pair)));
    }
  }
}

void ChainRun::Start(ChainOutput& output, std::uint64_t* counts) {
  output_ = &output;
  for (Frame& frame : frames_) {
    if (frame.block.data() != nullptr) spare_.push_back(std::move(frame.block));
  }
  frames_.clear();
  for (StageRun* stage : stages_) stage->Start(counts);
}

void ChainRun::Put(const Piece& in) {
  if (in.size == 0) return;
  if (first_ == last_) return PassOn(in);
  frames_.push_back(Frame{first_, in, Block(), false});
  Run();
}

void ChainRun::End() {
  // Every stage's last bytes in one pass down the chain: each stage keeps what it makes of the
  // last bytes of the stages before it until its own end, instead of handing a few bytes to
  // every stage after it, once for each stage before it.
  ending_ = true;
  for (std::size_t k = last_; k-- > first_;) frames_.push_back(Frame{k, Piece{}, Block(), true});
  Run();
  ending_ = false;
  output_->End(first_ < last_ && stages_.back()->touched());
}

void ChainRun::Run() {
  while (!frames_.empty()) {
    Frame& frame = frames_.back();
    const std::size_t k = frame.stage;
    StageRun& stage = *stages_[k - first_];
    Piece piece;
    if (k + 1 == last_) {
      // The last stage writes straight into the output's block.
      Output& out = output_->Current();
      const StepEnd end =
          frame.finish ? stage.Finish(out, piece) : stage.Step(frame.in, out, piece);
      if (end == StepEnd::kFull) {
        output_->Hand(stage.touched());
      } else if (end == StepEnd::kPiece) {
        output_->Take(piece);
      } else {
        Pop();
      }
      continue;
    }
    Block block;
    if (spare_.empty()) {
      block = Block(blockSize_);
    } else {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    Output out{block.data(), 0, blockSize_, blockSize_ / 2};
    stage.PassAbsorbed(out);
    StepEnd end = StepEnd::kFull;  // where what it kept fills the block on its own
    if (out.room() > 0) {
      end = frame.finish ? stage.Finish(out, piece) : stage.Step(frame.in, out, piece);
    }
    if (end == StepEnd::kPiece) {
      spare_.push_back(std::move(block));
      frames_.push_back(Frame{k + 1, piece, Block(), false});
      continue;
    }
    if (end == StepEnd::kConsumed) {
      // A few bytes wait in the stage for more: at the end, all that its own end passes on.
      const bool keep =
          !frame.finish && out.used > 0 &&
          (ending_ ? stage.absorbed() + out.used <= kEndKept : out.used <= blockSize_ / 4);
      Pop();
      if (keep) {
        stage.Absorb(block.data(), out.used);
        out.used = 0;
      }
    } else if (frame.block.data() != nullptr && stage.Unread(frame.in) <= blockSize_ / 4) {
      // Only a few bytes are left of the block the stage was handed: it takes them in, and the
      // block is free before the next stage gets this one. Otherwise each stage along a long
      // chain could hold a block for the last few bytes of its input.
      stage.Detach(frame.in);
      Pop();
    }
    if (out.used == 0) {
      spare_.push_back(std::move(block));
      continue;
    }
    const Piece written{block.data(), out.used, stage.touched()};
    frames_.push_back(Frame{k + 1, written, std::move(block), false});
  }
}

void ChainRun::Pop() {
  if (frames_.back().block.data() != nullptr) spare_.push_back(std::move(frames_.back().block));
  frames_.pop_back();
}

void ChainRun::PassOn(Piece in) {
  while (in.size > 0) {
    Output& out = output_->Current();
    if (in.size <= out.room()) {
      std::memcpy(out.data + out.used, in.data, in.size);
      out.used += in.size;
      return;
    }
    if (in.size >= out.pieceFrom) {
      if (out.used > 0) output_->Hand(in.touched);
      output_->Take(in);
      return;
    }
    const std::size_t part = out.room();
    std::memcpy(out.data + out.used, in.data, part);
    out.used += part;
    in.data += part;
    in.size -= part;
    output_->Hand(in.touched);
  }
}

}  // namespace mirevo
