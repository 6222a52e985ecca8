// The manager timer's tick, the server's housekeeping every 10 seconds: the live-page count in
// the caption, the running time, the expiry of live pages, the night restart and the UDP
// announcement, in that order. The steps raise nothing of their own; an error escaping one
// ends that tick, and the next tick starts afresh.
#pragma once

#include <string>

class TMainForm;

// Makes Timer_ManagerTimer the window's ManagerTick hook.
void kvWireManagerTimer(TMainForm& form);

void Timer_ManagerTimer(TMainForm& form);

// Seconds since gdStartTime, counted to the millisecond (date-times carry no finer time), so
// that a whole second compares exactly.
double kvElapsedSeconds();
// The running-time label for `seconds` whole seconds: "Last\r59\r seconds",
// "Last\r1\rminutes", "Last\r1.5\rhours".
std::string kvRunTimeText(long long seconds);

// Frees every live page whose expiry second has passed, from the last form of the screen's
// list to the first, and unloads its application library once. A page whose destruction
// throws keeps its library loaded, and the pass goes on.
void ExpireSessions();
// Starts the restart program "kvsaux.exe" once a night (01:00:00 to 04:59:59) when the switch
// is ticked, no live page and no message box is open, and "restartdate" of gjoConfig is not
// today's day number; records today there and runs the window's close handler first.
// True when it did.
bool NightRestart(TMainForm& form);
// Broadcasts the UDP announcement once the window has been shown.
void AnnounceServer(const TMainForm& form);
