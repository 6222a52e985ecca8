// Direct calls into application libraries: the export kvDirectInteraction of apps/<name>.dll,
// called with one text and answering one text.
#pragma once

#include <string>

#include "http/HttpConnection.h"
#include "json/JsonValue.h"

// The application library file gsMainDir + "apps/" + relativeName: the exact name, else a
// name of that folder matching without regard to case; empty when neither exists or when the
// name would leave the apps folder.
std::string kvFindAppLibrary(const std::string& relativeName);
// "no library" when the file does not exist. Otherwise loads the library for this one call,
// calls kvDirectInteraction with `argument` and answers a copy of its result (nullptr: empty).
// The library is freed again also when loading the export or the call fails; such a failure
// throws.
std::string kvCallDirect(const std::string& fileName, const std::string& argument);
// Received bytes as valid UTF-8 text: malformed sequences become U+FFFD.
std::string kvUtf8ToWide(const std::string& bytes);
// The message "direct": calls apps/<n>.dll with "data" (an object or array as its JSON text).
// An absent "n" or "data" throws.
void ProcessDirect(const kvjson::Value& joMsg, std::string& AResp);
// The body of a direct call that arrived with a GET: what the connection has received of the
// announced length (plus two bytes), up to the first NUL byte; empty when no body is announced.
std::string kvReceiveDirectBody(THttpConnection& AClient);
