#include "zelmora/map/cache.h"

// Out of line, so that the classes' type information lives in the library.
ZMCacheTile::~ZMCacheTile() = default;
ZMConnicalCache::~ZMConnicalCache() = default;
