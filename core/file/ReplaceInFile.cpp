#include "core/file/ReplaceInFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/base/FileError.h"
#include "core/stream/RegexPattern.h"

namespace mirevo {

namespace {

// Reads the target; checks for a stop request once per block, so Ctrl-C ends a large rewrite at
// once, and tells the counter, if any, how far it got.
class TargetSource : public ByteSource {
 public:
  // Thrown by the first Read where `skipBinary` is set and the file's start holds a NUL byte.
  struct LooksBinary {};

  TargetSource(const Rewrite& rewrite, const std::atomic<bool>* stop, ReadCounter* counter,
               bool skipBinary)
      : rewrite_(rewrite), stop_(stop), counter_(counter), probe_(skipBinary) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    if (probe_) return ProbeThenRead(buffer, size);
    if (held_ < heldBytes_.size()) {
      // What the probe read into a buffer of its own goes first.
      const std::size_t part = std::min(size, heldBytes_.size() - held_);
      std::memcpy(buffer, heldBytes_.data() + held_, part);
      held_ += part;
      return part;
    }
    return ReadOnce(buffer, size);
  }

 private:
  // Reads the probe's size, or the whole file where it is smaller, before anything flows on, so
  // that nothing has reached the new content when the file turns out binary. A block of a real
  // run always holds that much (a small file is read in one block just over its size); a smaller
  // block, as tests use, gets what a buffer of the probe's own size read.
  std::size_t ProbeThenRead(char* buffer, std::size_t size) {
    probe_ = false;
    const auto opened = static_cast<std::uint64_t>(rewrite_.targetState().st_size);
    const std::size_t need =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBinaryProbeSize, opened + 1));
    const bool own = size < need;
    if (own) heldBytes_.resize(kBinaryProbeSize);
    char* const into = own ? heldBytes_.data() : buffer;
    const std::size_t room = own ? kBinaryProbeSize : size;
    std::size_t got = 0;
    while (got < kBinaryProbeSize && got < room) {
      const std::size_t more = ReadOnce(into + got, room - got);
      if (more == 0) break;
      got += more;
    }
    if (std::memchr(into, '\0', std::min(got, kBinaryProbeSize)) != nullptr) throw LooksBinary{};
    if (into == buffer) return got;
    heldBytes_.resize(got);
    return Read(buffer, size);
  }

  std::size_t ReadOnce(char* buffer, std::size_t size) {
    if (atEnd_) return 0;
    for (;;) {
      if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) throw RunInterrupted();
      const ssize_t got = ::read(rewrite_.targetFd(), buffer, size);
      if (got >= 0) {
        read_ += static_cast<std::uint64_t>(got);
        // A short read once the size seen at the open is reached is the end: no further read
        // is needed to hear so. A file that grows meanwhile fails the checks before its
        // replacement.
        const std::uint64_t opened = static_cast<std::uint64_t>(rewrite_.targetState().st_size);
        atEnd_ = opened > 0 && read_ >= opened && static_cast<std::size_t>(got) < size;
        // One store a block: a reader on another thread may look whenever it likes.
        if (counter_ != nullptr) counter_->read.store(read_, std::memory_order_relaxed);
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) {
        throw FileError::FromErrno(FileOperation::kRead, rewrite_.path(), errno);
      }
    }
  }

  const Rewrite& rewrite_;
  const std::atomic<bool>* stop_;
  ReadCounter* const counter_;
  std::uint64_t read_ = 0;
  bool atEnd_ = false;
  bool probe_;             // the first read is still to come, and binary files are skipped
  std::string heldBytes_;  // what the probe read ahead of a small block
  std::size_t held_ = 0;   // of them, handed on so far
};

// Takes the new content and finds out whether it differs from the old. While it equals the
// target's first bytes, nothing is written: the temporary file is begun only at the first
// difference, with the equal part copied from the target. Bytes the stream marks unchanged need
// no comparison. Nothing asks for an early write-out: it made a large rewrite no faster on ext4
// or tmpfs, and nothing durable.
class NewContentSink : public ByteSink {
 public:
  // Thrown where the file is known to change and the rest of it is not wanted.
  struct KnownToChange {};

  NewContentSink(Rewrite& rewrite, const RewriteOptions& options)
      : rewrite_(rewrite),
        dryRun_(options.dryRun),
        stopAtFirstChange_(options.dryRun && options.stopAtFirstChange),
        tee_(options.tee) {}

  void WriteUnchanged(const char* data, std::size_t size) override {
    if (tee_ != nullptr) tee_->Write(data, size);
    if (differs_) {
      Keep(data, size);
    } else if (equal_ + size <= TargetSize()) {
      equal_ += size;
    } else {
      // Bytes past the target's end cannot equal it: they are new, whatever the stream says.
      Diverge();
      Keep(data, size);
    }
  }

  void WriteDiffering(const char* data, std::size_t size) override {
    if (tee_ != nullptr) tee_->Write(data, size);
    if (!differs_) Diverge();
    Keep(data, size);
  }

  void Write(const char* data, std::size_t size) override {
    if (tee_ != nullptr) tee_->Write(data, size);
    if (!differs_ && EqualsTarget(data, size)) {
      equal_ += size;
      return;
    }
    if (!differs_) Diverge();
    Keep(data, size);
  }

  // Whether the new content differs from the old; begins the temporary file if it does.
  bool Differs() {
    if (!differs_ && equal_ != TargetSize()) {
      Diverge();  // the new content is a shorter start of the old
    }
    return differs_;
  }

 private:
  std::uint64_t TargetSize() const {
    return static_cast<std::uint64_t>(rewrite_.targetState().st_size);
  }

  bool EqualsTarget(const char* data, std::size_t size) {
    if (compare_.empty()) compare_.resize(64 << 10);
    std::uint64_t offset = equal_;
    while (size > 0) {
      const std::size_t part = std::min(size, compare_.size());
      const ssize_t got =
          ::pread(rewrite_.targetFd(), compare_.data(), part, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileError::FromErrno(FileOperation::kRead, rewrite_.path(), errno);
      if (static_cast<std::size_t>(got) != part || std::memcmp(compare_.data(), data, part) != 0) {
        return false;
      }
      data += part;
      size -= part;
      offset += part;
    }
    return true;
  }

  void Diverge() {
    differs_ = true;
    if (stopAtFirstChange_) throw KnownToChange{};
    if (dryRun_) return;
    rewrite_.Begin();
    rewrite_.AppendFromTarget(equal_);
  }

  void Keep(const char* data, std::size_t size) {
    if (dryRun_) return;
    rewrite_.Append(data, size);
  }

  Rewrite& rewrite_;
  const bool dryRun_;
  const bool stopAtFirstChange_;
  ByteSink* const tee_;
  bool differs_ = false;
  std::uint64_t equal_ = 0;  // while !differs_: how many leading bytes equal the target's
  std::vector<char> compare_;
};

// The smallest read block: a file smaller than the full block is read in one just over its size.
// The blocks between the stages of a long chain are no larger, so a small file's rewrite stays
// within a few pages per pair.
constexpr std::size_t kSmallBlock = 4 << 10;

// Reads the target from its start, whatever its descriptor's offset, for a second look.
class TargetCopySource : public ByteSource {
 public:
  explicit TargetCopySource(const Rewrite& rewrite) : rewrite_(rewrite) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::pread(rewrite_.targetFd(), buffer, size, static_cast<off_t>(offset_));
      if (got >= 0) {
        offset_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) {
        throw FileError::FromErrno(FileOperation::kRead, rewrite_.path(), errno);
      }
    }
  }

 private:
  const Rewrite& rewrite_;
  std::uint64_t offset_ = 0;
};

// Every failure leaves with what the rewrite's phase leaves behind; a stop removes what was begun.
template <class Step>
void Guarded(Rewrite& rewrite, const std::string& path, Step&& step) {
  try {
    step();
  } catch (const RunInterrupted&) {
    rewrite.Discard();
    throw;
  } catch (const FileError& error) {
    throw error.WithLeftover(rewrite.leftover());
  } catch (const std::bad_alloc&) {
    throw FileError(FileErrorCause::kOther, FileOperation::kRead, path, ENOMEM, rewrite.leftover(),
                    "there is not enough memory for its rewrite");
  } catch (const RegexStopped& stopped) {
    rewrite.Discard();
    throw FileError(FileErrorCause::kOther, FileOperation::kRead, path, 0, Leftover::kNothing,
                    stopped.what());
  }
}

}  // namespace

std::uint64_t DefaultThreadedFrom() {
  static const std::uint64_t from = [] {
    const char* const set = std::getenv("MIREVO_THREADED_FROM");
    if (set == nullptr || *set == '\0') return kThreadedFrom;
    char* end = nullptr;
    errno = 0;
    const unsigned long long bytes = std::strtoull(set, &end, 10);
    return *end == '\0' && errno == 0 ? std::uint64_t{bytes} : kThreadedFrom;
  }();
  return from;
}

PreparedRewrite::PreparedRewrite(const std::string& path, const PairList& pairs,
                                 const RewriteOptions& options, int directoryFd)
    : rewrite_({.path = path,
                .directoryFd = directoryFd,
                .stop = options.stop,
                .workingDirectory = options.workingDirectory,
                .keepAccessTime = options.dryRun,
                .lookOnly = options.dryRun,
                .anonymous = options.anonymousTemp,
                .calls = options.calls,
                .journal = options.journal}),
      ownPlan_(options.plan != nullptr ? nullptr
                                       : std::make_unique<const PairPlan>(pairs, options.match)),
      plan_(options.plan != nullptr ? options.plan : ownPlan_.get()),
      options_(options) {
  Guarded(rewrite_, path, [&] {
    if (rewrite_.targetState().st_nlink > 1) {
      result_.device = rewrite_.targetState().st_dev;
      result_.inode = rewrite_.targetState().st_ino;
    }
    const off_t size = rewrite_.targetState().st_size;
    result_.size = static_cast<std::uint64_t>(size);
    const bool threaded =
        options.threadedStream && static_cast<std::uint64_t>(size) >= options.threadedFrom;
    if (options.readCounter != nullptr) {
      options.readCounter->read.store(0, std::memory_order_relaxed);
      options.readCounter->size.store(static_cast<std::uint64_t>(size), std::memory_order_relaxed);
    }
    TargetSource source(rewrite_, options.stop, options.readCounter, options.skipBinary);
    NewContentSink sink(rewrite_, options);
    const std::size_t fits = static_cast<std::size_t>(size) + 1;
    const std::size_t blockSize = std::min(options.bufferSize, std::max(kSmallBlock, fits));
    try {
      StreamStats streamed = StreamReplace(source, sink, *plan_, blockSize, threaded);
      result_.replacements = std::move(streamed.replacements);
      result_.changed = sink.Differs();
      result_.bytesRead = streamed.bytesRead;
      result_.bytesWritten = streamed.bytesWritten;
    } catch (const NewContentSink::KnownToChange&) {
      result_.replacements.assign(pairs.size(), 0);
      result_.changed = true;
    } catch (const TargetSource::LooksBinary&) {
      // Nothing reached the new content: the file stays as it is, unread past its start.
      result_.replacements.assign(pairs.size(), 0);
      result_.binary = true;
    }
    if (options.dryRun && options.checkReplaceable && result_.changed) {
      if (std::optional<FileError> blocker = rewrite_.ReplaceBlocker(options.directoryFacts)) {
        result_.blocker = std::make_shared<const FileError>(*std::move(blocker));
      }
    }
  });
}

// What a failure left under the temporary file's name stays, as its message says; a file without
// a name goes with its descriptor.
PreparedRewrite::~PreparedRewrite() = default;

void PreparedRewrite::Replay(ByteSink& sink) {
  Guarded(rewrite_, rewrite_.path(), [&] {
    if (result_.binary) return;  // left out: no content of it reached a sink
    if (result_.changed && !options_.dryRun) {
      rewrite_.ReadWritten(sink);
      return;
    }
    // The content is not kept anywhere: the target gives it, as it is or with the pairs again.
    TargetCopySource source(rewrite_);
    static const PairList kNone;
    static const PairPlan kNothing(kNone, {});
    StreamReplace(source, sink, result_.changed ? *plan_ : kNothing, kDefaultBufferSize,
                  /*background=*/false);
  });
}

void PreparedRewrite::Commit(const std::function<void(const ReplaceMoment&)>& beforeReplace) {
  Guarded(rewrite_, rewrite_.path(), [&] {
    if (options_.stop != nullptr && options_.stop->load(std::memory_order_relaxed)) {
      throw RunInterrupted();
    }
    if (result_.changed && !options_.dryRun && !released_) rewrite_.Replace(beforeReplace);
  });
}

void PreparedRewrite::Release() {
  released_ = true;
  rewrite_.Release();
}

void PreparedRewrite::Stage() {
  if (result_.changed && !options_.dryRun && !released_) rewrite_.Stage();
}

RewriteResult ReplaceInFile(const std::string& path, const PairList& pairs,
                            const RewriteOptions& options, int directoryFd) {
  PreparedRewrite prepared(path, pairs, options, directoryFd);
  prepared.Commit(options.beforeReplace);
  return prepared.result();
}

}  // namespace mirevo
