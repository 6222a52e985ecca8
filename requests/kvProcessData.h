// The single entry point of request processing: one request text in, one answer text out.
#pragma once

#include <string>

#include "http/HttpConnection.h"

// Answers a request text (a GET or POST path without its leading "/", or a posted message).
// Makes the program folder the current folder first, and tells the kind of its answer through
// AClient.AnswerKind(). AResp is emptied on entry; empty means
// no answer of its own, as for a path that leaves the program folder (kvLeavesProgramFolder),
// which is looked up nowhere. Never throws: a failure is logged and leaves what was answered
// before.
void GetResponse(THttpConnection& AClient, const std::string& AText, std::string& AResp);

// The answer for an existing file that may not be served (TAnswerKind::NotServed).
extern const std::string cNotServedAnswer;
