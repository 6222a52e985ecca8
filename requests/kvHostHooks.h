// What request processing needs from the server host, supplied at start-up by the host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The native handle of pooled database connection k (0 to 4), opened when closed; throws when
// it cannot be opened. Unset: applications get a null handle.
extern std::function<void*(int k)> gfPooledConnection;
// Address of the HTML height routine that live pages receive as "gethtmlheight".
extern uintptr_t gpGetHtmlHeight;
// Window handle of the hidden panel that holds every live page.
extern int giFormsParentWindow;
// Runs `run` once the answer being made now is written to its connection. Unset: at once.
extern std::function<void(std::function<void()> run)> gfAfterAnswer;
// Hears of a failure that needs the operator (a library that cannot be loaded): the host
// writes it to the message log and to standard error, where the operator of a server without
// a display reads it. Unset: standard error.
extern std::function<void(const std::string& text)> gfReportToOperator;

// Tells the operator of `text` through gfReportToOperator.
void kvReportToOperator(const std::string& text);
