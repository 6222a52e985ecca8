// Messages about a live page, which each name their page by the form's window handle "i".
// An "i" that is absent or no whole number in the handle range throws.
#pragma once

#include <string>

#include "http/HttpConnection.h"
#include "json/JsonValue.h"

// "onmouseup": for a form that is gone, the page is rebuilt (ProcessRecreate).
void ProcessOnMouseUp(THttpConnection& AClient, const kvjson::Value& joMsg, std::string& AResp);
// "mounted": {"m":"no form"} when the form is gone.
void ProcessMounted(const kvjson::Value& joMsg, std::string& AResp);
// "heart": {"m":"update","o":"location.reload();"} when the form is gone.
void ProcessHeart(const kvjson::Value& joMsg, std::string& AResp);
// "event": {"m":"update","o":""} when the form is gone.
void ProcessEvent(const kvjson::Value& joMsg, std::string& AResp);
// "interaction": empty when the form is gone.
void ProcessInteraction(const kvjson::Value& joMsg, std::string& AResp);
