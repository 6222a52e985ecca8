// Choosing and loading an application library's file, with its hot-update copies.
//
// An application "name" lives in apps/<name>.dll; a newer build may be dropped beside it as
// apps/<name>__1.dll to apps/<name>__10.dll. Every load takes the newest of them.
#pragma once

#include <string>

#include "system/DynLib.h"

constexpr int cHotCopyCount = 10;

// The file that a load of an application chose, and what loading it gave.
struct TAppLibrary {
    std::string File;                // empty when the application has no base file
    kvsys::ModuleHandle Handle = 0;  // 0 when none was loaded (kvsys::LastLoadError says why)
};

// Loads the newest file of the application. Nothing is loaded when the base file does not
// exist (the copies are then left alone). A copy that is newer than the base file (in
// two-second steps; the lowest number wins a tie) replaces the base file, in one step, when
// the base file is free and the copy is a whole library that nobody is writing; else it is
// loaded from its own file. Afterwards every copy is deleted that no loaded library holds and
// no writer may still be at work on.
TAppLibrary kvPickAppLibrary(const std::string& name);
