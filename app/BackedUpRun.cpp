/*
 * Runs a replacement with a RunBackup hooked in at three points: the tee and beforeReplace
 * options, and an observer wrapped around the caller's that drives the backup before passing calls
 * on.
 */
#include "app/BackedUpRun.h"

#include <optional>

#include "core/backup/Backup.h"

namespace mirevo {

namespace {

// Opens the backup once the files are found and starts each file's fingerprint afresh.
class BackupObserver final : public RunObserver {
 public:
  BackupObserver(RunObserver& inner, RunBackup& backup) : inner_(inner), backup_(backup) {}
  void OnDiscovery(const DiscoveryReport& report) override { inner_.OnDiscovery(report); }
  void OnRunStart(std::size_t fileCount, std::size_t pairCount) override {
    // Comes before the inner call, so if Open throws, the caller's observer never hears that the
    // run started.
    backup_.Open();
    inner_.OnRunStart(fileCount, pairCount);
  }
  void OnRunStep(const std::string& path, const std::string& search) override {
    inner_.OnRunStep(path, search);
  }
  void OnFileDone(const std::string& path, const RewriteResult& result) override {
    backup_.FileDone();
    inner_.OnFileDone(path, result);
  }
  void OnRunComplete() override { inner_.OnRunComplete(); }

 private:
  RunObserver& inner_;
  RunBackup& backup_;
};

}  // namespace

void RunWithBackup(const RunParameters& parameters, const PairList& pairs, RunObserver& observer,
                   RunOptions options, RunProgress* progress) {
  if (parameters.backupDir.empty()) {
    RunReplacement(parameters, pairs, observer, options, progress);
    return;
  }
  RunBackup backup(parameters.backupDir);
  // `options` is this function's own copy, so the pointer and the reference to the local backup
  // set here do not reach the caller's options.
  options.tee = &backup;
  options.beforeReplace = [&backup](const ReplaceMoment& moment) { backup.BeforeReplace(moment); };
  BackupObserver backupObserver(observer, backup);
  RunReplacement(parameters, pairs, backupObserver, options, progress);
}

}  // namespace mirevo
