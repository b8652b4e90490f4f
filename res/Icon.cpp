/*
 * Includes both pictures inside an unnamed namespace, so other sources need these accessors.
 */
#include "res/Icon.h"

namespace mirevo::res {

namespace {
#include "res/mirevo-16.xpm"
#include "res/mirevo-32.xpm"
}  // namespace

const char* const* MainframeIcon32() { return kIcon32; }
const char* const* MainframeIcon16() { return kIcon16; }

}  // namespace mirevo::res
