// The application icon (IDR_MAINFRAME) as XPM pictures of 16 colours, compiled in.
#pragma once

namespace mirevo::res {

// The XPM lines of the 32 x 32 and the 16 x 16 picture.
const char* const* MainframeIcon32();
const char* const* MainframeIcon16();

}  // namespace mirevo::res
