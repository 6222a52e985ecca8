// Turning the form that an application's kvLoad returned into a live page, and rendering it.
#pragma once

#include <string>

#include "forms/Forms.h"
#include "http/HttpConnection.h"
#include "json/JsonValue.h"
#include "system/DynLib.h"

// The three roads that make a live page differ in what they write and call.
enum class TLoadRoad { Init, Recreate, Page };

// What a road knows of its request: the client connection and, on the init and recreate
// roads, the parsed message (the page road passes an empty object).
struct TLoadRequest {
    TLoadRoad Road;
    THttpConnection& Client;
    const kvjson::Value& Message;
};

// Writes the live-page members in order: the property bag (load parameters, library handle,
// the road's keys, "gethtmlheight", cookies), the hidden parent window, the live-page mark;
// then shows the form (the page road keeps DockSite across Show) and, on the init and
// recreate roads, calls the resize hook. A member the road needs but the message lacks
// throws, leaving what was written so far.
void kvStartSession(TCustomForm* form, kvsys::ModuleHandle library, const kvjson::Value& joPara,
                    const TLoadRequest& request);
// The page text of a live page: rendered, placeholders filled, dumped in debug mode.
std::string kvRenderPage(TCustomForm* form);
// In debug mode, saves the page as "_kvtemp.html" in the current folder: UTF-8 with a
// byte-order mark, every line (split at CR, LF or CR LF) ended by CR LF. A file that cannot
// be written throws.
void kvDumpPage(const std::string& page);
// The resize hook's button for a browser's window.orientation text: 0 and 180 (and any text
// that is no whole number) give mbLeft, every other number mbRight.
TMouseButton kvOrientationButton(const std::string& orientation);
