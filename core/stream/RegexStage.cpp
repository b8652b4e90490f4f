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
  if (pattern.jit()) {
    // Grows as a search needs it, up to the bound; the engine's own 32 KiB stops deep nesting.
    stack_ = pcre2_jit_stack_create(32 << 10, RegexPattern::kJitStack, nullptr);
    if (stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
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
  notEmptyAt_ = matchPending_ = waiting_ = taken_ = finishing_ = touched_ = false;
  replacement_.clear();
}

StepEnd RegexStage::Step(const Piece& in, Output& out, Piece& piece) {
  touched_ = touched_ || in.touched;
  Take(in);
  const StepEnd end = Run(out, piece, false);
  if (end == StepEnd::kConsumed) taken_ = false;
  return end;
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
  return taken_ ? buf_.size() - std::min(emit_, buf_.size()) : in.size;
}

void RegexStage::Detach(const Piece& in) {
  Take(in);
  taken_ = false;
}

void RegexStage::Take(const Piece& in) {
  if (taken_) return;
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
    piece = Piece{buf_.data() + emit_, target_ - emit_, touched_};
    emit_ = target_;
    return StepEnd::kPiece;
  }
  if (target_ > emit_) {
    const std::size_t part = std::min(target_ - emit_, out.room());
    std::memcpy(out.data + out.used, buf_.data() + emit_, part);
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
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(buf_.data() + subject_);
  const PCRE2_SIZE length = end - subject_, start = pos_ - subject_;
  std::uint32_t options = complete ? 0 : PCRE2_PARTIAL_HARD;
  if (anchoredNotEmpty) {
    // Anchoring at match time is the interpreter's alone: pcre2_match takes it there.
    return pcre2_match(pattern_.code(), subject, length, start,
                       options | PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART, data_, context_);
  }
  if (pattern_.jit()) {
    return pcre2_jit_match(pattern_.code(), subject, length, start, options, data_, context_);
  }
  return pcre2_match(pattern_.code(), subject, length, start, options, data_, context_);
}

void RegexStage::Search(bool atEnd) {
  for (;;) {
    std::size_t end = buf_.size();
    bool lineFeed = false;
    if (!pattern_.multiline()) {
      const void* feed = std::memchr(buf_.data() + pos_, '\n', buf_.size() - pos_);
      if (feed != nullptr) {
        end = static_cast<std::size_t>(static_cast<const char*>(feed) - buf_.data());
        lineFeed = true;
      }
      if (!lineFeed && subjectReal_ && subject_ == buf_.size()) {
        // No byte of the next line is there: at the end no line is (after the last line feed, or
        // in an empty stream), and before it nothing can be decided.
        target_ = pos_ = buf_.size();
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
      pattern_.Expand(buf_.data() + subject_, ovector, replacement_);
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
      if (buf_.size() - pos_ > RegexPattern::kWindow) {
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
