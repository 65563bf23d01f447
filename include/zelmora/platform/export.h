/// \file
/// Marks the library's public classes and functions. The library is built with hidden
/// visibility, so only what carries this mark is part of the shared object's interface.
#pragma once

/// Gives a class or function default visibility, making it part of libzelmora.so's interface.
#define ZELMORA_EXPORT __attribute__((visibility("default")))
