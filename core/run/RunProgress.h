// How far a run has got, for a display that polls it from another thread: the terminal's
// progress line, the desktop's progress window.
//
// Use: make one RunProgress that outlives the run and its display, pass it to RunReplacement,
// and call Read() from a timer on any thread, a few times a second. Read() takes no lock, never
// waits and never slows the run: the run only makes relaxed atomic stores, one per file and one
// per read block of the file in progress. A RunProgress serves one run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/file/ReplaceInFile.h"

namespace mirevo {

// From this size on a display shows how far into the file the run is; smaller ones go by too fast.
inline constexpr std::uint64_t kProgressBytesFrom = 4 << 20;

class RunProgress {
 public:
  struct Snapshot {
    bool started = false;       // the walk is over: fileCount is final
    bool finished = false;      // the run is over, whichever way it ended
    std::size_t fileCount = 0;  // the files the run takes
    std::size_t filesDone = 0;  // of them, the files done (replaced or left alone), in walk order
    // The file in progress, the one at index filesDone in walk order (also with -j N, where later
    // files may be under way already): its size and how much of it has been read so far, both 0
    // until it is opened. currentRead never exceeds currentSize here.
    std::uint64_t currentSize = 0;
    std::uint64_t currentRead = 0;
    // The look at every file before the first replacement is under way, and has gone through
    // `looked` files so far, in no particular order; filesDone is 0 meanwhile.
    bool looking = false;
    std::size_t looked = 0;
  };

  // What the run has done, at about this moment. Safe from any thread at any time.
  Snapshot Read() const noexcept;

  // For RunReplacement's own thread (the one that commits the files, in walk order):
  // the walk found `fileCount` files.
  void Start(std::size_t fileCount) noexcept;
  // Where the rewrite of the file in progress counts its reads.
  ReadCounter& current() noexcept { return current_; }
  // Copies what another thread's rewrite of the file in progress counted so far.
  void Mirror(const ReadCounter& counter) noexcept;
  // The look before the first replacement begins, has gone through one more file (from any of
  // the threads that look), or is over.
  void StartLook() noexcept;
  void Looked() noexcept;
  void EndLook() noexcept;
  // The file in progress is done; the next one becomes the file in progress.
  void FileDone() noexcept;
  // The run is over.
  void Finish() noexcept;

 private:
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::size_t> fileCount_{0};
  std::atomic<std::size_t> filesDone_{0};
  std::atomic<bool> looking_{false};
  std::atomic<std::size_t> looked_{0};
  ReadCounter current_;
};

}  // namespace mirevo
