#include "core/NameMatch.h"
