// Choosing and loading an application library's file, with its hot-update copies.
//
// An application "name" lives in apps/<name>.dll; a newer build may be dropped beside it as
// apps/<name>__1.dll to apps/<name>__10.dll. Every load takes the newest of them.
#pragma once

#include <string>

#include "system/DynLib.h"

constexpr int cHotCopyCount = 10;

// Loads the newest file of the application and returns its handle; 0 when the base file
// does not exist (the copies are then left alone) or the chosen file cannot be loaded.
// A copy that is newer than the base file (in two-second steps; the lowest number wins a
// tie) replaces the base file when the base file is free, else it is loaded from its own
// file. Afterwards every copy that no loaded library holds is deleted.
kvsys::ModuleHandle kvPickAppLibrary(const std::string& name);
