#pragma once
// The library version: the one place it is written. CMake reads it for project(), the
// wheel's metadata reads it through pyproject.toml's regex provider, the module exposes
// it as __version__ and saved graphs record it.

namespace mavel::util {

inline constexpr const char* kLibraryVersion = "0.4.21";

}  // namespace mavel::util
