#include "core/StreamReplace.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mirevo {

StreamStats StreamReplace(ByteSource& source, ByteSink& sink, std::string_view search,
                          std::string_view replace, std::size_t bufferSize) {
  const std::size_t m = search.size();
  bufferSize = std::max<std::size_t>(bufferSize, 1);
  // The last m - 1 bytes of a block may begin an occurrence that the next block completes, so
  // they are kept at the front of the buffer; everything before them is final.
  std::vector<char> buffer(bufferSize + m);
  char* const data = buffer.data();
  std::size_t kept = 0;
  StreamStats stats;

  auto emit = [&](const char* bytes, std::size_t size) {
    if (size == 0) return;
    sink.Write(bytes, size);
    stats.bytesWritten += size;
  };

  for (;;) {
    const std::size_t got = source.Read(data + kept, bufferSize);
    stats.bytesRead += got;
    const std::size_t length = kept + got;
    std::size_t pos = 0;
    while (length - pos >= m) {
      const void* hit = memmem(data + pos, length - pos, search.data(), m);
      if (hit == nullptr) break;
      const std::size_t at = static_cast<const char*>(hit) - data;
      emit(data + pos, at - pos);
      emit(replace.data(), replace.size());
      ++stats.replacements;
      pos = at + m;
    }
    if (got == 0) {
      emit(data + pos, length - pos);
      return stats;
    }
    const std::size_t tail = std::min(m - 1, length - pos);
    emit(data + pos, length - pos - tail);
    std::memmove(data, data + length - tail, tail);
    kept = tail;
  }
}

}  // namespace mirevo
