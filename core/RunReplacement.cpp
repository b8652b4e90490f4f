#include "core/RunReplacement.h"
