// Settings and globals that the whole server shares. Everything runs on one thread, so they
// are plain variables.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/JsonValue.h"
#include "kvVclTable.h"
#include "system/DateTime.h"

class THttpServerBase;

extern std::string gsMainDir;       // program folder, ending with "/"
extern int giPort;                  // 80 at load; start-up sets 8081
extern int giResource;              // 0 local, 1 public, 2 third: index into gsResources
extern std::string gsResources[3];  // resource base URLs
extern int giExpire;                // live-page lifetime in seconds
extern std::string gsUploadDir;     // upload folder relative to gsMainDir, ending with "/";
                                    // empty when none passed the checks: no uploads
extern int giMaxUploadSize;         // largest collected body, in MB
extern std::string gsErrorHtml;     // answered when an application cannot be loaded
extern int giShuntFlag;
extern THttpServerBase* goHttpServer;
extern TKVVclDLLArray gaVclDlls;
extern std::unique_ptr<std::unordered_map<std::string, int>> goVclDllIndex;
extern kvjson::Value gjoConfig;  // null until start-up makes it
extern kvsys::TDateTime gdStartTime;

extern const std::string gsHtmlHead;
extern const std::string gsHtmlIncludes;
extern const std::string gsDefaultErrorHtml;
extern const std::string gsPublicResourceBase;

// Stops the HTTP server when there is one; always 0.
int kvStopServer();
// Restores every global to its value at program load (tests).
void kvResetVars();
// True when the text is a JSON document by the parse rule of kvIsJson.
bool kvIsJsonText(const std::string& s);
