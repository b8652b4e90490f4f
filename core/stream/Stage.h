// One step of the pair chain: a stage takes what the stage before it passed on and passes it on
// with its pairs' occurrences replaced. A stage keeps everything it needs between two steps in
// itself (the bytes it holds back, where it stopped), so the chain's driver can stop it wherever
// its output block is full and start it again later, one stage at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/stream/AsciiBytes.h"

namespace mirevo {

// Bytes a stage is handed. They stay where they are until the stage is done with them: it
// returned kConsumed for them, or took them in with Detach.
struct Piece {
  const char* data = nullptr;
  std::size_t size = 0;
  // Some pair replaced something before the end of these bytes; while false, they equal the
  // stream's input at the same offsets.
  bool touched = false;
};

// The block a stage writes into.
struct Output {
  char* data = nullptr;
  std::size_t used = 0;
  std::size_t capacity = 0;
  // Bytes to pass on from this many on may go as a piece of their own, without a copy.
  std::size_t pieceFrom = std::numeric_limits<std::size_t>::max();

  std::size_t room() const { return capacity - used; }
};

enum class StepEnd {
  kConsumed,  // the input is used up; what was written goes on
  kFull,      // the block goes on (full, or to go before a piece); then step again, same input
  kPiece,     // the piece goes on (the block is empty); then step again, same input
};

class StageRun {
 public:
  virtual ~StageRun() = default;
  // Readies the stage for a new stream whose counts go to `counts` (indexed by pair).
  virtual void Start(std::uint64_t* counts) = 0;
  // Goes on with `in`, the same input at every call until the stage returns kConsumed for it.
  virtual StepEnd Step(const Piece& in, Output& out, Piece& piece) = 0;
  // After the last input: passes on what the stage still holds, until it returns kConsumed.
  virtual StepEnd Finish(Output& out, Piece& piece) = 0;
  // How many bytes of `in`, the current input, the stage has not taken in yet; Detach takes them
  // in (copies them), after which `in` may go before the stage returned kConsumed for it.
  virtual std::size_t Unread(const Piece& in) const = 0;
  virtual void Detach(const Piece& in) = 0;
  // The stage replaced something, or was handed bytes so marked.
  virtual bool touched() const = 0;

  // Keeps bytes the stage wrote, to pass on before whatever it writes next: a few bytes are not
  // worth a visit to every stage after it.
  void Absorb(const char* data, std::size_t size) { absorbed_.append(data, size); }
  std::size_t absorbed() const { return absorbed_.size(); }
  // Moves what was absorbed into `out`, as much as fits.
  void PassAbsorbed(Output& out) {
    const std::size_t part = std::min(absorbed_.size(), out.room());
    std::memcpy(out.data + out.used, absorbed_.data(), part);
    out.used += part;
    absorbed_.erase(0, part);
  }

 protected:
  void ForgetAbsorbed() { absorbed_.clear(); }

 private:
  std::string absorbed_;
};

// An occurrence to replace.
struct Hit {
  const char* at = nullptr;  // nullptr: none
  std::size_t length = 0;
  std::uint32_t pair = 0;
  std::string_view replace;
};

// The bytes a stage searches at once: starts before `decideEnd` can be decided (the bytes after
// them that an occurrence or its -w boundary needs are there), later ones wait for more input.
struct Region {
  const char* begin;
  const char* end;
  const char* decideEnd;
  bool atEnd;         // `end` is the end of the stream
  bool beforeIsWord;  // the byte before `begin` continues a word (not at the stream's start)
};

// A stage whose occurrences may span two inputs: it holds back the last bytes of each input where
// an occurrence may begin that the next input completes (at most Keep()). `Matcher` finds the
// occurrences to replace in a region:
//   std::size_t Keep() const;
//   std::size_t Hold(const char* begin, const char* end);  // how many of the last bytes of
//       // [begin, end) may begin an occurrence that goes on past `end` (at most Keep(); more
//       // is never wrong)
//   bool Next(const Region&, const char* pos, Hit&);  // the first from `pos` that starts
//                                                     // before decideEnd, if any
//   void Forget();  // the bytes at the addresses it saw may change
//   void Reset();   // a new stream begins
template <class Matcher>
class ScanStage final : public StageRun {
 public:
  explicit ScanStage(Matcher matcher) : matcher_(std::move(matcher)), keep_(matcher_.Keep()) {}

  Matcher& matcher() { return matcher_; }

  void Start(std::uint64_t* counts) override {
    ForgetAbsorbed();
    counts_ = counts;
    carry_.clear();
    phase_ = Phase::kIdle;
    pos_ = 0;
    replacing_ = false;
    hitKnown_ = false;
    touched_ = false;
    beforeCarry_ = false;
    matcher_.Reset();
    matcher_.Forget();
  }

  StepEnd Step(const Piece& in, Output& out, Piece& piece) override {
    touched_ = touched_ || in.touched;
    for (;;) {
      switch (phase_) {
        case Phase::kIdle:
          Begin(in);
          break;
        case Phase::kCarry: {
          // Bytes taken in before this input came.
          const Scanned s = Scan(CarryRegion(false), out, piece);
          if (s != Scanned::kDone) return Stopped(s);
          KeepCarry(CarryRegion(false));
          phase_ = Phase::kIdle;
          break;
        }
        case Phase::kJoin: {
          const Region g = JoinRegion();
          const Scanned s = Scan(g, out, piece);
          if (s != Scanned::kDone) return Stopped(s);
          if (smallInput_) {
            // All of the input joined what was held, and it is not yet enough to decide it all.
            KeepCarry(g);
            phase_ = Phase::kIdle;
            return StepEnd::kConsumed;
          }
          // Every start among the held bytes is decided; what follows is the input's own.
          const std::size_t offset = pos_ - joinLimit_;
          pieceBefore_ = IsWordByte(carry_[joinLimit_ + offset - 1]);
          carry_.clear();
          pieceStart_ = pos_ = offset;
          decided_ = DecidedIn(in.data, in.data + offset, in.data + in.size);
          phase_ = Phase::kPiece;
          NewRegion();
          break;
        }
        case Phase::kPiece: {
          const Region g = PieceRegion(in);
          const Scanned s = Scan(g, out, piece);
          if (s != Scanned::kDone) return Stopped(s);
          const char* const rest = std::max(g.begin + (pos_ - pieceStart_), g.decideEnd);
          beforeCarry_ = BeforeOf(g, rest);
          carry_.assign(rest, g.end);
          phase_ = Phase::kIdle;
          return StepEnd::kConsumed;
        }
        case Phase::kFinal:
          return StepEnd::kConsumed;  // not reached: Finish ends in kIdle
      }
    }
  }

  StepEnd Finish(Output& out, Piece& piece) override {
    if (phase_ == Phase::kIdle) {
      pos_ = 0;
      carryBefore_ = beforeCarry_;
      NewRegion();
    }
    if (phase_ == Phase::kCarry) matcher_.Forget();  // the same bytes, with later starts decided
    phase_ = Phase::kFinal;  // from kIdle or kCarry, whose region it goes on with
    const Scanned s = Scan(CarryRegion(true), out, piece);
    if (s != Scanned::kDone) return Stopped(s);
    carry_.clear();
    phase_ = Phase::kIdle;
    return StepEnd::kConsumed;
  }

  std::size_t Unread(const Piece& in) const override {
    switch (phase_) {
      case Phase::kPiece:
        return in.size - pos_;
      case Phase::kJoin:
        return in.size - head_;
      default:
        return in.size;
    }
  }

  void Detach(const Piece& in) override {
    if (phase_ == Phase::kPiece) {
      const Region g = PieceRegion(in);
      carryBefore_ = BeforeOf(g, in.data + pos_);
      carry_.assign(in.data + pos_, in.size - pos_);
      pos_ = 0;
    } else if (phase_ == Phase::kJoin) {
      carryBefore_ = beforeCarry_;
      carry_.append(in.data + head_, in.size - head_);
    } else if (phase_ == Phase::kCarry) {
      carry_.append(in.data, in.size);
    } else {
      // Not begun: the input joins what is held, as the next input would.
      carryBefore_ = beforeCarry_;
      carry_.append(in.data, in.size);
      pos_ = 0;
    }
    phase_ = Phase::kCarry;
    decided_ = DecidedIn(carry_.data(), carry_.data(), carry_.data() + carry_.size());
    NewRegion();
  }

  bool touched() const override { return touched_; }

 private:
  enum class Phase { kIdle, kJoin, kPiece, kCarry, kFinal };
  enum class Scanned { kDone, kFull, kPiece };

  static StepEnd Stopped(Scanned s) {
    return s == Scanned::kFull ? StepEnd::kFull : StepEnd::kPiece;
  }

  // A new input after the held bytes: they are searched together with its first Keep() bytes.
  void Begin(const Piece& in) {
    NewRegion();
    pos_ = 0;
    if (carry_.empty()) {
      pieceBefore_ = beforeCarry_;
      pieceStart_ = 0;
      decided_ = DecidedIn(in.data, in.data, in.data + in.size);
      phase_ = Phase::kPiece;
      return;
    }
    head_ = std::min(keep_, in.size);
    smallInput_ = head_ < keep_;
    joinLimit_ = carry_.size();
    carry_.append(in.data, head_);
    decided_ = smallInput_ ? DecidedIn(carry_.data(), carry_.data(), carry_.data() + carry_.size())
                           : joinLimit_;
    phase_ = Phase::kJoin;
  }

  // The held bytes and the input's first ones: the starts among the held bytes are decided.
  Region JoinRegion() const {
    const char* const begin = carry_.data();
    return Region{begin, begin + carry_.size(), begin + decided_, false, beforeCarry_};
  }

  Region PieceRegion(const Piece& in) const {
    return Region{in.data + pieceStart_, in.data + in.size, in.data + decided_, false,
                  pieceBefore_};
  }

  // What the stage took in, alone: at the end of the stream every start is decided.
  Region CarryRegion(bool atEnd) const {
    const char* const begin = carry_.data();
    const char* const end = begin + carry_.size();
    return Region{begin, end, atEnd ? end : begin + decided_, atEnd, carryBefore_};
  }

  // Where the starts stop being decided in [begin, end), the rest of a buffer that begins at
  // `base`: before the bytes that may begin an occurrence the next input completes.
  std::size_t DecidedIn(const char* base, const char* begin, const char* end) {
    return static_cast<std::size_t>(end - base) - matcher_.Hold(begin, end);
  }

  // The bytes from where the region's scan stopped are held back for the next input.
  void KeepCarry(const Region& g) {
    const char* const rest = std::max(g.begin + pos_, g.decideEnd);
    beforeCarry_ = BeforeOf(g, rest);
    carry_.erase(0, static_cast<std::size_t>(rest - carry_.data()));
  }

  static bool BeforeOf(const Region& g, const char* at) {
    return at > g.begin ? IsWordByte(at[-1]) : g.beforeIsWord;
  }

  // The addresses seen so far may hold other bytes from now on.
  void NewRegion() {
    hitKnown_ = false;
    matcher_.Forget();
  }

  // Passes on the region's bytes from pos_ (an offset from its buffer's start) with their
  // occurrences replaced, up to where the starts are no longer decided.
  Scanned Scan(const Region& g, Output& out, Piece& piece) {
    const char* const base = phase_ == Phase::kPiece ? g.begin - pieceStart_ : g.begin;
    for (;;) {
      if (replacing_) {
        const Scanned s = Pass(replace_, out, piece);
        if (s != Scanned::kDone) return s;
        replacing_ = false;
      }
      const char* const pos = base + pos_;
      if (!hitKnown_) {
        hit_.at = nullptr;
        if (pos < g.decideEnd) matcher_.Next(g, pos, hit_);
        hitKnown_ = true;
      }
      const char* const stop = hit_.at != nullptr ? hit_.at : g.decideEnd;
      if (pos < stop) {
        std::string_view stretch(pos, static_cast<std::size_t>(stop - pos));
        const Scanned s = Pass(stretch, out, piece);
        pos_ += static_cast<std::size_t>(stop - pos) - stretch.size();
        if (s != Scanned::kDone) return s;
      }
      if (hit_.at == nullptr) return Scanned::kDone;
      // Marked first: the replacement may fill the block, and the part handed on with it is
      // changed.
      touched_ = true;
      ++counts_[hit_.pair];
      replace_ = hit_.replace;
      replacing_ = true;
      pos_ = static_cast<std::size_t>(hit_.at - base) + hit_.length;
      hitKnown_ = false;
    }
  }

  // Passes on `bytes` (a stretch of input or a replacement), as far as the block takes them, or
  // as a piece; leaves in `bytes` what is still to go.
  Scanned Pass(std::string_view& bytes, Output& out, Piece& piece) {
    if (bytes.size() <= out.room()) {
      std::memcpy(out.data + out.used, bytes.data(), bytes.size());
      out.used += bytes.size();
      bytes = {};
      return Scanned::kDone;
    }
    if (bytes.size() >= out.pieceFrom) {
      if (out.used > 0) return Scanned::kFull;
      piece = Piece{bytes.data(), bytes.size(), touched_};
      bytes = {};
      return Scanned::kPiece;
    }
    const std::size_t part = out.room();
    std::memcpy(out.data + out.used, bytes.data(), part);
    out.used += part;
    bytes.remove_prefix(part);
    return Scanned::kFull;
  }

  Matcher matcher_;
  const std::size_t keep_;
  std::uint64_t* counts_ = nullptr;
  Phase phase_ = Phase::kIdle;
  // kIdle: the held bytes. kJoin: they and the first bytes of the input. kCarry, kFinal: the
  // bytes being searched on their own.
  std::string carry_;
  std::size_t pos_ = 0;         // where the bytes not yet passed on begin, in the phase's buffer
  std::size_t pieceStart_ = 0;  // kPiece: where the input's region begins
  std::size_t decided_ = 0;     // where the phase's buffer's decided starts end
  std::size_t joinLimit_ = 0;   // kJoin: how many of carry_ were held
  std::size_t head_ = 0;        // kJoin: how many of the input joined them
  bool smallInput_ = false;     // kJoin: all of the input joined them, and it was too short
  Hit hit_;                     // the next occurrence, once hitKnown_
  bool hitKnown_ = false;
  std::string_view replace_;  // what is left of a replacement to pass on
  bool replacing_ = false;
  bool touched_ = false;
  // For -w: whether the byte before the held bytes, before the input's region, before the bytes
  // taken in continues a word.
  bool beforeCarry_ = false;
  bool pieceBefore_ = false;
  bool carryBefore_ = false;
};

}  // namespace mirevo
