// The roads that make a new live page from an application library and answer it.
#pragma once

#include <string>

#include "http/HttpConnection.h"
#include "json/JsonValue.h"

// A GET path holding ".kv": answers the page, or the error page.
void ProcessSeoPage(THttpConnection& AClient, const std::string& APath, std::string& AResp);
// The message "init": answers {"m":"html","o":<page>}.
void ProcessInit(THttpConnection& AClient, const kvjson::Value& joMsg, std::string& AResp);
// "onmouseup" for a page whose form is gone: rebuilds it from "fullurl" and answers
// {"m":"recreate","o":<page>}.
void ProcessRecreate(THttpConnection& AClient, const kvjson::Value& joMsg, std::string& AResp);

// The application name of a page name: the text without its last three characters (empty
// when it has three or fewer). App.KV gives App.
std::string kvAppNameFromUrl(const std::string& text);
