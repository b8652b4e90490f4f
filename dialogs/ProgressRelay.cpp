/*
 * The callbacks fold a run's events into one shared record, each making its changes under the
 * mutex, so a reader that holds it sees a path together with its own search string and step count.
 * Totals add up, while the current path and search are overwritten.
 */
#include "dialogs/ProgressRelay.h"

namespace mirevo {

void ProgressRelay::OnDiscovery(const DiscoveryReport& report) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_told.discovery = report;
  m_told.discovered = true;
}

void ProgressRelay::OnRunStart(std::size_t fileCount, std::size_t pairCount) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_told.fileCount = fileCount;
  m_told.pairCount = pairCount;
  m_told.started = true;
}

void ProgressRelay::OnRunStep(const std::string& path, const std::string& search) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_told.path = path;
  m_told.search = search;
  ++m_told.steps;
}

void ProgressRelay::OnFileDone(const std::string& path, const RewriteResult& result) {
  std::uint64_t replacements = 0;
  // Summed before the lock is taken, to hold it briefly: counts of 2, 0 and 5 add 7.
  for (const std::uint64_t count : result.replacements) replacements += count;
  const std::lock_guard<std::mutex> lock(m_mutex);
  ++m_told.filesDone;
  m_told.replacements += replacements;
  if (result.binary) m_told.binaryLeftOut.push_back(path);
  if (result.changed) {
    ++m_told.filesChanged;
    // The count above goes on past this limit: after 12 changed files it says 12 while the list
    // holds the first 10.
    if (m_told.changedPaths.size() < kChangedNamed) m_told.changedPaths.push_back(path);
  }
}

void ProgressRelay::OnRunComplete() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_told.completed = true;
}

}  // namespace mirevo
