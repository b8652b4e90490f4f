#include "core/stream/ThreadedStream.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/Thread.h"
#include "core/stream/Block.h"
#include "core/stream/Chain.h"

namespace mirevo {

namespace {

// The output blocks: the writer's, and the largest a small input's stream writes.
constexpr std::size_t kOutputBlock = 256 * 1024;
// While nothing is replaced, a stretch of this many bytes goes to the writer where it lies, as
// its length for a sink that only counts what equals the target, instead of through a block.
constexpr std::size_t kPieceFrom = kOutputBlock / 2;

// Thrown on a thread of the stream when the stream is over (it failed elsewhere, or it is being
// taken down): it only unwinds that thread's work.
struct StreamShutDown {};

// Every block lives in this object and every thread is joined in its destructor before any block
// is freed: whatever way the stream ends, no thread touches freed memory. A failure on any
// thread is kept and thrown on the calling thread at its next step.
class ThreadedStream : public ChainOutput {
 public:
  ThreadedStream(ByteSource& source, ByteSink& sink, std::size_t readSize)
      : source_(source), sink_(sink), readSize_(readSize) {}

  ~ThreadedStream() override { ShutDown(); }

  ThreadedStream(const ThreadedStream&) = delete;
  ThreadedStream& operator=(const ThreadedStream&) = delete;

  // Throws std::system_error where a thread cannot be started; no byte has been read then.
  StreamStats Run(const PairPlan& plan) {
    for (Input& input : inputs_) {
      input.block = Block(readSize_);
      freeInputs_.push_back(&input);
    }
    for (std::size_t i = 0; i < kOutputBlocks; ++i) {
      outputs_[i] = Block(kOutputBlock);
      if (i > 0) freeOutputs_.push_back(outputs_[i].data());
    }
    current_ = Output{outputs_[0].data(), 0, kOutputBlock, kPieceFrom};
    StreamStats stats;
    counts_.assign(plan.pairCount(), 0);
    // Where the later stages begin their groups.
    const std::size_t n = plan.stages().size();
    const std::size_t groups = std::min<std::size_t>(
        {n, kMaxGroups, std::max<unsigned>(std::thread::hardware_concurrency(), 3) - 2});
    std::vector<std::size_t> starts{0};
    for (std::size_t g = 1; g < groups; ++g) starts.push_back(g * n / groups);
    starts.push_back(n);
    const std::size_t blockSize = ChainBlockSize(n, kOutputBlock);
    for (std::size_t g = 1; g + 1 < starts.size(); ++g) {
      groups_.push_back(std::make_unique<Group>(*this, plan, starts[g], starts[g + 1], blockSize));
    }
    ChainRun first(plan, 0, starts[1], blockSize);
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      groups_[g]->Start(g + 1 < groups_.size() ? static_cast<ChainOutput&>(*groups_[g + 1])
                                               : static_cast<ChainOutput&>(*this),
                        counts_.data());
    }
    first.Start(groups_.empty() ? static_cast<ChainOutput&>(*this) : *groups_.front(),
                counts_.data());
    // The writer and the groups first: they wait for blocks, so if a thread cannot be started no
    // byte of the source has been taken and the caller can still stream without threads.
    threads_.emplace_back([this] { WriterLoop(); }, kHelperStack);
    for (auto& group : groups_) {
      threads_.emplace_back([&group] { group->Loop(); }, kHelperStack);
    }
    threads_.emplace_back([this] { ReaderLoop(); }, kHelperStack);
    started_ = true;

    try {
      for (;;) {
        Input* input = NextInput();
        const std::size_t got = input->size;
        if (got > 0) first.Put(Piece{input->block.data(), got, false});
        RecycleInput(input);
        if (got == 0) break;
        stats.bytesRead += got;
      }
      first.End();
      std::unique_lock<std::mutex> lock(mutex_);
      callerWakes_.wait(lock, [this] { return finished_ || failure_ != nullptr; });
      ThrowFailure();
      stats.bytesWritten = written_;
      stats.replacements = counts_;
    } catch (const StreamShutDown&) {
      std::lock_guard<std::mutex> lock(mutex_);
      ThrowFailure();
      throw;
    }
    return stats;
  }

  bool started() const { return started_; }

  // The stream's output, from the thread of the last stages.
  Output& Current() override { return current_; }

  void Hand(bool touched) override {
    if (current_.used == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    written_ += current_.used;
    fullOutputs_.push_back(Full{current_.data, current_.data, current_.used, touched});
    writerWakes_.notify_one();
    lastStageWakes_.wait(lock, [this] { return !freeOutputs_.empty() || Over(); });
    if (Over()) throw StreamShutDown();
    // Once something was replaced, the bytes go through blocks again: the writer then writes
    // them while the stages go on, instead of making the stages wait for each write.
    untouched_ = untouched_ && !touched;
    current_ = Output{freeOutputs_.back(), 0, kOutputBlock, untouched_ ? kPieceFrom : kNoPieces};
    freeOutputs_.pop_back();
  }

  // The writer takes the bytes where they lie; they stay there until it is done with them.
  void Take(const Piece& piece) override {
    std::unique_lock<std::mutex> lock(mutex_);
    written_ += piece.size;
    fullOutputs_.push_back(Full{nullptr, piece.data, piece.size, piece.touched});
    writerWakes_.notify_one();
    lastStageWakes_.wait(lock, [this] { return (fullOutputs_.empty() && !writing_) || Over(); });
    if (Over()) throw StreamShutDown();
    untouched_ = untouched_ && !piece.touched;
    if (!untouched_) current_.pieceFrom = kNoPieces;
  }

  void End(bool touched) override {
    Hand(touched);
    std::unique_lock<std::mutex> lock(mutex_);
    lastStageWakes_.wait(lock, [this] { return (fullOutputs_.empty() && !writing_) || Over(); });
    if (Over()) throw StreamShutDown();
    finished_ = true;
    callerWakes_.notify_one();
  }

 private:
  static constexpr std::size_t kInputBlocks = 4;   // one with the stages, the rest read ahead
  static constexpr std::size_t kOutputBlocks = 4;  // one being filled, the rest queued or written
  static constexpr std::size_t kGroupBlocks = 3;   // per group: one being filled, two queued
  static constexpr std::size_t kMaxGroups = 4;

  struct Input {
    Block block;
    std::size_t size = 0;
  };
  struct Full {
    char* block;  // the output block the bytes are in, or nullptr for a piece
    const char* data;
    std::size_t size;
    bool touched;
  };
  static constexpr std::size_t kNoPieces = std::numeric_limits<std::size_t>::max();

  // Some later stages, on a thread of their own, fed with the blocks the stages before them
  // made; for those stages it is where their output goes.
  class Group : public ChainOutput {
   public:
    Group(ThreadedStream& stream, const PairPlan& plan, std::size_t first, std::size_t last,
          std::size_t blockSize)
        : stream_(stream), chain_(plan, first, last, blockSize), blockSize_(blockSize) {
      for (Block& block : blocks_) {
        block = Block(blockSize);
        free_.push_back(block.data());
      }
      current_ = Output{free_.back(), 0, blockSize_};
      free_.pop_back();
    }

    void Start(ChainOutput& output, std::uint64_t* counts) { chain_.Start(output, counts); }

    // From the thread before.
    Output& Current() override { return current_; }
    void Hand(bool touched) override {
      if (current_.used == 0) return;
      std::unique_lock<std::mutex> lock(stream_.mutex_);
      full_.push_back(Full{current_.data, current_.data, current_.used, touched});
      wakes_.notify_all();
      wakes_.wait(lock, [this] { return !free_.empty() || stream_.Over(); });
      if (stream_.Over()) throw StreamShutDown();
      current_ = Output{free_.back(), 0, blockSize_};
      free_.pop_back();
    }
    void Take(const Piece& /*piece*/) override {}  // a group takes no pieces
    void End(bool touched) override {
      Hand(touched);
      std::lock_guard<std::mutex> lock(stream_.mutex_);
      ended_ = true;
      wakes_.notify_all();
    }

    // This group's thread.
    void Loop() {
      std::unique_lock<std::mutex> lock(stream_.mutex_);
      for (;;) {
        wakes_.wait(lock, [this] { return !full_.empty() || ended_ || stream_.Over(); });
        if (stream_.Over()) return;
        const bool end = full_.empty();
        Full block{};
        if (!end) {
          block = full_.front();
          full_.pop_front();
        }
        lock.unlock();
        std::exception_ptr failure;
        try {
          if (end) {
            chain_.End();
          } else {
            chain_.Put(Piece{block.data, block.size, block.touched});
          }
        } catch (const StreamShutDown&) {
        } catch (...) {
          failure = std::current_exception();
        }
        lock.lock();
        if (failure != nullptr) return stream_.KeepFailure(std::move(failure));
        if (end || stream_.Over()) return;
        free_.push_back(block.block);
        wakes_.notify_all();
      }
    }

    void WakeAll() { wakes_.notify_all(); }

   private:
    ThreadedStream& stream_;
    ChainRun chain_;
    const std::size_t blockSize_;
    Output current_;  // the producer's
    // Its producer waits here for a free block, its thread for a full one: two waiters at most.
    std::condition_variable wakes_;
    Block blocks_[kGroupBlocks];
    // Under the stream's mutex.
    std::vector<char*> free_;
    std::deque<Full> full_;
    bool ended_ = false;
  };

  // With the lock held: the stream failed somewhere, or is being taken down.
  bool Over() const { return shutDown_ || failure_ != nullptr; }

  Input* NextInput() {
    std::unique_lock<std::mutex> lock(mutex_);
    callerWakes_.wait(lock, [this] { return !fullInputs_.empty() || failure_ != nullptr; });
    ThrowFailure();
    Input* input = fullInputs_.front();
    fullInputs_.pop_front();
    return input;
  }

  void RecycleInput(Input* input) {
    std::lock_guard<std::mutex> lock(mutex_);
    freeInputs_.push_back(input);
    readerWakes_.notify_one();
  }

  // With the lock held, on the calling thread only.
  void ThrowFailure() {
    if (failure_ != nullptr) std::rethrow_exception(failure_);
  }

  // With the lock held: whoever waits looks again, for the stream is over.
  void WakeEveryone() {
    callerWakes_.notify_all();
    readerWakes_.notify_all();
    writerWakes_.notify_all();
    lastStageWakes_.notify_all();
    for (auto& group : groups_) group->WakeAll();
  }

  // With the lock held, on a helper thread.
  void KeepFailure(std::exception_ptr failure) {
    if (failure_ == nullptr) failure_ = std::move(failure);
    WakeEveryone();
  }

  void ReaderLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      readerWakes_.wait(lock, [this] { return Over() || !freeInputs_.empty(); });
      if (Over()) return;
      Input* input = freeInputs_.back();
      freeInputs_.pop_back();
      lock.unlock();
      std::exception_ptr failure;
      try {
        input->size = source_.Read(input->block.data(), input->block.size());
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure != nullptr) return KeepFailure(std::move(failure));
      fullInputs_.push_back(input);
      callerWakes_.notify_one();
      if (input->size == 0) return;
    }
  }

  void WriterLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      writerWakes_.wait(lock, [this] { return Over() || !fullOutputs_.empty(); });
      if (Over()) return;
      const Full output = fullOutputs_.front();
      fullOutputs_.pop_front();
      writing_ = true;
      lock.unlock();
      std::exception_ptr failure;
      try {
        if (output.touched) {
          sink_.Write(output.data, output.size);
        } else {
          sink_.WriteUnchanged(output.data, output.size);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      writing_ = false;
      if (failure != nullptr) return KeepFailure(std::move(failure));
      if (output.block != nullptr) freeOutputs_.push_back(output.block);
      lastStageWakes_.notify_one();
    }
  }

  void ShutDown() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutDown_ = true;
      WakeEveryone();
    }
    for (Thread& thread : threads_) thread.join();
  }

  ByteSource& source_;  // the reader thread's
  ByteSink& sink_;      // the writer thread's
  const std::size_t readSize_;
  // The blocks: fixed for the object's life; who may touch one follows from the queue it is in.
  Input inputs_[kInputBlocks];
  Block outputs_[kOutputBlocks];
  std::vector<std::unique_ptr<Group>> groups_;
  Output current_;         // the last stages' thread's
  bool untouched_ = true;  // the last stages' thread's: nothing handed on was touched yet
  // One count per pair, each written by the thread of its stage; read once every stage is done.
  std::vector<std::uint64_t> counts_;
  bool started_ = false;  // the calling thread's

  // Everything below under mutex_.
  std::mutex mutex_;
  // Each waits for one kind of change, so a hand-over wakes only the thread it is for.
  std::condition_variable callerWakes_;     // the calling thread: a block read, or the end
  std::condition_variable readerWakes_;     // the reader: a free input block
  std::condition_variable writerWakes_;     // the writer: a block to write
  std::condition_variable lastStageWakes_;  // the last stages' thread: a free output block
  std::vector<Input*> freeInputs_;
  std::deque<Input*> fullInputs_;
  std::vector<char*> freeOutputs_;
  std::deque<Full> fullOutputs_;
  std::uint64_t written_ = 0;
  bool writing_ = false;
  bool finished_ = false;  // every byte is with the sink
  bool shutDown_ = false;  // the stream is over, however it ended: every helper returns
  std::exception_ptr failure_;

  // Declared last: destroyed first, after ShutDown joined them.
  std::vector<Thread> threads_;
};

}  // namespace

StreamStats StreamOnThreads(ByteSource& source, ByteSink& sink, const PairPlan& plan,
                            std::size_t readSize, bool& started) {
  ThreadedStream threaded(source, sink, readSize);
  try {
    return threaded.Run(plan);
  } catch (...) {
    started = threaded.started();
    throw;
  }
}

}  // namespace mirevo
