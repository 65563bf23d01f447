// Asio's own compiled code, once for the whole library. Asio is built for separate compilation
// (ASIO_SEPARATE_COMPILATION, src/platform/CMakeLists.txt): without it every file that
// includes an Asio header compiles and optimises the scheduler, the reactor and the rest of
// Asio's non-template code again, which made those files the slowest of the build. The files
// that use Asio now compile only the templates they instantiate.

// Asio's configuration reads the standard library's (how to allocate aligned memory, among
// others), so it must see it first here as it does in every other file: otherwise this code
// would free with operator delete what the other files allocate with aligned_alloc.
#include <cstddef>

#include <asio/impl/src.hpp>
