#include "app/RunInputs.h"

#include <sys/stat.h>

#include <iterator>
#include <utility>

#include "app/RegexCheck.h"
#include "app/RunReport.h"
#include "core/base/FileError.h"
#include "core/setup/PairFile.h"

namespace mirevo {

namespace {

// The pairs of the files read so far, with where each was given (for --regex's messages).
class PairFilesRead {
 public:
  // A name a pair is kept only where a pattern's refusal needs it.
  explicit PairFilesRead(bool keepOrigins) : keepOrigins_(keepOrigins) {}

  // Appends the pairs of `file`, read under `name`, and returns the file's identity.
  std::optional<RunParameters::FileIdentity> Read(FileDescriptor file, const std::string& name) {
    std::optional<RunParameters::FileIdentity> identity;
    struct stat st;
    if (::fstat(file.get(), &st) == 0) identity = RunParameters::FileIdentity{st.st_dev, st.st_ino};
    PairList part = ReadPairs(file.get(), name);
    if (pairs.empty() && pairs.warnings.empty()) {
      // The first file's list as it is: a million pairs are not moved one by one.
      pairs = std::move(part);
      if (keepOrigins_) {
        origins.reserve(pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          origins.push_back(PairOrigin{name, i < pairs.lines.size() ? pairs.lines[i] : 0});
        }
      }
    } else {
      for (std::size_t i = 0; i < part.size(); ++i) {
        pairs.Add(std::move(part.searchStrings[i]), std::move(part.replaceStrings[i]));
        if (keepOrigins_) {
          origins.push_back(PairOrigin{name, i < part.lines.size() ? part.lines[i] : 0});
        }
      }
      std::move(part.warnings.begin(), part.warnings.end(), std::back_inserter(pairs.warnings));
    }
    if (pairs.size() > kPairFileMaxPairs) {
      throw FileError(FileErrorCause::kOther, FileOperation::kRead, name, 0, Leftover::kNothing,
                      "the pair files give more than 1,000,000 pairs, the most one run takes; "
                      "split them and run mirevo once for each part, in order");
    }
    return identity;
  }

  PairList pairs;
  std::vector<PairOrigin> origins;

 private:
  bool keepOrigins_;
};

}  // namespace

RunInputs LoadRunInputs(const RunParameters& parameters, FileDescriptor pairFile,
                        std::vector<FileDescriptor> morePairFiles, const PairList& given,
                        bool strict) {
  RunInputs inputs;
  PairFilesRead read(parameters.match.regex);
  if (pairFile.get() >= 0) {
    inputs.pairFileIdentity = read.Read(std::move(pairFile), parameters.pairFile);
  }
  for (std::size_t i = 0; i < morePairFiles.size(); ++i) {
    inputs.morePairFileIdentities.push_back(
        read.Read(std::move(morePairFiles[i]), parameters.morePairFiles[i])
            .value_or(RunParameters::FileIdentity{}));
  }
  inputs.pairs = std::move(read.pairs);
  PairList& pairs = inputs.pairs;
  if (parameters.match.multiline && !parameters.match.regex) {
    inputs.refusal = "option '-U' goes with --regex: it lets a pattern's match span line ends";
    return inputs;
  }
  if (parameters.match.regex) {
    PairList all = pairs;
    for (std::size_t i = 0; i < given.size(); ++i) {
      all.Add(given.searchStrings[i], given.replaceStrings[i]);
      read.origins.push_back(PairOrigin{{}, i + 1});
    }
    inputs.refusal = RefusedPatterns(all, read.origins, parameters.match, pairs.warnings);
    if (!inputs.refusal.empty()) return inputs;
  }
  if (strict && !pairs.warnings.empty()) {
    inputs.refusal = PairFileWarningsSummary(parameters.pairFile, pairs.warnings) +
                     " and --strict is given; no file was touched:";
    for (const PairFileWarning& warning : pairs.warnings) {
      inputs.refusal += "\n  " + PairFileWarningText(parameters.pairFile, warning);
    }
    return inputs;
  }
  if (pairs.size() + given.size() > kPairFileMaxPairs) {
    inputs.refusal =
        "the pair file and --pair give more than 1,000,000 pairs, the most one run takes; split "
        "them and run mirevo once for each part, in order";
    return inputs;
  }
  // After the files' pairs: a one-off pair on the command line amends a kept list.
  for (std::size_t i = 0; i < given.size(); ++i) {
    pairs.Add(given.searchStrings[i], given.replaceStrings[i]);
  }
  return inputs;
}

}  // namespace mirevo
