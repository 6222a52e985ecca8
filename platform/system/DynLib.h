// Dynamic libraries loaded and freed explicitly, counted per library file as the original
// platform counts them.
//
// Loading a file that is already loaded and unchanged on disk (same file, size and last-write
// time) gives the same handle and one more count; loading a file that changed on disk since
// (it was overwritten or replaced) gives a new module with the new code, while modules already
// loaded keep theirs. Every module is read from a private copy in a folder of its own under
// $TMPDIR (or /tmp), removed when the module is freed (the process holds a lock on its folder
// for its life; the next process that makes a folder removes those that nobody holds, which
// killed processes left), so the dynamic loader never hands back stale code and loaded code
// never depends on the library file. Files.h still refuses to delete or overwrite a loaded
// library's file, as the original platform's file lock did.
// Handles are never reused within a run. Not thread-safe: call from the main thread.
#pragma once

#include <cstdint>
#include <string>

namespace kvsys {

using ModuleHandle = uint32_t;  // 0 means none; loaded handles are greater than 32

// Loads the library (symbols bound at once, kept local to it); 0 when the file is missing or
// cannot be loaded (LastLoadError says why). A file that lacks part of what its headers
// declare (one still being written, say) is not handed to the dynamic loader, which would end
// the process when it touched the missing part.
ModuleHandle LoadLibrary(const std::string& path);
// Drops one count; the module is unloaded at zero. False for an unknown handle.
bool FreeLibrary(ModuleHandle handle);
// The exported symbol, or nullptr.
void* GetProcAddress(ModuleHandle handle, const char* name);
// The load count of a handle (0 when not loaded).
int LoadCount(ModuleHandle handle);
// True while some module loaded from this file (by its path) is loaded.
bool IsFileLoaded(const std::string& path);
// Why the file at `path`, as it is now, is no whole library ("<path> is incomplete: ..."),
// naming the file; empty when it is one. LoadLibrary judges its own copy of the file again.
std::string LibraryFileProblem(const std::string& path);
// The reason of the last failed LoadLibrary, naming the library file.
std::string LastLoadError();

}  // namespace kvsys
