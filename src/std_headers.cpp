// The target that builds the precompiled standard headers of the library's files
// (src/CMakeLists.txt); a target needs a file of its own to build them with. Nothing is
// compiled from it.
