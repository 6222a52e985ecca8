// The HTTP server of the main window: its start and its three request events.
#pragma once

#include <string>

#include "http/HttpGetFlag.h"

class THttpServer;
class THttpServerConnection;
class TKVHttpConnection;

// Creates the server on the first call, then starts it on giPort. 0 on success, -1 when
// starting failed (the server stays configured).
int StartServer(int port);

void HttpServerGetDocument(THttpServer& server, THttpServerConnection& client, THttpGetFlag& flags);
void HttpServerPostDocument(THttpServer& server, THttpServerConnection& client,
                            THttpGetFlag& flags);
void HttpServerPostedData(THttpServer& server, THttpServerConnection& client, int error);

// The request path as the events read it: JSON characters restored, unescaped once, the
// leading "/" removed.
std::string kvDecodeRequestPath(const std::string& rawPath);

// The POST head that accepts a body: 403 beyond max_upload_size; a body of 1 byte or more is
// then received into the connection's FPostedBody (a store that cannot be made is answered
// 500 or 507), and an empty one gets 404.
void kvAcceptPostBody(TKVHttpConnection& client, THttpGetFlag& flags);

// Body reception (uploads, the form handler).
void ProcessPostedData_FileUpload(TKVHttpConnection& client);
void ProcessPostedData_FormHandler(TKVHttpConnection& client);
// The folder that the server serves, with a trailing "/": uploads are saved under it, and a
// large body waits there while it arrives.
std::string kvDocumentFolder(const TKVHttpConnection& client);

// Reports a failure of request processing in the log and on standard error.
void kvReportFailure(const std::string& message);
// Reports a problem that needs the operator (a library that cannot be loaded, a warning of the
// HTTP server) in the log and on standard error.
void kvReportProblem(const std::string& text);
// Answers a request whose body could not be written to a file, `error` being the errno of the
// failure: 507 when the disk or the quota is full, else 500. Reported with `what`.
void kvAnswerWriteFailure(TKVHttpConnection& client, const std::string& what, int error);
