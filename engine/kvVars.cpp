/*
 * Defines the shared settings declared in kvVars.h with their load-time values, and restores them
 * all to those values on demand. kvResetVars repeats each initializer below, so a new or changed
 * default must be written in both places.
 */
#include "kvVars.h"

#include "http/HttpConnection.h"

const std::string gsDefaultErrorHtml =
    "<html><body><br/><p style=\"text-align:center\">korvo web not exist !</p></body></html>";
const std::string gsPublicResourceBase = "https://cdn.korvo.dev/dist";

std::string gsMainDir;
int giPort = 80;
int giResource = 0;
// Both constants are defined above, so they are already built when these copies are made at load.
std::string gsResources[3] = {"dist", gsPublicResourceBase, gsPublicResourceBase};
int giExpire = 600;
std::string gsUploadDir = "upload/";
int giMaxUploadSize = 60;
std::string gsErrorHtml = gsDefaultErrorHtml;
int giShuntFlag = 0;
THttpServerBase* goHttpServer = nullptr;
TKVVclDLLArray gaVclDlls;
std::unique_ptr<std::unordered_map<std::string, int>> goVclDllIndex;
kvjson::Value gjoConfig;
kvsys::TDateTime gdStartTime = 0;

int kvStopServer() {
    if (goHttpServer != nullptr)
        goHttpServer->Stop();
    return 0;
}

void kvResetVars() {
    gsMainDir.clear();
    giPort = 80;
    giResource = 0;
    gsResources[0] = "dist";
    gsResources[1] = gsPublicResourceBase;
    gsResources[2] = gsPublicResourceBase;
    giExpire = 600;
    gsUploadDir = "upload/";
    giMaxUploadSize = 60;
    gsErrorHtml = gsDefaultErrorHtml;
    giShuntFlag = 0;
    goHttpServer = nullptr;
    gaVclDlls.clear();
    // With the index null, kvFindVclDll answers nullptr for every name until the table is rebuilt.
    goVclDllIndex.reset();
    gjoConfig = kvjson::Value();
    gdStartTime = 0;
}

bool kvIsJsonText(const std::string& s) {
    return kvjson::Value::parse(s).has_value();
}
