// Build-time tool: writes the compiled-in application icon as PNG files for the desktop's icon
// theme, so the picture exists only once in the sources.
#include <QImage>
#include <cstdio>

#include "res/Icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <16x16.png> <32x32.png>\n", argv[0]);
    return 2;
  }
  const QImage small(mirevo::res::MainframeIcon16());
  const QImage large(mirevo::res::MainframeIcon32());
  if (small.isNull() || large.isNull() || !small.save(argv[1], "PNG") ||
      !large.save(argv[2], "PNG")) {
    std::fprintf(stderr, "%s: cannot write the icon files\n", argv[0]);
    return 1;
  }
  return 0;
}
