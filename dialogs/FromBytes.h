// The desktop shows the bytes of paths and strings through the locale's codec.
#pragma once

#include <QString>
#include <string>

namespace mirevo {

inline QString FromBytes(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace mirevo
