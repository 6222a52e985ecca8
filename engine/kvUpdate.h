// The update statement list of a live form and the difference of two such lists: how an open
// page is brought up to date with small JavaScript statements instead of a new page.
#pragma once

#include <string>

#include "forms/Forms.h"
#include "json/JsonValue.h"
#include "kvStatementList.h"

// The form's statement list as JSON text: its top, client width and height and title, then
// each owned component's kvGetAction statements (a sub-form's whole list after its own).
// Consumes the ParentCustomHint marks it finds False: a False form gives "[]" once, a False
// component has its statements sent once more, each with one leading blank. A control
// library's failure propagates.
std::string kvFormToAction(TCustomForm* form);
// The same list, without the detour through text.
TKVStatementList kvFormToActionList(TCustomForm* form);
// The items of `after` that differ from `before` at the same position, or begin with
// "/*real*/ ", joined without separator; positions past the shorter list are not compared.
std::string kvChangedStatements(const TKVStatementList& before, const TKVStatementList& after);
// {"m":"update","o":kvChangedStatements(before, after)}.
kvjson::Value kvMakeUpdate(const TKVStatementList& before, const TKVStatementList& after);
