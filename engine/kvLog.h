// The message log as request processing sees it: the host connects the sink to its window's
// log and the debug test to its debug switch.
#pragma once

#include <functional>
#include <string>

extern std::function<void(const std::string&)> gfLogSink;
extern std::function<bool()> gfDebugOn;

// Appends one line to the log (the sink decides whether debug output is on).
void AddMsg(const std::string& msg);
// True while the debug switch is on.
bool kvDebugOn();
