#include "core/ReplaceInFile.h"
