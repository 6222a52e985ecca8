// Messages about a live page, which each name their page by the form's window handle "i".
// An "i" that is absent or no whole number in the handle range throws, as does any member a
// handler must read as a number or text and that is absent; property-bag members written
// before such a failure keep their new values.
#pragma once

#include <string>
#include <utility>

#include "engine/kvStatementList.h"
#include "forms/Forms.h"
#include "http/HttpConnection.h"
#include "json/JsonValue.h"

// "onmouseup": writes the screen metrics, runs OnMouseUp and answers through ProcessAfter; for
// a form that is gone, the page is rebuilt (ProcessRecreate).
void ProcessOnMouseUp(THttpConnection& AClient, const kvjson::Value& joMsg, std::string& AResp);
// "mounted": runs OnMouseDown once and answers through ProcessAfter, else {"m":"ok"};
// {"m":"no form"} when the form is gone.
void ProcessMounted(const kvjson::Value& joMsg, std::string& AResp);
// "heart": renews the page's expiry, {"m":"ok"}; {"m":"update","o":"location.reload();"}
// when the form is gone.
void ProcessHeart(const kvjson::Value& joMsg, std::string& AResp);
// "event": "_screen", "_cookie", "_scroll" or a component's event through its control
// library; {"m":"update","o":""} when the form is gone.
void ProcessEvent(const kvjson::Value& joMsg, std::string& AResp);
// "interaction": the input dialog's answer, through OnStartDock; empty when the form is gone.
void ProcessInteraction(const kvjson::Value& joMsg, std::string& AResp);

// The form whose whole page the statement lists describe: a sub-form shown inside another
// form belongs to that form's page. A form without such a page form is its own root.
TCustomForm* kvSnapshotRoot(TCustomForm* form);
// The form's update statement list.
TKVStatementList kvTakeSnapshot(TCustomForm* form);
// The component an "event" concerns (nullptr when none) and the library file name to use;
// a control found by name is recorded in the bag as "__eventcomponent".
std::pair<TComponent*, std::string> kvResolveEventComponent(TCustomForm* form,
                                                            const kvjson::Value& joMsg);
