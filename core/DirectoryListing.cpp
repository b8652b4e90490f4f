#include "core/DirectoryListing.h"
