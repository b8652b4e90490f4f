// The journal of what a run has beside its targets: what the next run from the same working
// directory takes back, what it names instead, and what it does not trust.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "core/file/InFlightJournal.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::PathExists;
using testing::ReadFile;
using testing::ScopedCwd;
using testing::TempTree;
using testing::WriteFile;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Moves the file's modification time a minute ahead: written after anything before it, on any
// clock granularity.
void Later(const std::string& path) {
  struct timespec times[2];
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec += 60;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A run killed with `sibling` beside `target` (recorded as the new content, or as a copy not yet
// made), then `meddle` done to what it left; then the next run opens the journal.
struct Case {
  const char* name;
  bool copy;  // recorded as a copy about to be made, before it was
  std::function<void(const std::string& sibling)> meddle;
  std::optional<std::string> reason;  // nullopt: taken back; "": nothing found
};

TEST(InFlightJournalTest, TheNextRunTakesBackOnlyWhatTheRunLeft) {
  const Case cases[] = {
      {"left as it was", false, [](const std::string&) {}, std::nullopt},
      {"a copy made and not yet filled", true, [](const std::string& s) { WriteFile(s, ""); },
       std::nullopt},
      {"renamed over its target", false, [](const std::string& s) { ::unlink(s.c_str()); }, ""},
      {"changed since", false, [](const std::string& s) { WriteFile(s, ReadFile(s) + "an edit"); },
       "it changed after that run"},
      {"another file under its name", false,
       [](const std::string& s) {
         WriteFile(s + ".x", "new content");
         ::rename((s + ".x").c_str(), s.c_str());
       },
       "another file has its name now"},
      // As large and perhaps under the same inode, which a file system may give again: written
      // after the record all the same.
      {"written again in place", false,
       [](const std::string& s) {
         WriteFile(s, "NEW CONTENT");
         Later(s);
       },
       "it changed after that run"},
      {"another name for it", false,
       [](const std::string& s) { ::link(s.c_str(), (s + ".other").c_str()); },
       "it has another name now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.MakeDir("cwd");
    const std::string target = tree.Write("t/a.txt", "old content");
    const std::string sibling = tree / "t/.mirevo-new-Ab12Cd";
    {
      const ScopedCwd cwd(tree / "cwd");
      const std::string content = "new content";
      if (!c.copy) WriteFile(sibling, content);
      {
        InFlightJournal journal(tree / "cwd");
        EXPECT_TRUE(journal.found().empty());
        if (c.copy) {
          journal.RecordCopy(target, ".mirevo-new-Ab12Cd", content.size(), nullptr);
        } else {
          journal.RecordPlaced(target, ".mirevo-new-Ab12Cd", StatOf(sibling), content.size());
        }
        // A kill leaves the journal as it is: its copy stands for it.
        ASSERT_EQ(::link(kJournalName, "kept"), 0);
      }
      ASSERT_FALSE(PathExists(tree / ("cwd/" + std::string(kJournalName))));
      ASSERT_EQ(::rename("kept", kJournalName), 0);
      c.meddle(sibling);
      const InFlightJournal next(tree / "cwd");
      if (c.reason && c.reason->empty()) {
        EXPECT_TRUE(next.found().empty());
        continue;
      }
      ASSERT_EQ(next.found().size(), 1u);
      const StrayFile& found = next.found().front();
      EXPECT_EQ(found.path, sibling);
      EXPECT_EQ(found.target, target);
      EXPECT_EQ(found.takenBack, !c.reason.has_value());
      EXPECT_EQ(found.reason, c.reason.value_or(""));
      EXPECT_EQ(PathExists(sibling), c.reason.has_value());
    }
    EXPECT_EQ(ReadFile(target), "old content");
  }
}

// A journal cut short names nothing; one that is not this user's own plain file is neither read,
// written through nor removed, and the run goes on without one.
TEST(InFlightJournalTest, WhatCannotBeTrustedIsLeftAlone) {
  TempTree tree;
  tree.MakeDir("cwd");
  const std::string target = tree.Write("t/a.txt", "old content");
  const std::string sibling = tree.Write("t/.mirevo-new-Ab12Cd", "new content");
  const ScopedCwd cwd(tree / "cwd");
  {
    InFlightJournal journal(tree / "cwd");
    journal.RecordPlaced(target, ".mirevo-new-Ab12Cd", StatOf(sibling), 11);
    ASSERT_EQ(::link(kJournalName, "kept"), 0);
  }
  const std::string whole = ReadFile(tree / "cwd/kept");
  WriteFile(kJournalName, whole.substr(0, whole.size() - 5));
  EXPECT_TRUE(InFlightJournal(tree / "cwd").found().empty());
  EXPECT_TRUE(PathExists(sibling));

  const std::string elsewhere = tree.Write("elsewhere", "not a journal");
  ASSERT_EQ(::symlink(elsewhere.c_str(), kJournalName), 0);
  {
    InFlightJournal journal(tree / "cwd");
    EXPECT_TRUE(journal.found().empty());
    journal.RecordPlaced(target, ".mirevo-new-Zz99Yy", StatOf(sibling), 11);
  }
  EXPECT_EQ(ReadFile(elsewhere), "not a journal");
  EXPECT_TRUE(S_ISLNK(StatOf(kJournalName).st_mode));
}

TEST(InFlightJournalTest, OnlyTheNamesARunGivesAreSiblingNames) {
  EXPECT_TRUE(IsSiblingName(".mirevo-new-Ab12Cd"));
  for (const char* name : {".mirevo-new-", ".mirevo-new-Ab12C", ".mirevo-new-Ab12Cde",
                           ".mirevo-new-Ab 2Cd", "mirevo-new-Ab12Cd", ".mirevo-journal"}) {
    EXPECT_FALSE(IsSiblingName(name)) << name;
  }
}

}  // namespace
}  // namespace mirevo
