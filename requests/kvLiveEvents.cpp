#include "kvLiveEvents.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "engine/kvHelpers.h"
#include "engine/kvLog.h"
#include "kvPageLoad.h"

namespace {

TCustomForm* kvFindLivePage(const kvjson::Value& joMsg) {
    const int64_t handle = joMsg["i"].toInt();
    // Wrapping a larger number into the handle range could name another user's page.
    if (handle < std::numeric_limits<int32_t>::min() ||
        handle > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("\"i\" is out of the handle range");
    return kvGetFormByHandle(static_cast<int>(handle));
}

}  // namespace

// Below, a page whose form is found is not handled yet: the answer stays empty until
// live-page events are built.

void ProcessOnMouseUp(THttpConnection& AClient, const kvjson::Value& joMsg, std::string& AResp) {
    AddMsg(" -> Enter onmouseup");
    TCustomForm* oForm = kvFindLivePage(joMsg);
    AddMsg(" -> Form geted");
    if (oForm == nullptr)
        ProcessRecreate(AClient, joMsg, AResp);
}

void ProcessMounted(const kvjson::Value& joMsg, std::string& AResp) {
    AddMsg(" -> Enter mounted");
    if (kvFindLivePage(joMsg) == nullptr) {
        AddMsg(" -> No event's Form ");
        AResp = R"({"m":"no form"})";
    }
}

void ProcessHeart(const kvjson::Value& joMsg, std::string& AResp) {
    if (kvFindLivePage(joMsg) == nullptr) {
        AddMsg(" -> No Form");
        AResp = R"({"m":"update","o":"location.reload();"})";
        AddMsg(" -> Response kvreload");
    }
}

void ProcessEvent(const kvjson::Value& joMsg, std::string& AResp) {
    AddMsg(" -> Enter event");
    if (kvFindLivePage(joMsg) == nullptr) {
        AddMsg(" -> No event's Form ");
        AResp = R"({"m":"update","o":""})";
        AddMsg(" -> Response kvreload");
    }
}

void ProcessInteraction(const kvjson::Value& joMsg, std::string& /*AResp*/) {
    kvFindLivePage(joMsg);  // a gone form is answered empty
}
