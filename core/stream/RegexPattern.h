// A search string of --regex compiled once for the run: the pattern for the engine (with the
// run's -i, -w and -U), and the replacement as literal parts and group numbers. Read-only once
// made; every stage that runs it keeps its own match state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/MatchOptions.h"

struct pcre2_real_code_8;

namespace mirevo {

// A pattern or a replacement the engine or the replacement's rules refuse. `column` counts bytes
// from 1 in the string `inReplacement` names.
class RegexError : public std::exception {
 public:
  RegexError(std::string text, std::size_t column, bool inReplacement)
      : text_(std::move(text)), column_(column), inReplacement_(inReplacement) {}
  const char* what() const noexcept override { return text_.c_str(); }
  std::size_t column() const { return column_; }
  bool inReplacement() const { return inReplacement_; }

 private:
  std::string text_;
  std::size_t column_;
  bool inReplacement_;
};

// A match that stopped before it was decided: the engine's step or memory bound, or, with -U, a
// match that needs more than the window. Thrown from a stage; the file's rewrite is abandoned.
class RegexStopped : public std::exception {
 public:
  explicit RegexStopped(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

class RegexPattern {
 public:
  // With -U, the most bytes one match may need, from its start to the last byte the engine
  // looks at; without it, the most a line may hold back (a line is read in parts beyond it).
  static constexpr std::size_t kWindow = std::size_t{1} << 20;
  // The engine's bounds for one search: steps of its backtracking, and its memory.
  static constexpr std::uint32_t kMatchLimit = 10000000;
  static constexpr std::uint32_t kHeapLimitKiB = 16384;
  static constexpr std::size_t kJitStack = std::size_t{8} << 20;

  // Throws RegexError for a pattern the engine refuses or a replacement naming a group the
  // pattern lacks. `pair` is the index counted in the run.
  RegexPattern(std::string_view pattern, std::string_view replace, std::uint32_t pair,
               MatchOptions match);
  ~RegexPattern();
  RegexPattern(const RegexPattern&) = delete;
  RegexPattern& operator=(const RegexPattern&) = delete;

  pcre2_real_code_8* code() const { return code_; }
  bool jit() const { return jit_; }
  std::uint32_t pair() const { return pair_; }
  bool multiline() const { return multiline_; }
  // The most bytes before a match's start the pattern looks at (at least 1).
  std::size_t lookbehind() const { return lookbehind_; }
  // Whether some subject may give an empty match.
  bool canMatchEmpty() const { return canMatchEmpty_; }
  // A byte every match holds (-1: none known): its first byte where `hintFirst`. Lets a search
  // by lines pass over the lines without it.
  int hint() const { return hint_; }
  // Where not empty, the bytes every match begins with (then hintFirst() holds too).
  const std::string& prefix() const { return prefix_; }
  bool hintFirst() const { return hintFirst_; }
  // The group count, for the match state.
  std::uint32_t groups() const { return groups_; }

  // Appends the replacement of the match whose group bounds `ovector` holds in `subject`.
  void Expand(const char* subject, const std::size_t* ovector, std::string& out) const;

 private:
  struct Part {
    std::uint32_t group;  // kLiteral: the text
    std::string text;
  };
  static constexpr std::uint32_t kLiteral = 0xffffffffu;

  void ParseReplacement(std::string_view replace);

  pcre2_real_code_8* code_ = nullptr;
  bool jit_ = false;
  std::uint32_t pair_;
  bool multiline_;
  std::size_t lookbehind_ = 1;
  bool canMatchEmpty_ = false;
  std::uint32_t groups_ = 0;
  int hint_ = -1;
  std::string prefix_;
  bool hintFirst_ = false;
  std::vector<Part> parts_;
};

}  // namespace mirevo
