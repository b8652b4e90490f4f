#include "core/run/RunProgress.h"

#include <algorithm>

namespace mirevo {

RunProgress::Snapshot RunProgress::Read() const noexcept {
  Snapshot snapshot;
  // The counters of the file in progress are reset before filesDone moves on: a pass that sees
  // filesDone unchanged around them read that file's figures (or, for a moment, zeros).
  for (int attempt = 0; attempt < 4; ++attempt) {
    snapshot.filesDone = filesDone_.load(std::memory_order_acquire);
    // Acquire loads, not a fence: the thread sanitizer follows these.
    snapshot.currentSize = current_.size.load(std::memory_order_acquire);
    snapshot.currentRead = current_.read.load(std::memory_order_acquire);
    if (filesDone_.load(std::memory_order_acquire) == snapshot.filesDone) break;
  }
  snapshot.currentRead = std::min(snapshot.currentRead, snapshot.currentSize);
  snapshot.started = started_.load(std::memory_order_acquire);
  snapshot.fileCount = fileCount_.load(std::memory_order_relaxed);
  snapshot.finished = finished_.load(std::memory_order_acquire);
  snapshot.looking = looking_.load(std::memory_order_relaxed);
  snapshot.looked = looked_.load(std::memory_order_relaxed);
  return snapshot;
}

void RunProgress::StartLook() noexcept { looking_.store(true, std::memory_order_relaxed); }

void RunProgress::Looked() noexcept { looked_.fetch_add(1, std::memory_order_relaxed); }

void RunProgress::EndLook() noexcept { looking_.store(false, std::memory_order_relaxed); }

void RunProgress::Start(std::size_t fileCount) noexcept {
  fileCount_.store(fileCount, std::memory_order_relaxed);
  started_.store(true, std::memory_order_release);
}

void RunProgress::Mirror(const ReadCounter& counter) noexcept {
  current_.size.store(counter.size.load(std::memory_order_relaxed), std::memory_order_relaxed);
  current_.read.store(counter.read.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void RunProgress::FileDone() noexcept {
  current_.size.store(0, std::memory_order_relaxed);
  current_.read.store(0, std::memory_order_relaxed);
  filesDone_.store(filesDone_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void RunProgress::Finish() noexcept { finished_.store(true, std::memory_order_release); }

}  // namespace mirevo
