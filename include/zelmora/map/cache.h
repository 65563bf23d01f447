/// \file
/// ZMCacheTile and ZMConnicalCache: the names of a map tile cache to come. They are part of the
/// library's interface already and have no members of their own yet.
#pragma once

#include "zelmora/platform/object.h"

/// A tile of the map tile cache to come; it holds nothing yet.
class ZELMORA_EXPORT ZMCacheTile : public zelmora::platform::Object {
 public:
  /// An empty tile.
  ZMCacheTile() = default;
  ~ZMCacheTile() override;
};

/// The map tile cache to come; it holds nothing yet. (The name's spelling is the library's
/// interface.)
class ZELMORA_EXPORT ZMConnicalCache : public zelmora::platform::Object {
 public:
  /// An empty cache.
  ZMConnicalCache() = default;
  ~ZMConnicalCache() override;
};
