// In-memory byte source and sink for the streaming rewrite, and the plain replace-all that its
// output must equal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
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

inline PairList Pairs(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  PairList list;
  for (const auto& [search, replace] : pairs) list.Add(search, replace);
  return list;
}

// The pairs applied one after another, each a full ReplaceAll over the previous one's result.
inline std::string ReplaceChain(std::string text, const PairList& pairs,
                                std::vector<std::uint64_t>* counts = nullptr) {
  if (counts != nullptr) counts->clear();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::uint64_t count = 0;
    text = ReplaceAll(text, pairs.searchStrings[i], pairs.replaceStrings[i], &count);
    if (counts != nullptr) counts->push_back(count);
  }
  return text;
}

}  // namespace mirevo::testing
