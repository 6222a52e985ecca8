// Starting programs. The host may install its own starter; the default starts the program
// detached: in a session of its own, reaped at once, without the server's open files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kvsys {

// Starts `program` (a name relative to the current folder, never searched on PATH, or a path)
// with no arguments and does not wait. False when it could not be started.
bool StartProgram(const std::string& program);
// Replaces the starter (tests record the call); an empty function restores the default.
void SetProgramStarter(std::function<bool(const std::string&)> starter);
uint32_t CurrentProcessId();

}  // namespace kvsys
