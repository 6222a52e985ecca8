// The message log as request processing sees it: the host connects the sink to its window's
// log and the debug test to its debug switch.
#pragma once

#include <cstdint>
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

// A log line shows at most this much of a text that may be large (a body, a library's
// answer): its beginning tells the operator what it was, while the whole of it would cost its
// size in memory again and help nobody.
inline constexpr size_t cLoggedTextBytes = 1000;
// The beginning of `text` that a log line shows: all of it up to cLoggedTextBytes, else as
// much as fits, cut between two characters.
std::string_view kvLogHead(std::string_view text);
// What a line writes after a text's head when the text goes on: " ... (<wholeBytes> bytes)".
std::string kvLogOmission(uint64_t wholeBytes);
// The head of `text` and, when it goes on, the omission.
std::string kvLogText(std::string_view text);
