// The message log as request processing sees it: the host connects the sink to its window's
// log and the debug test to its debug switch.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Empty while nobody reads the log: lines are then not even built.
extern std::function<void(const std::string&)> gfLogSink;
extern std::function<bool()> gfDebugOn;

// Appends one line to the log (the sink decides whether debug output is on).
void AddMsg(std::string_view msg);
// False when lines go nowhere; a line that costs work to build is built only when true.
bool kvLogOn();
// True while the debug switch is on.
bool kvDebugOn();
