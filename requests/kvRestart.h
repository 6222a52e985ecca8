// The restart program "kvsaux.exe", which ends this server and starts it anew. The day of the
// last night restart ("restartdate" of the settings document, in memory only) goes with it:
// the restart program passes its environment on to the server it starts, which takes the day
// over, so that a night restart happens once a night, however often the server is restarted.
#pragma once

// The settings document's member that holds the day number of the last night restart.
inline constexpr const char* cRestartDate = "restartdate";

// Starts the restart program of the current folder, handing over the restart day that the
// settings document holds (or none). Not verified: the restart program reports nothing.
void kvStartRestartProgram();
// Puts the restart day that the previous server handed over into the settings document.
void kvTakeOverRestartDate();
