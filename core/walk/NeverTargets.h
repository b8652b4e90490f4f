// The files a walk never takes, whatever the patterns say: mirevo's own (its temporary file, its
// journal, what a killed run left beside a target) and the run's pair files.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/RunParameters.h"
#include "core/file/InFlightJournal.h"
#include "core/file/TempFile.h"

namespace mirevo {

// Whether `name` is one of mirevo's own files.
inline bool IsLeftoverName(const std::string& name) {
  return name == kTempFileName || name == kJournalName || name.compare(0, 12, ".mirevo-new-") == 0;
}

// Whether `st` is the file of one of `identities` (the pair files').
inline bool IsIdentity(const std::vector<RunParameters::FileIdentity>& identities,
                       const struct stat& st) {
  return std::any_of(identities.begin(), identities.end(), [&st](const auto& identity) {
    return st.st_dev == identity.device && st.st_ino == identity.inode;
  });
}

}  // namespace mirevo
