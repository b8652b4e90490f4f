// In-memory byte source and sink for the streaming rewrite, and the plain replace-all that its
// output must equal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/setup/PairFile.h"
#include "core/stream/StreamReplace.h"

namespace mirevo::testing {

class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, data_.size() - pos_);
    data_.copy(buffer, n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// Hands out the content in pieces of varying length, never more than asked for.
class PieceSource : public ByteSource {
 public:
  PieceSource(std::string_view content, std::uint32_t seed) : content_(content), state_(seed | 1) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    state_ = state_ * 1103515245u + 12345u;
    std::size_t piece = 1 + (state_ >> 8) % size;
    if ((state_ & 3) == 0) piece = size;  // often the whole request
    piece = std::min(piece, content_.size() - position_);
    content_.copy(buffer, piece, position_);
    position_ += piece;
    return piece;
  }

 private:
  std::string_view content_;
  std::size_t position_ = 0;
  std::uint32_t state_;
};

class StringSink : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override { out.append(data, size); }
  std::string out;
};

// Left to right, without overlap, replaced text not searched again. `count`, if given, receives
// the number of occurrences replaced.
inline std::string ReplaceAll(const std::string& in, const std::string& search,
                              const std::string& replace, std::uint64_t* count = nullptr) {
  std::string out;
  std::size_t pos = 0;
  std::uint64_t found = 0;
  for (std::size_t hit; (hit = in.find(search, pos)) != std::string::npos;
       pos = hit + search.size()) {
    out.append(in, pos, hit - pos).append(replace);
    ++found;
  }
  if (count != nullptr) *count = found;
  return out.append(in, pos);
}

// The model of -i and -w, written for plainness: every start tried in turn, an occurrence taken
// where it compares equal (ASCII letters folded with -i) and, with -w, has no letter, digit or
// '_' on either side; the next try begins after it.
inline std::vector<std::size_t> MatchPositions(const std::string& in, const std::string& search,
                                               MatchOptions match) {
  const auto same = [&](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return match.ignoreCase ? lower(a) == lower(b) : a == b;
  };
  const auto wordByte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::vector<std::size_t> positions;
  const std::size_t m = search.size();
  for (std::size_t p = 0; p + m <= in.size();) {
    bool ok = true;
    for (std::size_t k = 0; k < m && ok; ++k) ok = same(in[p + k], search[k]);
    if (ok && match.word) {
      ok = (p == 0 || !wordByte(in[p - 1])) && (p + m == in.size() || !wordByte(in[p + m]));
    }
    if (ok) {
      positions.push_back(p);
      p += m;
    } else {
      ++p;
    }
  }
  return positions;
}

inline std::string ReplaceAll(const std::string& in, const std::string& search,
                              const std::string& replace, MatchOptions match,
                              std::uint64_t* count = nullptr) {
  if (!match.any()) return ReplaceAll(in, search, replace, count);
  std::string out;
  std::size_t from = 0;
  const std::vector<std::size_t> positions = MatchPositions(in, search, match);
  for (const std::size_t p : positions) {
    out.append(in, from, p - from).append(replace);
    from = p + search.size();
  }
  if (count != nullptr) *count = positions.size();
  return out.append(in, from);
}

inline PairList Pairs(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  PairList list;
  for (const auto& [search, replace] : pairs) list.Add(search, replace);
  return list;
}

inline std::string FoldedIf(bool fold, std::string text) {
  if (fold) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return text;
}

// The pairs applied one after another, each a full ReplaceAll over the previous one's result. A
// pair whose search string does not occur at all, not even in another case, is passed over: a
// chain of a million pairs stays quick.
inline std::string ReplaceChain(std::string text, const PairList& pairs,
                                std::vector<std::uint64_t>* counts = nullptr,
                                MatchOptions match = {}) {
  if (counts != nullptr) counts->clear();
  std::string seen = FoldedIf(match.ignoreCase, text);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::uint64_t count = 0;
    if (seen.find(FoldedIf(match.ignoreCase, pairs.searchStrings[i])) != std::string::npos) {
      text = ReplaceAll(text, pairs.searchStrings[i], pairs.replaceStrings[i], match, &count);
      seen = FoldedIf(match.ignoreCase, text);
    }
    if (counts != nullptr) counts->push_back(count);
  }
  return text;
}

}  // namespace mirevo::testing
