#include "core/PairFile.h"
