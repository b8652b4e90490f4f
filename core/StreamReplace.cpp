#include "core/StreamReplace.h"
