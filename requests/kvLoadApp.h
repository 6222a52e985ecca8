// Loading an application library and calling its kvLoad to make a new live page.
#pragma once

#include <string>

#include "json/JsonValue.h"
#include "kvPageStart.h"

// Picks and loads the application's library, calls its kvLoad with the JSON text of joPara
// and a pooled connection (once more on the page and recreate roads when no form was added),
// then starts and renders the live page. Answers the page text, or gsErrorHtml when the
// library or its kvLoad export is missing (the library is then not kept loaded); when the
// library file exists, the request's answer kind is then Unavailable and the operator hears
// why (kvReportToOperator). A nil form
// or any later failure throws: a form that had not yet become a live page is then freed and
// the library's load released (kept only while another form it made is still listed); a
// live page stays for the expiry scan, its HelpContext naming the library.
std::string kvLoadApp(const std::string& name, const kvjson::Value& joPara,
                      const TLoadRequest& request);
