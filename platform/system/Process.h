// Starting programs, and the process's answer to peers that go away. The host may install its
// own starter; the default starts the program detached: in a session of its own, reaped at
// once, without the server's open files, with the signals as a fresh program has them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvsys {

// A change of the started program's environment: `name` gets `value`, or is removed when
// there is none. Names not changed keep the server's values.
struct EnvironmentChange {
    std::string name;
    std::optional<std::string> value;
};
using EnvironmentChanges = std::vector<EnvironmentChange>;
using ProgramStarter = std::function<bool(const std::string&, const EnvironmentChanges&)>;

// Starts `program` (a name relative to the current folder, never searched on PATH, or a path)
// with no arguments and the server's environment as `changes` alter it, and does not wait.
// False when it could not be started.
bool StartProgram(const std::string& program, const EnvironmentChanges& changes = {});
// Replaces the starter (tests record the call); an empty function restores the default.
void SetProgramStarter(ProgramStarter starter);
uint32_t CurrentProcessId();
// Makes the process ignore SIGPIPE, so that a write to a socket or pipe whose reader has gone
// fails with EPIPE instead of ending the process. Programs started by StartProgram get the
// default action back.
void IgnoreBrokenPipes();

}  // namespace kvsys
