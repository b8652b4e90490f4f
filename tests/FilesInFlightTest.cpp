// A run with many files in flight against the same run one file after another, through the
// binary: random trees, and every file, the JSON report, the dry run's text, the diff and the
// backup's manifest must come out byte for byte the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/Shell.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::ReadFile;
using testing::Shell;
using testing::ShellResult;
using testing::TempTree;

const char* const kWords[] = {"cat", "dog", "cow", "ab", "a", "b", "catdog", " ", "\n"};

// A tree of a few directories with small files, some of them without any occurrence, and now and
// then one of more than a MB.
void WriteTree(const TempTree& tree, const std::string& root, std::mt19937& random) {
  const int directories = 1 + static_cast<int>(random() % 6);
  for (int d = 0; d < directories; ++d) {
    const std::string directory = root + (d == 0 ? "" : "/d" + std::to_string(d));
    const int files = static_cast<int>(random() % 40);
    for (int f = 0; f < files; ++f) {
      std::string content;
      const bool plain = random() % 3 == 0;
      const std::size_t words = random() % 50 == 0 ? 700000 : random() % 400;
      for (std::size_t w = 0; w < words; ++w) {
        content += plain ? "x " : kWords[random() % std::size(kWords)];
      }
      tree.Write(directory + "/f" + std::to_string(f) + ".txt", content);
    }
    tree.Write(directory + "/skip.dat", "cat");
  }
}

// The large files stream on helper threads where cores are left for them, as far larger ones
// would.
const char* const kMirevo = "MIREVO_THREADED_FROM=1000000 mirevo ";

// What one run gave: its outputs and every file afterwards.
std::string RunAll(const TempTree& tree, const std::string& copy, const std::string& jobs) {
  const std::string dir = tree / copy;
  std::string seen;
  for (const char* mode : {"--dry-run", "--diff", "--dry-run --json"}) {
    const ShellResult preview =
        Shell(dir, kMirevo + jobs + " " + mode + " 'tree/*.txt' ../pairs.txt -r");
    seen += std::string(mode) + " status " + std::to_string(preview.status) + "\n" + preview.out +
            preview.err;
  }
  const ShellResult run =
      Shell(dir, kMirevo + jobs + " --json --backup=../" + copy +
                     "-backup 'tree/*.txt' ../pairs.txt -r && find tree -type f | sort | "
                     "xargs cat");
  seen += "run status " + std::to_string(run.status) + "\n" + run.out + run.err;
  seen += ReadFile(tree / (copy + "-backup/manifest"));
  return seen;
}

TEST(FilesInFlightTest, ManyFilesAtOnceGiveWhatOneAfterAnotherGives) {
  for (unsigned round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempTree tree;
    // The same tree twice, laid out from the same seed.
    std::mt19937 first(20261225u + round), second = first;
    WriteTree(tree, "seq/tree", first);
    WriteTree(tree, "par/tree", second);
    tree.Write("pairs.txt", round % 2 == 0 ? "cat dog\ndog cow\n" : "ab \"a b\"\ncatdog ^n\na A\n");
    std::string expected = RunAll(tree, "seq", "-j1");
    const std::string parallel = RunAll(tree, "par", "-j8");
    // The two copies' own names are the only difference allowed.
    for (const std::string& name : {tree / "seq", std::string("seq-backup")}) {
      std::string other = name;
      other.replace(other.size() - (name == "seq-backup" ? 10 : 3), 3, "par");
      for (std::size_t at = 0; (at = expected.find(name, at)) != std::string::npos;) {
        expected.replace(at, name.size(), other);
        at += other.size();
      }
    }
    EXPECT_TRUE(parallel == expected) << "one after another:\n"
                                      << expected.substr(0, 3000) << "\nat once:\n"
                                      << parallel.substr(0, 3000);
  }
}

}  // namespace
}  // namespace mirevo
