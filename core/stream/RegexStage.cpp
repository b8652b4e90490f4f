#include "core/stream/RegexStage.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace mirevo {

RegexStage::RegexStage(const RegexPattern& pattern) : pattern_(pattern) {
  data_ = pcre2_match_data_create_from_pattern(pattern.code(), nullptr);
  context_ = pcre2_match_context_create(nullptr);
  if (data_ == nullptr || context_ == nullptr) {
    pcre2_match_data_free(data_);
    pcre2_match_context_free(context_);
    throw std::bad_alloc();
  }
  pcre2_set_match_limit(context_, RegexPattern::kMatchLimit);
  pcre2_set_depth_limit(context_, RegexPattern::kMatchLimit);
  pcre2_set_heap_limit(context_, RegexPattern::kHeapLimitKiB);
}

RegexStage::~RegexStage() {
  pcre2_jit_stack_free(stack_);
  pcre2_match_context_free(context_);
  pcre2_match_data_free(data_);
}

void RegexStage::Start(std::uint64_t* counts) {
  ForgetAbsorbed();
  counts_ = counts;
  buf_.clear();
  subject_ = pos_ = emit_ = target_ = matchEnd_ = replaced_ = 0;
  subjectReal_ = true;
  notEmptyAt_ = matchPending_ = waiting_ = taken_ = finishing_ = touched_ = inPlace_ = false;
  phase_ = Phase::kTail;
  replacement_.clear();
}

StepEnd RegexStage::Step(const Piece& in, Output& out, Piece& piece) {
  touched_ = touched_ || in.touched;
  if (!taken_) Begin(in);
  for (;;) {
    const StepEnd end = Run(out, piece, false);
    if (end != StepEnd::kConsumed) return end;
    // Everything the bytes being searched decide went on: the input's next part.
    if (phase_ == Phase::kJoin && joinEnd_ < lastLine_) {
      InPlace(in, joinEnd_);
    } else if (phase_ == Phase::kJoin || phase_ == Phase::kInPlace) {
      Tail(in, lastLine_);
    } else {
      taken_ = false;
      return StepEnd::kConsumed;
    }
  }
}

// Without -U an input's whole lines are searched where they lie; only a line the input begins
// without its start, and the one it ends without its line feed, are copied.
void RegexStage::Begin(const Piece& in) {
  const void* last = pattern_.multiline() ? nullptr : ::memrchr(in.data, '\n', in.size);
  if (last == nullptr) {
    Take(in);
    phase_ = Phase::kTail;
    return;
  }
  lastLine_ = static_cast<std::size_t>(static_cast<const char*>(last) - in.data) + 1;
  if ((waiting_ || buf_.empty()) && !matchPending_ && subjectReal_ && subject_ == buf_.size() &&
      emit_ == buf_.size()) {
    buf_.clear();
    taken_ = true;
    InPlace(in, 0);
    return;
  }
  const void* first = std::memchr(in.data, '\n', in.size);
  joinEnd_ = static_cast<std::size_t>(static_cast<const char*>(first) - in.data) + 1;
  Take(Piece{in.data, joinEnd_, in.touched});
  phase_ = Phase::kJoin;
}

void RegexStage::InPlace(const Piece& in, std::size_t from) {
  view_ = in.data + from;
  viewSize_ = lastLine_ - from;
  inPlace_ = true;
  phase_ = Phase::kInPlace;
  Restart();
}

void RegexStage::Tail(const Piece& in, std::size_t from) {
  inPlace_ = false;
  buf_.assign(in.data + from, in.size - from);
  phase_ = Phase::kTail;
  Restart();
}

// The bytes being searched begin a line, and none of them went on yet.
void RegexStage::Restart() {
  subject_ = pos_ = emit_ = target_ = 0;
  subjectReal_ = true;
  notEmptyAt_ = waiting_ = false;
}

StepEnd RegexStage::Finish(Output& out, Piece& piece) {
  if (!finishing_) {
    finishing_ = true;
    waiting_ = false;  // what waited for more is decided now
  }
  const StepEnd end = Run(out, piece, true);
  if (end == StepEnd::kConsumed) finishing_ = false;
  return end;
}

std::size_t RegexStage::Unread(const Piece& in) const {
  if (!taken_) return in.size;
  const std::size_t left = Size() - std::min(emit_, Size());
  switch (phase_) {
    case Phase::kJoin:
      return left + in.size - joinEnd_;
    case Phase::kInPlace:
      return left + in.size - lastLine_;
    case Phase::kTail:
      break;
  }
  return left;
}

void RegexStage::Detach(const Piece& in) {
  if (!taken_) {
    Take(in);
  } else if (phase_ == Phase::kJoin) {
    buf_.append(in.data + joinEnd_, in.size - joinEnd_);
  } else if (phase_ == Phase::kInPlace) {
    // From the line's start, or from what has not gone on, whichever is first.
    const std::size_t keep = std::min(subject_, emit_);
    buf_.assign(view_ + keep, static_cast<std::size_t>(in.data + in.size - (view_ + keep)));
    inPlace_ = false;
    subject_ -= keep;
    pos_ -= keep;
    emit_ -= keep;
    target_ -= std::min(target_, keep);
    matchEnd_ -= std::min(matchEnd_, keep);
  }
  phase_ = Phase::kTail;
  taken_ = false;
}

void RegexStage::Take(const Piece& in) {
  if (waiting_ || emit_ > buf_.size() / 2) Compact();
  waiting_ = false;
  buf_.append(in.data, in.size);
  taken_ = true;
}

// Drops the bytes no search needs again, keeping those before pos_ a lookbehind may look at.
void RegexStage::Compact() {
  const std::size_t behind = pattern_.lookbehind();
  std::size_t from = std::min(emit_, pos_);
  if (pos_ >= subject_ + behind) {
    from = std::min(from, pos_ - behind);
  } else {
    from = std::min(from, subject_);
  }
  if (from == 0) return;
  if (from > subject_) {
    subjectReal_ = false;
    subject_ = 0;
  } else {
    subject_ -= from;
  }
  buf_.erase(0, from);
  pos_ -= from;
  emit_ -= from;
  target_ -= std::min(target_, from);
  matchEnd_ -= std::min(matchEnd_, from);
}

StepEnd RegexStage::Run(Output& out, Piece& piece, bool atEnd) {
  for (;;) {
    const StepEnd flushed = Flush(out, piece);
    if (flushed != StepEnd::kConsumed) return flushed;
    if (waiting_) return StepEnd::kConsumed;
    Search(atEnd);
  }
}

StepEnd RegexStage::Flush(Output& out, Piece& piece) {
  if (target_ - std::min(target_, emit_) >= out.pieceFrom) {
    // A long stretch without a match goes on as it lies in the buffer, which stays as it is until
    // the next step.
    if (out.used > 0) return StepEnd::kFull;
    piece = Piece{Data() + emit_, target_ - emit_, touched_};
    emit_ = target_;
    return StepEnd::kPiece;
  }
  if (target_ > emit_) {
    const std::size_t part = std::min(target_ - emit_, out.room());
    std::memcpy(out.data + out.used, Data() + emit_, part);
    out.used += part;
    emit_ += part;
    if (emit_ < target_) return StepEnd::kFull;
  }
  if (matchPending_) {
    const std::size_t part = std::min(replacement_.size() - replaced_, out.room());
    std::memcpy(out.data + out.used, replacement_.data() + replaced_, part);
    out.used += part;
    replaced_ += part;
    if (replaced_ < replacement_.size()) return StepEnd::kFull;
    matchPending_ = false;
    emit_ = std::max(emit_, matchEnd_);
  }
  return StepEnd::kConsumed;
}

int RegexStage::Match(std::size_t end, bool complete, bool anchoredNotEmpty) {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(Data() + subject_);
  const PCRE2_SIZE length = end - subject_, start = pos_ - subject_;
  std::uint32_t options = complete ? 0 : PCRE2_PARTIAL_HARD;
  if (anchoredNotEmpty) {
    // Anchoring at match time is the interpreter's alone: pcre2_match takes it there.
    return pcre2_match(pattern_.code(), subject, length, start,
                       options | PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART, data_, context_);
  }
  if (!pattern_.jit()) {
    return pcre2_match(pattern_.code(), subject, length, start, options, data_, context_);
  }
  const int rc = pcre2_jit_match(pattern_.code(), subject, length, start, options, data_, context_);
  if (rc != PCRE2_ERROR_JIT_STACKLIMIT || stack_ != nullptr) return rc;
  // The engine's own 32 KiB were not enough: a stack of the bound, made only for a stage that
  // needs it (most never do, and a run makes a stage for every file), and the search again.
  stack_ = pcre2_jit_stack_create(32 << 10, RegexPattern::kJitStack, nullptr);
  if (stack_ == nullptr) return rc;
  pcre2_jit_stack_assign(context_, nullptr, stack_);
  return pcre2_jit_match(pattern_.code(), subject, length, start, options, data_, context_);
}

void RegexStage::Search(bool atEnd) {
  for (;;) {
    std::size_t end = Size();
    bool lineFeed = false;
    if (!pattern_.multiline() && pattern_.hint() >= 0 && !notEmptyAt_) {
      // The lines before the next byte every match holds hold no match.
      const char* const data = Data();
      const std::string& prefix = pattern_.prefix();
      std::size_t at = Size();
      if (!prefix.empty()) {
        // Every match begins with these bytes; where they are not found, a match may still
        // begin in the last bytes that the next input completes.
        const void* found = ::memmem(data + pos_, Size() - pos_, prefix.data(), prefix.size());
        at = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data)
                              : std::max(pos_, Size() - std::min(Size(), prefix.size() - 1));
      } else if (const void* held = std::memchr(data + pos_, pattern_.hint(), Size() - pos_)) {
        at = static_cast<std::size_t>(static_cast<const char*>(held) - data);
      }
      const void* feed = at > pos_ ? ::memrchr(data + pos_, '\n', at - pos_) : nullptr;
      if (feed != nullptr) {
        subject_ = pos_ = static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1;
        subjectReal_ = true;
      }
      if (pattern_.hintFirst()) pos_ = at;
    }
    if (!pattern_.multiline()) {
      const void* feed = std::memchr(Data() + pos_, '\n', Size() - pos_);
      if (feed != nullptr) {
        end = static_cast<std::size_t>(static_cast<const char*>(feed) - Data());
        lineFeed = true;
      }
      if (!lineFeed && subjectReal_ && subject_ == Size()) {
        // No byte of the next line is there: at the end no line is (after the last line feed, or
        // in an empty stream), and before it nothing can be decided.
        target_ = pos_ = Size();
        waiting_ = true;
        return;
      }
    }
    const bool complete = lineFeed || atEnd;
    const int rc = Match(end, complete, notEmptyAt_);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
    if (rc >= 0) {
      const std::size_t from = subject_ + ovector[0];
      const std::size_t to = std::max(from, subject_ + static_cast<std::size_t>(ovector[1]));
      replacement_.clear();
      replaced_ = 0;
      pattern_.Expand(Data() + subject_, ovector, replacement_);
      ++counts_[pattern_.pair()];
      touched_ = true;
      target_ = from;
      matchEnd_ = to;
      matchPending_ = true;
      notEmptyAt_ = to == from;
      pos_ = to;
      return;
    }
    if (rc == PCRE2_ERROR_PARTIAL) {
      pos_ = std::max(pos_, subject_ + static_cast<std::size_t>(ovector[0]));
      if (Size() - pos_ > RegexPattern::kWindow) {
        throw RegexStopped(
            "pair " + std::to_string(pattern_.pair() + 1) + ": a match would need more than 1 MiB" +
            (pattern_.multiline() ? "" : " of one line") + ", the most one match may span");
      }
      target_ = pos_;
      waiting_ = true;
      return;
    }
    if (rc != PCRE2_ERROR_NOMATCH) Stopped(rc);
    if (notEmptyAt_ && pos_ < end) {
      // After an empty match the scan moves on by one byte.
      notEmptyAt_ = false;
      ++pos_;
      continue;
    }
    if (!complete) {
      // No match starts before the end, nor may once more comes; one may start at the end.
      target_ = pos_ = end;
      waiting_ = true;
      return;
    }
    notEmptyAt_ = false;
    if (lineFeed) {
      // The next line is a subject of its own; the lines without a match go on together.
      subject_ = pos_ = end + 1;
      subjectReal_ = true;
      continue;
    }
    target_ = pos_ = end;
    waiting_ = true;
    return;
  }
}

void RegexStage::Stopped(int code) const {
  const std::string pair = "pair " + std::to_string(pattern_.pair() + 1);
  switch (code) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
      throw RegexStopped(pair +
                         ": the pattern took more than 10,000,000 steps to decide one match "
                         "(it backtracks too much)");
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
    case PCRE2_ERROR_NOMEMORY:
      throw RegexStopped(pair + ": the pattern needed more than the engine's memory bound to " +
                         "decide one match");
    default: {
      PCRE2_UCHAR text[256];
      const int got = pcre2_get_error_message(code, text, sizeof text);
      throw RegexStopped(pair + ": " +
                         (got < 0 ? "error " + std::to_string(code)
                                  : std::string(reinterpret_cast<const char*>(text),
                                                static_cast<std::size_t>(got))));
    }
  }
}

}  // namespace mirevo
