#include "core/run/FilesInFlight.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/base/FileError.h"
#include "core/base/Path.h"

namespace mirevo {

namespace {

// Descriptors the process has open now.
std::size_t OpenDescriptors() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return 64;
  std::size_t count = 0;
  while (::readdir(directory) != nullptr) ++count;
  ::closedir(directory);
  return count;
}

// About 20 microseconds of waiting before the committer sleeps.
constexpr int kSpins = 2000;

// Helper threads one large file's threaded stream takes: a reader and a writer.
constexpr int kThreadsPerLargeFile = 2;

}  // namespace

std::size_t FilesInFlightWindow(std::size_t workers) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  const std::size_t soft = limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : limit.rlim_cur;
  // Room for the front ends, the backup and the walk's own reopening of directories.
  const std::size_t reserve = OpenDescriptors() + 32;
  if (soft <= reserve + 3) return 1;
  // Far ahead of the committer, so that a large file among small ones is ready by its turn;
  // the byte budget bounds what that holds.
  return std::min((soft - reserve) / 3, std::max<std::size_t>(64 * workers, 256));
}

bool AnonymousTempFilesWork() {
  const int fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

FilesInFlight::FilesInFlight(TargetWalk& walk, const PairList& pairs, const RewriteOptions& options,
                             std::uint64_t byteBudget, std::size_t workers, std::size_t window,
                             InFlightSelection selection)
    : walk_(walk),
      pairs_(pairs),
      options_(options),
      userStop_(options.stop),
      replays_(options.tee != nullptr),
      selection_(std::move(selection)),
      count_(selection_.files.empty() ? walk.files().size() : selection_.files.size()),
      window_(std::max<std::size_t>(window, 1)),
      spareThreads_(static_cast<int>(UsableCores()) - static_cast<int>(workers)),
      firstFailed_(count_),
      byteBudget_(byteBudget),
      slots_(window_),
      shared_(walk) {
  if (!selection_.sameFileBefore.empty()) {
    awaited_.assign(count_, false);
    for (const std::size_t before : selection_.sameFileBefore) {
      if (before < count_) awaited_[before] = true;
    }
  }
  options_.stop = &over_;
  options_.tee = nullptr;
  options_.beforeReplace = {};
  options_.anonymousTemp = true;
  try {
    for (std::size_t i = 0; i < workers; ++i)
      threads_.emplace_back([this] { Work(); }, kWorkerStack);
  } catch (const std::system_error&) {
    // Fewer workers than asked for; without any, Take prepares each file itself.
  }
}

FilesInFlight::~FilesInFlight() {
  Over();
  for (Thread& thread : threads_) thread.join();
}

void FilesInFlight::Wake(std::condition_variable& wakes, bool all) {
  if (sleepers_.load() == 0) return;
  std::lock_guard<std::mutex> lock(sleepMutex_);
  if (all) {
    wakes.notify_all();
  } else {
    wakes.notify_one();
  }
}

void FilesInFlight::Over() {
  over_ = true;
  std::lock_guard<std::mutex> lock(sleepMutex_);
  windowMoved_.notify_all();
}

bool FilesInFlight::Stopped() const {
  return userStop_ != nullptr && userStop_->load(std::memory_order_relaxed);
}

void FilesInFlight::Retire(Prepared done) {
  if (!awaited_.empty() && awaited_[done.position]) {
    // Its next name waits to lock the file, which this one holds until it is closed.
    const std::size_t position = done.position;
    done = Prepared{};
    letGo_.store(position + 1);
    Wake(windowMoved_, /*all=*/true);
    return;
  }
  bool many;
  {
    const MutexLock lock(retiredMutex_);
    retired_.push_back(std::move(done));
    many = retired_.size() >= window_;
  }
  // Workers that all wait for the committer free nothing: descriptors must not pile up.
  if (many) DropRetired();
}

void FilesInFlight::DropRetired() {
  std::vector<Prepared> done;
  {
    const MutexLock lock(retiredMutex_);
    done.swap(retired_);
  }
}

void FilesInFlight::Work() {
  Directory last;
  for (;;) {
    DropRetired();
    const std::size_t position = next_.fetch_add(1);
    if (position >= count_) return;
    // Its slot is free once the file a window before it was taken.
    if (position >= taken_.load() + window_) {
      std::unique_lock<std::mutex> lock(sleepMutex_);
      ++sleepers_;
      windowMoved_.wait(lock, [&] { return over_ || position < taken_.load() + window_; });
      --sleepers_;
    }
    if (over_ || position > firstFailed_.load()) return;
    Slot& slot = slots_[position % window_];
    Prepare(position, slot, last);
    if (slot.failure != nullptr && !selection_.keepGoing) {
      std::size_t failed = firstFailed_.load();
      while (position < failed && !firstFailed_.compare_exchange_weak(failed, position)) {
      }
    }
    slot.ready.store(true);
    if (position == taken_.load()) Wake(committerWakes_, /*all=*/true);
  }
}

std::shared_ptr<const FileDescriptor> FilesInFlight::DirectoryOf(std::size_t index,
                                                                 Directory& last) {
  // Files of one directory come one after another: they share one descriptor, which each worker
  // keeps for as long as its files lie there.
  const std::size_t which = walk_.DirectoryOf(index);
  if (which == last.index) return last.descriptor;
  last = Directory{which, shared_.DirectoryOf(index)};
  return last.descriptor;
}

bool FilesInFlight::WaitUntilLetGo(std::size_t position) {
  if (letGo_.load() <= position) {
    std::unique_lock<std::mutex> lock(sleepMutex_);
    ++sleepers_;
    windowMoved_.wait(lock, [&] { return over_ || letGo_.load() > position; });
    --sleepers_;
  }
  return !over_;
}

bool FilesInFlight::WaitForRoom(std::size_t position, std::uint64_t size) {
  const auto fits = [&] {
    return position == taken_.load() || bytesInFlight_.load() + size <= byteBudget_;
  };
  if (!fits()) {
    std::unique_lock<std::mutex> lock(sleepMutex_);
    ++sleepers_;
    windowMoved_.wait(lock, [&] { return over_ || fits(); });
    --sleepers_;
  }
  if (over_) return false;
  bytesInFlight_ += size;
  return true;
}

void FilesInFlight::Prepare(std::size_t position, Slot& slot, Directory& last) {
  const std::size_t index = selection_.files.empty() ? position : selection_.files[position];
  const std::string& path = walk_.files()[index];
  // A large file reads and writes on helper threads only where cores are left for them.
  RewriteOptions options = options_;
  const bool threads = spareThreads_.fetch_sub(kThreadsPerLargeFile) >= kThreadsPerLargeFile;
  if (!threads) spareThreads_.fetch_add(kThreadsPerLargeFile);
  options.threadedStream = threads;
  options.readCounter = &slot.counter;
  try {
    const std::size_t before =
        selection_.sameFileBefore.empty() ? count_ : selection_.sameFileBefore[position];
    if (before < count_ && !WaitUntilLetGo(before)) throw RunInterrupted();
    slot.prepared.directory = DirectoryOf(index, last);
    if (!selection_.sizes.empty()) {
      slot.bytes = selection_.sizes[position];
    } else {
      // A file that cannot be looked at is prepared at once, to fail as its rewrite fails.
      struct stat st;
      slot.bytes = ::fstatat(slot.prepared.directory->get(), SplitLastComponent(path).name.data(),
                             &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISREG(st.st_mode)
                       ? static_cast<std::uint64_t>(st.st_size)
                       : 0;
    }
    if (!WaitForRoom(position, slot.bytes)) {
      slot.bytes = 0;
      throw RunInterrupted();
    }
    slot.prepared.rewrite =
        std::make_unique<PreparedRewrite>(path, pairs_, options, slot.prepared.directory->get());
    // A file that will not be replaced, nor its content replayed, needs nothing more: its
    // descriptors go now, not on the committer's thread.
    if (!replays_ && (!slot.prepared.rewrite->result().changed || options.dryRun)) {
      slot.prepared.rewrite->Release();
      slot.prepared.directory.reset();
    } else {
      slot.prepared.rewrite->Stage();
    }
  } catch (...) {
    slot.failure = std::current_exception();
  }
  if (threads) spareThreads_.fetch_add(kThreadsPerLargeFile);
}

FilesInFlight::Prepared FilesInFlight::Take(std::size_t position, RunProgress* progress) {
  Slot& slot = slots_[position % window_];
  if (threads_.empty() && !slot.ready.load()) {
    // No worker could be started: the file is prepared here.
    next_ = position + 1;
    Directory last;
    Prepare(position, slot, last);
    slot.ready = true;
  }
  // The next file is most often only moments away: a short spin saves a sleep and a wake-up,
  // which cost more than preparing a small file.
  for (int spin = 0; spin < kSpins && !slot.ready.load(std::memory_order_acquire); ++spin) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Its worker may wait for room in the budget, which it has now that this file is next.
  if (!slot.ready.load()) Wake(windowMoved_, /*all=*/true);
  while (!slot.ready.load() && !Stopped()) {
    // Only a file the committer waits for is in progress for a display: a large one, or one
    // whose worker has not reached it yet.
    if (progress != nullptr) progress->Mirror(slot.counter);
    std::unique_lock<std::mutex> lock(sleepMutex_);
    ++sleepers_;
    // Ctrl-C reaches the run through the flag alone: look at it a few times a second.
    committerWakes_.wait_for(lock, std::chrono::milliseconds(20),
                             [&] { return slot.ready.load(); });
    --sleepers_;
  }
  if (Stopped()) {
    Over();
    throw RunInterrupted();
  }
  Prepared prepared = std::move(slot.prepared);
  prepared.position = position;
  const std::exception_ptr failure = std::exchange(slot.failure, nullptr);
  bytesInFlight_ -= std::exchange(slot.bytes, 0);
  slot.ready = false;
  // The file a window on starts counting from nothing.
  slot.counter.size.store(0, std::memory_order_relaxed);
  slot.counter.read.store(0, std::memory_order_relaxed);
  taken_.store(position + 1);
  if (failure != nullptr && selection_.keepGoing) {
    prepared.failure = failure;
  } else if (failure != nullptr) {
    Over();
    std::rethrow_exception(failure);
  }
  // Waking the workers that wait for a free slot costs the committer more than a small file
  // does, so they are woken a few slots at a time; the window holds far more files than workers.
  if ((position + 1) % std::max<std::size_t>(window_ / 4, 1) == 0) Wake(windowMoved_, /*all=*/true);
  return prepared;
}

}  // namespace mirevo
