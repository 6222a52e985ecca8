// Rendering a live page: the complete HTML text that the browser loads for one form.
#pragma once

#include <string>

#include "forms/Forms.h"

// Renders the form with its controls (through their control libraries) into `page`: the
// lines of the page, each trimmed and followed by CR LF, with the section markers and the
// placeholders "[!caption!]", "[!classname!]", "[!handle!]", "[!shuntflag!]" and
// "[!resource!]" left for the caller to fill. Changes nothing on the form but its timers,
// which the page takes over. A failure leaves `page` unchanged and propagates.
void kvFormToHtml(TCustomForm* form, std::string& page);
