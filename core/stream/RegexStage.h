// The stage of a --regex pair. It takes each input into a buffer of its own and passes on what
// it has decided: without -U each line is searched on its own (its line feed is no part of it),
// with -U the stream as a whole. Where the engine says a match may go on past the bytes there are
// (a partial match), the bytes from its start wait for the next input, up to the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/stream/RegexPattern.h"
#include "core/stream/Stage.h"

struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace mirevo {

class RegexStage final : public StageRun {
 public:
  explicit RegexStage(const RegexPattern& pattern);
  ~RegexStage() override;
  RegexStage(const RegexStage&) = delete;
  RegexStage& operator=(const RegexStage&) = delete;

  void Start(std::uint64_t* counts) override;
  StepEnd Step(const Piece& in, Output& out, Piece& piece) override;
  StepEnd Finish(Output& out, Piece& piece) override;
  std::size_t Unread(const Piece& in) const override;
  void Detach(const Piece& in) override;
  bool touched() const override { return touched_; }

 private:
  enum class Phase {
    kJoin,     // the input's first line, joined in buf_ to the part of it held back
    kInPlace,  // the input's whole lines after it, where they lie
    kTail,     // buf_ alone: the input's last bytes after its last line feed, or all of it
  };

  void Begin(const Piece& in);
  void InPlace(const Piece& in, std::size_t from);
  void Tail(const Piece& in, std::size_t from);
  void Restart();
  // Copies `in` after the bytes held back.
  void Take(const Piece& in);
  // The bytes being searched: a part of the current input, or buf_.
  const char* Data() const { return inPlace_ ? view_ : buf_.data(); }
  std::size_t Size() const { return inPlace_ ? viewSize_ : buf_.size(); }
  // Passes on what is decided and finds what comes next, until more input (or the end) is
  // needed (kConsumed), the block is full (kFull) or a long stretch goes as a piece (kPiece).
  StepEnd Run(Output& out, Piece& piece, bool atEnd);
  // Passes on the stretch up to target_ and the pending replacement.
  StepEnd Flush(Output& out, Piece& piece);
  void Search(bool atEnd);
  int Match(std::size_t end, bool complete, bool anchoredNotEmpty);
  void Compact();
  [[noreturn]] void Stopped(int code) const;

  const RegexPattern& pattern_;
  pcre2_real_match_data_8* data_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
  pcre2_real_jit_stack_8* stack_ = nullptr;
  std::uint64_t* counts_ = nullptr;

  std::string buf_;
  Phase phase_ = Phase::kTail;
  bool inPlace_ = false;
  const char* view_ = nullptr;  // kInPlace: the input's bytes being searched
  std::size_t viewSize_ = 0;
  std::size_t joinEnd_ = 0;   // kJoin: the input's bytes up to its first line's end
  std::size_t lastLine_ = 0;  // the input's bytes up to its last line's end
  std::size_t subject_ = 0;   // where the subject (the line, or the stream) begins in buf_
  bool subjectReal_ = true;   // false: it began before buf_, whose first bytes are context
  std::size_t pos_ = 0;       // the next search starts here
  bool notEmptyAt_ = false;  // it follows an empty match at pos_: only a longer one may start there
  std::size_t emit_ = 0;     // the bytes before this went on (or were replaced)
  std::size_t target_ = 0;   // the bytes before this go on, then the match if one is pending
  bool matchPending_ = false;
  std::size_t matchEnd_ = 0;
  std::string replacement_;
  std::size_t replaced_ = 0;  // how much of replacement_ went on
  bool waiting_ = false;      // everything decided is found: more input, or the end, is needed
  bool taken_ = false;        // the current input is in buf_
  bool finishing_ = false;
  bool touched_ = false;
};

}  // namespace mirevo
