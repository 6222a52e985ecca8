// The property bag: the JSON object that every control keeps in its hint text, and the small
// JSON helpers of the server.
#pragma once

#include <string>

#include "forms/Controls.h"
#include "json/JsonValue.h"

// True when the text is a JSON object or array (or the word null, any case).
bool kvIsJson(const std::string& s);
// Sets the member to a JSON string, moving it to the end; writes the bag back directly. 0.
int kvSetProp(TControl* control, const std::string& name, const std::string& value);
// The member as text; empty when absent or the hint is no JSON. A null member throws.
std::string kvGetProp(TControl* control, const std::string& name);
// The bag parsed leniently, or an empty lenient object.
void kvGetHintJson(TControl* control, kvjson::Value& doc);
// Merges two JSON object texts (no member is compared or removed).
std::string kvCombineJson(const std::string& a, const std::string& b);
// Parses the Cookie header text into the member "_cookies". 0.
int kvSetCookies(TControl* control, const std::string& cookieText);
// -1 when the file is missing (doc unchanged); else 0, with doc the file's strict document:
// one JSON object or array and nothing else. A file that cannot be read or holds no such
// document gives an empty strict object, and `fault` (when given) says why, e.g.
// `is not JSON: line 3, column 1: expected a member name in double quotes, found "}"`;
// otherwise `fault` is emptied.
int kvLoadJsonFile(kvjson::Value& doc, const std::string& fileName, std::string* fault = nullptr);
// Writes the document as indented UTF-8 JSON; failures are not reported.
void kvSaveJsonFile(const kvjson::Value& doc, const std::string& fileName, bool compact);
