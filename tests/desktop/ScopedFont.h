// Test helper: the application's font at a pixel size for as long as the object lives, as on a
// desktop set to that size.
#pragma once

#include <QApplication>
#include <QFont>
#include <QTest>

namespace mirevo::test {

class ScopedPixelSize {
 public:
  explicit ScopedPixelSize(int pixelSize) : saved_(QApplication::font()) {
    QFont font = saved_;
    font.setPixelSize(pixelSize);
    QApplication::setFont(font);
  }
  ~ScopedPixelSize() { QApplication::setFont(saved_); }
  ScopedPixelSize(const ScopedPixelSize&) = delete;
  ScopedPixelSize& operator=(const ScopedPixelSize&) = delete;

 private:
  const QFont saved_;
};

// The rows of a test's "pixelSize" column: the desktop font at scale 1 and 2.
inline void AddScaleOneAndTwoRows() {
  QTest::addColumn<int>("pixelSize");
  QTest::newRow("11px") << 11;
  QTest::newRow("22px") << 22;
}

}  // namespace mirevo::test
