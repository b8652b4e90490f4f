#include "core/StreamReplace.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mirevo {

namespace {

// Finds the occurrences of one search string, left to right and without overlap. Candidates are
// the positions where the first and the last byte of the search string both fit, tested 32
// positions at a time; only those are compared in full. That rarely happens by chance, and a
// search string of one repeated byte with a different last one ("aaa...ab" over "aaa...") has no
// candidates at all. Inputs that make many candidates fail late (long runs that match the search
// string but for its middle) would cost time in proportion to the search string's length, so
// after too many failed comparisons the rest of the stream goes to glibc's memmem, which is
// linear in every case.
class Finder {
 public:
  explicit Finder(std::string_view needle) : needle_(needle) {}

  // The first occurrence that starts in [p, end - |needle|], or nullptr.
  const char* Find(const char* p, const char* end) {
    const std::size_t m = needle_.size();
    if (m == 1) return static_cast<const char*>(std::memchr(p, needle_[0], end - p));
    if (filter_) {
      const char* hit = ByFilter(p, end);
      if (filter_) return hit;
    }
    if (static_cast<std::size_t>(end - p) < m) return nullptr;
    return static_cast<const char*>(memmem(p, end - p, needle_.data(), m));
  }

 private:
  // The full comparison once both end bytes fit.
  bool Verify(const char* at) {
    const std::size_t inner = needle_.size() - 2;
    if (inner <= 8) {
      // A short search string: a call of memcmp would cost more than the comparison.
      std::size_t i = 1;
      while (i <= inner && at[i] == needle_[i]) ++i;
      if (i > inner) return true;
    } else if (std::memcmp(at + 1, needle_.data() + 1, inner) == 0) {
      return true;
    }
    failedBytes_ += needle_.size();
    return false;
  }

  // Returns the occurrence found, or nullptr at the end or where it gave up the filter (filter_
  // is then false and `p` where the search must go on).
  const char* ByFilter(const char*& p, const char* end) {
    const std::size_t m = needle_.size();
    if (static_cast<std::size_t>(end - p) < m) return nullptr;
    const char* const last = end - m + 1;  // candidate starts are [p, last)
    const char first = needle_[0];
    const char final = needle_[m - 1];
#if defined(__SSE2__)
    const __m128i firsts = _mm_set1_epi8(first);
    const __m128i finals = _mm_set1_epi8(final);
    while (last - p >= 32) {
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m + 15));
      const std::uint32_t lo = static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a0, firsts), _mm_cmpeq_epi8(b0, finals))));
      const std::uint32_t hi = static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a1, firsts), _mm_cmpeq_epi8(b1, finals))));
      for (std::uint32_t mask = lo | (hi << 16); mask != 0; mask &= mask - 1) {
        const char* at = p + __builtin_ctz(mask);
        if (Verify(at)) {
          scanned_ += static_cast<std::uint64_t>(at - p);
          return at;
        }
      }
      scanned_ += 32;
      p += 32;
      // More than about 4 failed bytes for each byte scanned, past a fixed allowance.
      if (failedBytes_ > kFailedAllowance && failedBytes_ - kFailedAllowance > 4 * scanned_) {
        filter_ = false;
        return nullptr;
      }
    }
#endif
    for (; p < last; ++p) {
      if (p[0] == first && p[m - 1] == final && Verify(p)) return p;
    }
    return nullptr;
  }

  static constexpr std::uint64_t kFailedAllowance = 1 << 16;
#if defined(__SSE2__)
  static constexpr bool kFilter = true;
#else
  static constexpr bool kFilter = false;  // a byte-wise filter is no faster than memmem
#endif

  std::string_view needle_;
  bool filter_ = kFilter;
  std::uint64_t scanned_ = 0;
  std::uint64_t failedBytes_ = 0;
};

using Memory = std::unique_ptr<char[]>;

// The blocks of one stream and, with helper threads, the hand-over between them. Input blocks
// hold |S| - 1 bytes of room in front of the read data, where the end of the previous block that
// may begin an occurrence is copied, so every block is searched in one piece. Output blocks
// gather the stretches and replacement strings, so the sink sees few large writes however short
// the stretches between occurrences are.
//
// With helper threads, one reads ahead, one gathers and one writes; the stream's own thread only
// searches and lists where the occurrences are, so no thread does more than one copy of the data.
class Pipeline {
 public:
  static constexpr std::size_t kOutputBlock = 256 * 1024;

  struct Input {
    Memory memory;
    char* data = nullptr;  // where the read lands: at least `room` bytes in, cache-line aligned
    std::size_t size = 0;  // bytes read
  };

  Pipeline(ByteSource& source, ByteSink& sink, std::string_view search, std::string_view replace,
           std::size_t readSize, bool background)
      : source_(source),
        sink_(sink),
        searchSize_(search.size()),
        replace_(replace),
        room_(search.size() - 1),
        readSize_(readSize),
        background_(background) {
    current_ = Memory(new char[kOutputBlock]);
    if (!background) {
      spare_ = NewInput();
    } else {
      for (int i = 0; i < kInputBlocks; ++i) inFree_.push_back(NewInput());
      carry_ = Memory(new char[room_ + 1]);
      for (int i = 1; i < kOutputBlocks; ++i) outFree_.emplace_back(new char[kOutputBlock]);
      for (int i = 1; i < kHitLists; ++i) hitsFree_.emplace_back(new const char*[kHitsPerJob]);
      hits_ = std::make_unique<const char*[]>(kHitsPerJob);
      reader_ = std::thread([this] { ReaderLoop(); });
      gatherer_ = std::thread([this] { GathererLoop(); });
      writer_ = std::thread([this] { WriterLoop(); });
    }
  }

  ~Pipeline() {
    if (!background_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    reader_.join();
    gatherer_.join();
    writer_.join();
  }

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The next block read, with the `tail` bytes kept by EndBlock in front of its data. size 0:
  // the end.
  Input Next(std::size_t tail) {
    if (!background_) {
      // One block serves: the tail moves to the front, the next read lands behind it.
      Input input = std::move(spare_);
      if (tail > 0) std::memmove(input.data - tail, carried_, tail);
      input.size = source_.Read(input.data, readSize_);
      mark_ = input.data - tail;
      return input;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !inFull_.empty() || error_ != nullptr; });
    if (error_ != nullptr) std::rethrow_exception(error_);
    Input input = std::move(inFull_.front());
    inFull_.pop_front();
    lock.unlock();
    if (tail > 0) std::memcpy(input.data - tail, carry_.get(), tail);
    mark_ = input.data - tail;
    return input;
  }

  // The bytes since the previous occurrence (or the block's start) pass on unchanged, followed by
  // the replacement of the occurrence at `hit`.
  void Occurrence(const char* hit) {
    if (!background_) {
      mark_ = PassReplaced(mark_, hit);
      return;
    }
    hits_[hitCount_++] = hit;
    if (hitCount_ == kHitsPerJob) Post(Input{}, hit + searchSize_, false);
  }

  // Ends the block: what follows the last occurrence passes on, but for its last `tail` bytes,
  // which may begin an occurrence and are kept for the next block. A block of size 0 ends the
  // stream; Finish then waits for the last bytes to reach the sink.
  void EndBlock(Input input, std::size_t tail) {
    const char* const end = input.data + input.size;
    const bool last = input.size == 0;
    if (!background_) {
      Append(mark_, end - tail - mark_);
      carried_ = end - tail;
      spare_ = std::move(input);
      if (last) Hand();
      return;
    }
    if (tail > 0) std::memcpy(carry_.get(), end - tail, tail);
    Post(std::move(input), end - tail, last);
  }

  // Returns the number of bytes written once every byte is with the sink; passes on the error of
  // a failed write.
  std::uint64_t Finish() {
    if (!background_) return written_;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(
        lock, [this] { return (gathered_ && outFull_.empty() && !writing_) || error_ != nullptr; });
    if (error_ != nullptr) std::rethrow_exception(error_);
    return written_;
  }

 private:
  // One with the search, one or more with the gatherer, one being read, the rest read ahead.
  static constexpr int kInputBlocks = 5;
  // One being filled, the rest queued for the writer or being written.
  static constexpr int kOutputBlocks = 4;
  // Occurrences are handed to the gatherer in lists of at most this many, so a search string
  // that occurs at every byte still needs no more memory than a few lists.
  static constexpr std::size_t kHitsPerJob = 16 * 1024;
  static constexpr int kHitLists = 4;

  struct Output {
    Memory memory;
    std::size_t size;
  };

  // A stretch of one input block for the gatherer: from `start` to `stop`, with the occurrences
  // listed in `hits` replaced. The last job of a block carries the block, to be given back after.
  struct Job {
    Input block;
    const char* start;
    const char* stop;
    std::unique_ptr<const char*[]> hits;
    std::size_t hitCount;
    bool last;
  };

  // The kernel copies into a misaligned buffer markedly slower on some processors, so the read
  // data starts on a cache line, with the room for the previous block's tail in front of it.
  static constexpr std::size_t kAlignment = 64;
  Input NewInput() const {
    Input input{Memory(new char[room_ + kAlignment + readSize_])};
    const auto at = reinterpret_cast<std::uintptr_t>(input.memory.get()) + room_;
    input.data = input.memory.get() + room_ + (kAlignment - at % kAlignment) % kAlignment;
    return input;
  }

  // Hands the occurrences listed so far, up to `stop`, to the gatherer and takes a new list.
  void Post(Input block, const char* stop, bool last) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(Job{std::move(block), mark_, stop, std::move(hits_), hitCount_, last});
    changed_.notify_all();
    mark_ = stop;
    hitCount_ = 0;
    if (last) return;
    changed_.wait(lock, [this] { return !hitsFree_.empty() || error_ != nullptr; });
    if (error_ != nullptr) std::rethrow_exception(error_);
    hits_ = std::move(hitsFree_.back());
    hitsFree_.pop_back();
  }

  void Append(const char* bytes, std::size_t size) {
    if (size <= kOutputBlock - used_) {
      std::memcpy(current_.get() + used_, bytes, size);
      used_ += size;
      return;
    }
    if (!background_) {
      // Long stretches go to the sink straight from the read buffer.
      Hand();
      if (size >= kOutputBlock / 2) {
        Pass(bytes, size);
        return;
      }
    }
    while (size > 0) {
      const std::size_t part = std::min(size, kOutputBlock - used_);
      std::memcpy(current_.get() + used_, bytes, part);
      used_ += part;
      bytes += part;
      size -= part;
      if (used_ == kOutputBlock) Hand();
    }
  }

  // Passes on the bytes from `from` to the occurrence at `hit` and its replacement; returns where
  // the bytes after the occurrence begin.
  const char* PassReplaced(const char* from, const char* hit) {
    Append(from, hit - from);
    Append(replace_.data(), replace_.size());
    return hit + searchSize_;
  }

  void Pass(const char* bytes, std::size_t size) {
    sink_.Write(bytes, size);
    written_ += size;
  }

  // Passes the current output block on (to the sink, or to the writer) and starts a new one.
  void Hand() {
    if (used_ == 0) return;
    if (!background_) {
      Pass(current_.get(), used_);
      used_ = 0;
      return;
    }
    written_ += used_;
    std::unique_lock<std::mutex> lock(mutex_);
    outFull_.push_back(Output{std::move(current_), used_});
    changed_.notify_all();
    // quit_: the stream ended on its own thread while the gatherer waited here.
    changed_.wait(lock, [this] { return !outFree_.empty() || error_ != nullptr || quit_; });
    if (error_ != nullptr) std::rethrow_exception(error_);
    if (quit_) throw RunInterrupted();
    current_ = std::move(outFree_.back());
    outFree_.pop_back();
    used_ = 0;
  }

  // Runs a helper thread's `work` without the lock. On an exception it keeps the first one for
  // the stream to throw and returns false; either way the lock is held again on return.
  template <class Work>
  bool Unlocked(std::unique_lock<std::mutex>& lock, Work&& work) {
    lock.unlock();
    try {
      work();
    } catch (...) {
      lock.lock();
      if (error_ == nullptr) error_ = std::current_exception();
      changed_.notify_all();
      return false;
    }
    lock.lock();
    return true;
  }

  void ReaderLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || error_ != nullptr || !inFree_.empty(); });
      if (quit_ || error_ != nullptr) return;
      Input input = std::move(inFree_.back());
      inFree_.pop_back();
      if (!Unlocked(lock, [&] { input.size = source_.Read(input.data, readSize_); })) return;
      const bool end = input.size == 0;
      inFull_.push_back(std::move(input));
      changed_.notify_all();
      if (end) return;
    }
  }

  void GathererLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || error_ != nullptr || !jobs_.empty(); });
      if (quit_ || error_ != nullptr) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      const bool gathered = Unlocked(lock, [&] {
        const char* from = job.start;
        for (std::size_t i = 0; i < job.hitCount; ++i) from = PassReplaced(from, job.hits[i]);
        Append(from, job.stop - from);
        if (job.last) Hand();
      });
      if (!gathered) return;
      if (job.hits) hitsFree_.push_back(std::move(job.hits));
      if (job.block.memory) inFree_.push_back(std::move(job.block));
      changed_.notify_all();
      if (job.last) {
        gathered_ = true;
        return;
      }
    }
  }

  void WriterLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || error_ != nullptr || !outFull_.empty(); });
      if (quit_ || error_ != nullptr) return;
      Output output = std::move(outFull_.front());
      outFull_.pop_front();
      writing_ = true;
      const bool written = Unlocked(lock, [&] { sink_.Write(output.memory.get(), output.size); });
      writing_ = false;
      if (!written) return;
      outFree_.push_back(std::move(output.memory));
      changed_.notify_all();
    }
  }

  ByteSource& source_;
  ByteSink& sink_;
  const std::size_t searchSize_;
  const std::string_view replace_;
  const std::size_t room_;
  const std::size_t readSize_;
  const bool background_;

  // What the stream's own thread and the gatherer each write as they go lies on cache lines of
  // its own: sharing one line between the two threads costs more than all the rest.
  static constexpr std::size_t kCacheLine = 64;

  // The stream's own thread: where the bytes not yet passed on (or handed to the gatherer) begin.
  alignas(kCacheLine) const char* mark_ = nullptr;
  // Without helper threads: the one block, and where its kept tail is.
  Input spare_;
  const char* carried_ = nullptr;
  // With helper threads: the occurrences not yet handed over, and the kept tail.
  std::unique_ptr<const char*[]> hits_;
  std::size_t hitCount_ = 0;
  Memory carry_;

  // The output block being filled: by the stream's own thread, or by the gatherer.
  alignas(kCacheLine) Memory current_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;

  alignas(kCacheLine) std::thread reader_;
  std::thread gatherer_;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Input> inFree_;
  std::deque<Input> inFull_;
  std::deque<Job> jobs_;
  std::vector<std::unique_ptr<const char*[]>> hitsFree_;
  std::vector<Memory> outFree_;
  std::deque<Output> outFull_;
  bool gathered_ = false;
  bool writing_ = false;
  bool quit_ = false;
  std::exception_ptr error_;
};

// Reports every occurrence that starts in [pos, end) to the pipeline; returns where the bytes
// not yet searched to the end begin (they may begin an occurrence the next block completes).
[[gnu::always_inline]] inline const char* ReplaceInBlock(Finder& finder, Pipeline& pipeline,
                                                         const char* pos, const char* end,
                                                         std::size_t searchSize,
                                                         std::uint64_t& replacements) {
  while (const char* hit = finder.Find(pos, end)) {
    pipeline.Occurrence(hit);
    ++replacements;
    pos = hit + searchSize;
  }
  return pos;
}

using BlockLoop = const char* (*)(Finder&, Pipeline&, const char*, const char*, std::size_t,
                                  std::uint64_t&);

const char* ReplaceInBlockBaseline(Finder& finder, Pipeline& pipeline, const char* pos,
                                   const char* end, std::size_t searchSize,
                                   std::uint64_t& replacements) {
  return ReplaceInBlock(finder, pipeline, pos, end, searchSize, replacements);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same code with the AVX2 encodings: the filter's vector operations take three operands and
// its registers no longer spill, which makes the scan markedly faster where occurrences are dense.
[[gnu::target("avx2")]] const char* ReplaceInBlockAvx2(Finder& finder, Pipeline& pipeline,
                                                       const char* pos, const char* end,
                                                       std::size_t searchSize,
                                                       std::uint64_t& replacements) {
  return ReplaceInBlock(finder, pipeline, pos, end, searchSize, replacements);
}
#endif

BlockLoop ChooseBlockLoop() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return ReplaceInBlockAvx2;
#endif
  return ReplaceInBlockBaseline;
}

}  // namespace

StreamStats StreamReplace(ByteSource& source, ByteSink& sink, std::string_view search,
                          std::string_view replace, std::size_t bufferSize, bool background) {
  const std::size_t m = search.size();
  bufferSize = std::max<std::size_t>(bufferSize, 1);
  StreamStats stats;
  // The last m - 1 bytes of a block may begin an occurrence that the next block completes, so
  // they are copied in front of the next block; everything before them is final.
  // Blocks are left uninitialised: a file smaller than one touches only the pages it fills.
  Pipeline pipeline(source, sink, search, replace, bufferSize, background);
  Finder finder(search);
  static const BlockLoop replaceInBlock = ChooseBlockLoop();
  std::size_t tail = 0;

  for (;;) {
    Pipeline::Input input = pipeline.Next(tail);
    stats.bytesRead += input.size;
    const char* const end = input.data + input.size;
    const char* const pos =
        replaceInBlock(finder, pipeline, input.data - tail, end, m, stats.replacements);
    if (input.size == 0) {
      pipeline.EndBlock(std::move(input), 0);
      stats.bytesWritten = pipeline.Finish();
      return stats;
    }
    tail = std::min<std::size_t>(m - 1, end - pos);
    pipeline.EndBlock(std::move(input), tail);
  }
}

}  // namespace mirevo
