/*
 * Feeds hand-built program options to the two functions that judge them and checks the answers.
 * One table covers whether a diff is coloured. The other test asks for a problem text: an empty
 * string accepts a combination of options, and a non-empty one refuses it.
 */
#include <gtest/gtest.h>

#include "app/RunMode.h"

namespace mirevo {
namespace {

TEST(RunModeTest, DiffColourFollowsTheChoiceTheTerminalAndNoColor) {
  // An empty noColor counts as unset, so kAuto on a terminal still gives colour with "", while "1"
  // turns it off. kAlways wins over both a missing terminal and "1".
  const struct {
    ColorChoice choice;
    bool terminal;
    const char* noColor;
    bool expected;
  } cases[] = {
      {ColorChoice::kAuto, true, nullptr, true}, {ColorChoice::kAuto, false, nullptr, false},
      {ColorChoice::kAuto, true, "1", false},    {ColorChoice::kAuto, true, "", true},
      {ColorChoice::kAlways, false, "1", true},  {ColorChoice::kNever, true, nullptr, false},
  };
  for (const auto& c : cases) {
    ProgramOptions options;
    options.diff = true;
    options.color = c.choice;
    const RunMode mode = RunModeFrom(options, c.terminal, c.noColor);
    EXPECT_EQ(mode.color, c.expected) << static_cast<int>(c.choice) << " " << c.terminal << " "
                                      << (c.noColor ? c.noColor : "(unset)");
    // The options set diff and leave dryRun alone, so the diff itself has to bring the dry run.
    EXPECT_TRUE(mode.dryRun);
  }
}

TEST(RunModeTest, CombinationsThatCannotBeMeant) {
  // Each call starts from default options, so the fields set in the lambda alone decide the
  // verdict.
  auto with = [](auto change) {
    ProgramOptions options;
    change(options);
    return RunModeProblem(options);
  };
  EXPECT_EQ(with([](ProgramOptions& o) { o.dryRun = o.json = true; }), "");
  EXPECT_EQ(with([](ProgramOptions& o) {
              o.backupDir = "/nonexistent/b";
              o.json = true;
            }),
            "");
  EXPECT_NE(with([](ProgramOptions& o) { o.diff = o.json = true; }), "");
  EXPECT_NE(with([](ProgramOptions& o) {
              o.backupDir = "b";
              o.dryRun = true;
            }),
            "");
  EXPECT_NE(with([](ProgramOptions& o) {
              o.undoDir = "b";
              o.arguments = {"*.txt"};
            }),
            "");
  EXPECT_NE(with([](ProgramOptions& o) {
              o.undoDir = "b";
              o.json = true;
            }),
            "");
  EXPECT_NE(with([](ProgramOptions& o) {
              o.dryRun = true;
              o.frontEnd = FrontEndChoice::kDesktop;
            }),
            "");
}

}  // namespace
}  // namespace mirevo
