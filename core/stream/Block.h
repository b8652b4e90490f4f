// The heap blocks bytes pass through on their way from the source to the sink.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

namespace mirevo {

// A heap block whose data starts on a cache line: the kernel copies into a misaligned buffer
// markedly slower on some processors.
class Block {
 public:
  Block() = default;
  explicit Block(std::size_t size)
      : data_(static_cast<char*>(::operator new(std::max<std::size_t>(size, 1), kAlignment))),
        size_(size) {}
  Block(Block&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Block& operator=(Block&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    if (data_ != nullptr) ::operator delete(data_, kAlignment);
  }
  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::align_val_t kAlignment{64};
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace mirevo
