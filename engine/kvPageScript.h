// The page-side script: the Vue prototype functions, the mounted function's pieces and the
// methods that every page carries, appended as items to the page's lists. Placeholders
// ("[!handle!]", "[!shuntflag!]") stay in the text for the caller of kvFormToHtml to fill.
#pragma once

#include <string>

#include "forms/VCL.h"
#include "kvPageLists.h"

// kvsetcookie, kvsetcookiepro, kvgetcookie and procResp: one statement of four assignments.
void kvAddPrototypeFunctions(TKVTextList& data);
// ToWebsite, kvInputClick, kvInputChange, filterHandler, kvInputSubmit, beforeunloadHandler.
void kvAddFirstMethods(TKVTextList& methods, const TCustomForm& form);
// "let me=this;", the onmouseup piece, the beforeunload listener and the form's HelpFile.
void kvAddMountedOpening(TKVTextList& mounted, const TCustomForm& form);
// The scroll and resize listeners, the heartbeat and the mounted post, each under its hook.
void kvAddMountedClosing(TKVTextList& mounted, const TCustomForm& form);
// kvnotify, kvexecute, kvalert, kvwechat, kvevent, processinputquery.
void kvAddLastMethods(TKVTextList& methods);
// The beforeDestroy hook that stops every interval of the page and drops its listener.
void kvAddBeforeDestroy(TKVTextList& methods);

// A timer runs in the browser when it is enabled or was taken over by an earlier rendering.
bool kvTimerRunsInPage(const TTimer& timer);
// Records the outcome on the server: a timer that runs in the page is switched off there and
// marked (DesignInfo 1) so that later renderings emit it again; any other is unmarked.
void kvMarkTimer(TTimer& timer, bool runsInPage);
// The interval of a timer owned by the page's form: «lname»__tmr posting the timer's Name.
void kvAddFormTimer(TKVTextList& mounted, const TTimer& timer);
// The interval of a timer owned by an embedded form: «full name»__tmr posting its full name
// with the embedded form's handle.
void kvAddEmbeddedFormTimer(TKVTextList& mounted, TTimer& timer, int ownerHandle);

// The settings document's "disconnect" text, or its default when the document lacks it.
std::string kvDisconnectText();
