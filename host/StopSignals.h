// A stop by signal (SIGTERM from a service manager or the restart program, SIGINT from a
// terminal) ends the server the way the window's exit does, on the event loop, so that every
// clean-up runs: connections close, pages are freed, library copies go.
#pragma once

#include <functional>

class QObject;

// From now on SIGTERM and SIGINT run `stop` at the next turn of the event loop, where `owner`
// lives. A second signal of the same kind ends the process at once, as it would without this,
// should the first stop hang. Says on standard error when the signals cannot be caught.
void kvStopOnSignals(QObject* owner, std::function<void()> stop);
