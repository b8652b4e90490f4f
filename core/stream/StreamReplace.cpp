#include "core/stream/StreamReplace.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/stream/Block.h"
#include "core/stream/Chain.h"
#include "core/stream/PairPlan.h"
#include "core/stream/ThreadedStream.h"

namespace mirevo {

namespace {

// The chain a thread ran last, for its next stream: a run's files share one plan, so the next
// file's chain is made of the same stages, and each worker keeps its own.
class KeptChain {
 public:
  KeptChain(const PairPlan& plan, std::size_t stages, std::size_t blockSize) {
    std::unique_ptr<ChainRun>& kept = Kept();
    if (kept && kept->Runs(plan, 0, stages, blockSize)) {
      chain_ = std::move(kept);
    } else {
      chain_ = std::make_unique<ChainRun>(plan, 0, stages, blockSize);
    }
  }
  ~KeptChain() { Kept() = std::move(chain_); }
  KeptChain(const KeptChain&) = delete;
  KeptChain& operator=(const KeptChain&) = delete;

  ChainRun& chain() { return *chain_; }

 private:
  static std::unique_ptr<ChainRun>& Kept() {
    static thread_local std::unique_ptr<ChainRun> kept;
    return kept;
  }

  std::unique_ptr<ChainRun> chain_;
};

// The largest output block. A smaller input gets one with room for its content to double, so a
// small file's new content goes out in one write.
constexpr std::size_t kOutputBlock = 256 * 1024;

std::size_t OutputCapacity(std::size_t sizeHint) {
  return std::min(kOutputBlock, std::max<std::size_t>(2 * sizeHint, 4096));
}

// The blocks a thread's inline stream read into and wrote from last, for its next stream: a
// worker of a run of many files touches fresh memory only for a file larger than any before.
// Taken out while a stream uses them, so a stream within a stream would make its own.
class KeptBlocks {
 public:
  KeptBlocks(std::size_t inputSize, std::size_t outputSize)
      : input_(Fit(std::move(Kept().input), inputSize)),
        output_(Fit(std::move(Kept().output), outputSize)) {}
  ~KeptBlocks() {
    Kept().input = std::move(input_);
    Kept().output = std::move(output_);
  }
  KeptBlocks(const KeptBlocks&) = delete;
  KeptBlocks& operator=(const KeptBlocks&) = delete;

  char* input() const { return input_.data(); }
  char* output() const { return output_.data(); }

 private:
  struct Blocks {
    Block input;
    Block output;
  };
  static Blocks& Kept() {
    static thread_local Blocks kept;
    return kept;
  }
  static Block Fit(Block block, std::size_t size) {
    return block.size() >= size ? std::move(block) : Block(size);
  }

  Block input_;
  Block output_;
};

// Everything on the calling thread: one read block, one output block, long stretches written
// straight from where they are.
class InlineStream : public ChainOutput {
 public:
  InlineStream(ByteSource& source, ByteSink& sink, std::size_t readSize)
      : source_(source),
        sink_(sink),
        readSize_(readSize),
        blocks_(readSize, OutputCapacity(readSize)),
        input_(blocks_.input()),
        current_{blocks_.output(), 0, OutputCapacity(readSize), OutputCapacity(readSize) / 2} {}

  StreamStats Run(const PairPlan& plan) {
    StreamStats stats;
    stats.replacements.assign(plan.pairCount(), 0);
    const std::size_t stages = plan.stages().size();
    KeptChain kept(plan, stages, ChainBlockSize(stages, readSize_));
    ChainRun& chain = kept.chain();
    chain.Start(*this, stats.replacements.data());
    while (const std::size_t got = source_.Read(input_, readSize_)) {
      stats.bytesRead += got;
      ++reads_;
      firstRead_ = got;
      chain.Put(Piece{input_, got, false});
    }
    chain.End();
    stats.bytesWritten = written_;
    return stats;
  }

  Output& Current() override { return current_; }
  void Hand(bool touched) override {
    if (current_.used > 0) Write(current_.data, current_.used, touched);
    current_.used = 0;
  }
  void Take(const Piece& piece) override { Write(piece.data, piece.size, piece.touched); }
  void End(bool touched) override { Hand(touched); }

 private:
  // While the whole input so far came in one read, it is still in the read block, and whether the
  // output differs from it is told here, saving the sink a comparison against the file.
  void Write(const char* data, std::size_t size, bool touched) {
    if (!touched) {
      sink_.WriteUnchanged(data, size);
    } else if (differs_ || reads_ != 1) {
      sink_.Write(data, size);
    } else {
      const std::size_t overlap =
          written_ < firstRead_ ? std::min<std::size_t>(size, firstRead_ - written_) : 0;
      if (overlap > 0 && std::memcmp(data, input_ + written_, overlap) != 0) {
        differs_ = true;
        sink_.WriteDiffering(data, size);
      } else if (overlap == size) {
        sink_.WriteUnchanged(data, size);
      } else {
        sink_.Write(data, size);
      }
    }
    written_ += size;
  }

  ByteSource& source_;
  ByteSink& sink_;
  const std::size_t readSize_;
  KeptBlocks blocks_;
  char* const input_;
  Output current_;
  std::uint64_t written_ = 0;
  std::size_t reads_ = 0;      // reads that brought bytes
  std::size_t firstRead_ = 0;  // how many the last of them brought
  bool differs_ = false;       // the output is known to differ from the input
};

}  // namespace

StreamStats StreamReplace(ByteSource& source, ByteSink& sink, const PairPlan& plan,
                          std::size_t bufferSize, bool background) {
  bufferSize = std::max<std::size_t>(bufferSize, 1);
  if (background) {
    bool started = false;
    try {
      return StreamOnThreads(source, sink, plan, bufferSize, started);
    } catch (const std::system_error&) {
      // No thread could be made (a process limit): the same stream without helpers, as long as
      // nothing was read yet.
      if (started) throw;
    }
  }
  InlineStream stream(source, sink, bufferSize);
  return stream.Run(plan);
}

StreamStats StreamReplace(ByteSource& source, ByteSink& sink, const PairList& pairs,
                          std::size_t bufferSize, bool background, MatchOptions match) {
  const PairPlan plan(pairs, match);
  return StreamReplace(source, sink, plan, bufferSize, background);
}

}  // namespace mirevo
