// A run that keeps the original of every file it replaces, as --backup does, for a front end that
// reports through its own RunObserver.
#pragma once

#include "core/base/PairList.h"
#include "core/base/RunParameters.h"
#include "core/run/RunProgress.h"
#include "core/run/RunReplacement.h"

namespace mirevo {

// RunReplacement, keeping backups in `parameters.backupDir` when it is set: the directory is
// opened once the files are found (a failure there throws FileError before any file is touched),
// and each file's original is kept and recorded just before it is replaced, so a run that fails
// or is stopped can be undone with UndoBackup. `progress` as for RunReplacement. Throws what
// RunReplacement throws.
void RunWithBackup(const RunParameters& parameters, const PairList& pairs, RunObserver& observer,
                   RunOptions options, RunProgress* progress = nullptr);

}  // namespace mirevo
