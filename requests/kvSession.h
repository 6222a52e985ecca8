// Steps shared by the roads that make live pages and by the live-page events.
#pragma once

#include <string>

#include "forms/Forms.h"

// Sets the form's expiry: the seconds since the server started plus the configured lifetime,
// at most INT_MAX.
void kvRenewSession(TCustomForm* form);
// Replaces every placeholder of a rendered page, one after the other: caption (as markup text
// in the page's markup, as string literal text inside its script elements), class name, window
// handle, shuntflag, resource base.
std::string kvFillPlaceholders(TCustomForm* form, std::string page, int shuntFlag);
