// The stages of a single pair: the search for one string, plain or with the match options, and
// the one-byte search string's own fast way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/MatchOptions.h"
#include "core/stream/ByteRun.h"
#include "core/stream/Finder.h"
#include "core/stream/Stage.h"

namespace mirevo {

// A search string as it is, without the match options.
class PlainPair {
 public:
  PlainPair(std::string_view search, std::string_view replace, std::uint32_t pair)
      : search_(search), replace_(replace), pair_(pair), finder_(search) {}

  std::size_t Keep() const { return search_.size() - 1; }
  std::size_t Hold(const char* begin, const char* end) const;
  bool Next(const Region& g, const char* pos, Hit& hit);
  void Forget();
  void Reset() { finder_.Reset(search_); }

 private:
  std::string_view search_;
  std::string_view replace_;
  std::uint32_t pair_;
  Finder finder_;
};

// A search string with -i (compared with ASCII letters folded) or -w (only where no word byte
// lies on either side), or both.
class MatchedPair {
 public:
  // With -i, `search` is folded already.
  MatchedPair(std::string_view search, std::string_view replace, std::uint32_t pair,
              MatchOptions match)
      : search_(search), replace_(replace), pair_(pair), match_(match), finder_(search) {}

  std::size_t Keep() const { return search_.size() - 1 + (match_.word ? 1 : 0); }
  std::size_t Hold(const char* begin, const char* end) const;
  bool Next(const Region& g, const char* pos, Hit& hit);
  void Forget();
  void Reset() { finder_.Reset(search_); }

 private:
  const char* FindMatched(const char* p, const char* stopAt);

  std::string_view search_;
  std::string_view replace_;
  std::uint32_t pair_;
  MatchOptions match_;
  Finder finder_;
};

// A one-byte search string with a replacement of at most 32 bytes, plain. Nothing is held back,
// so nothing is detached either: its input stays until it is used up.
class ByteStage final : public StageRun {
 public:
  ByteStage(char search, std::string_view replace, std::uint32_t pair)
      : pair_(search, replace), replace_(replace), index_(pair) {}

  void Start(std::uint64_t* counts) override;
  StepEnd Step(const Piece& in, Output& out, Piece& piece) override;
  StepEnd Finish(Output& out, Piece& piece) override;
  std::size_t Unread(const Piece& /*in*/) const override { return static_cast<std::size_t>(-1); }
  void Detach(const Piece& /*in*/) override {}
  bool touched() const override { return touched_; }

 private:
  ByteReplacement pair_;
  std::string_view replace_;
  std::uint32_t index_;
  std::uint64_t* counts_ = nullptr;
  bool started_ = false;  // the current input is begun
  std::size_t from_ = 0;  // the input's bytes before this are passed on
  std::size_t pos_ = 0;   // and those before this hold no occurrence
  std::string_view replacing_;
  bool touched_ = false;
};

}  // namespace mirevo
