// How the run on the worker thread tells the progress window what it does: every RunObserver call
// only notes what it says in a shared record, which the window reads at its own pace. Nothing
// queues up per file, so the window is as current after a million files as after ten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "core/run/RunReplacement.h"

namespace mirevo {

// How many changed files the record keeps, and a box names before it says how many more.
inline constexpr std::size_t kChangedNamed = 10;

// What the run has told so far, written by ProgressRelay under the window's mutex.
struct RunTold {
  bool discovered = false;
  DiscoveryReport discovery;
  bool started = false;
  std::size_t fileCount = 0;
  std::size_t pairCount = 0;
  std::uint64_t steps = 0;  // how many steps so far: a new one is shown
  std::string path;
  std::string search;
  std::uint64_t filesDone = 0;
  std::uint64_t filesChanged = 0;
  std::uint64_t replacements = 0;
  std::vector<std::string> changedPaths;  // the first ones, as many as a box names
  std::vector<std::string> binaryLeftOut;
  bool completed = false;
  bool returned = false;  // the runner returned or threw (`error`)
  std::exception_ptr error;
};

// Stands in for the window on the worker thread.
class ProgressRelay final : public RunObserver {
 public:
  ProgressRelay(RunTold& told, std::mutex& mutex) : m_told(told), m_mutex(mutex) {}
  void OnDiscovery(const DiscoveryReport& report) override;
  void OnRunStart(std::size_t fileCount, std::size_t pairCount) override;
  void OnRunStep(const std::string& path, const std::string& search) override;
  void OnFileDone(const std::string& path, const RewriteResult& result) override;
  void OnRunComplete() override;

 private:
  RunTold& m_told;
  std::mutex& m_mutex;
};

}  // namespace mirevo
