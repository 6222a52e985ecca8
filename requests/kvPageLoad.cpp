#include "kvPageLoad.h"

// Loading applications into live pages is not built yet: until it is, these roads answer
// empty and the caller's answer stays as it was.

void ProcessSeoPage(THttpConnection& /*AClient*/, const std::string& /*APath*/,
                    std::string& /*AResp*/) {}

void ProcessInit(THttpConnection& /*AClient*/, const kvjson::Value& /*joMsg*/,
                 std::string& /*AResp*/) {}

void ProcessRecreate(THttpConnection& /*AClient*/, const kvjson::Value& /*joMsg*/,
                     std::string& /*AResp*/) {}
