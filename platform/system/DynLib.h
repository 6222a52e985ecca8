// Dynamic libraries loaded and freed explicitly, counted per library file as the original
// platform counts them.
//
// Loading a file that is already loaded and unchanged on disk (same file, size and last-write
// time) gives the same handle and one more count; loading a file that changed on disk since
// (it was overwritten or replaced) gives a new module with the new code, while modules already
// loaded keep theirs. Every module is read from a private copy that no file of the program
// folder backs (LibraryCopies.h: a memory file, or where the system lets no code run from one,
// a file of a private folder in the first temporary folder that lets code run), so the dynamic
// loader never hands back stale code and loaded code never depends on the library file.
// Files.h still refuses to delete or overwrite a loaded library's file, as the original
// platform's file lock did.
// Handles are never reused within a run. Not thread-safe: call from the main thread.
#pragma once

#include <cstdint>
#include <string>

namespace kvsys {

using ModuleHandle = uint32_t;  // 0 means none; loaded handles are greater than 32

// Loads the library (symbols bound at once, kept local to it); 0 when the file is missing or
// cannot be loaded (LastLoadError says why). A file that may still be being written (its last
// write lies less than two seconds back: FileSettling.h), that changes while it is copied, or
// whose copy lacks part of what its headers declare is not handed to the dynamic loader, which
// would end the process when it touched a missing or foreign part.
ModuleHandle LoadLibrary(const std::string& path);
// Drops one count; the module is unloaded at zero. False for an unknown handle.
bool FreeLibrary(ModuleHandle handle);
// The exported symbol, or nullptr.
void* GetProcAddress(ModuleHandle handle, const char* name);
// The load count of a handle (0 when not loaded).
int LoadCount(ModuleHandle handle);
// True while some module loaded from this file (by its path) is loaded.
bool IsFileLoaded(const std::string& path);
// Why the file at `path`, as it is now, is no library to load ("<path> is being written: ...",
// "<path> is incomplete: ..."), naming the file; empty when it is one. LoadLibrary judges its
// own copy of the file again.
std::string LibraryFileProblem(const std::string& path);
// The reason of the last failed LoadLibrary, naming the library file.
std::string LastLoadError();

}  // namespace kvsys
