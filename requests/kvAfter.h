// The answer after a live page's event: the statements that changed, or a script that mounts
// the page afresh when the form asks for it.
#pragma once

#include <string>

#include "engine/kvStatementList.h"
#include "forms/Forms.h"

// Writes {"m":"update","o":...} into AResp, unless AForm's HelpKeyword is other than "normal",
// "" or "embed" (AResp then stays as it was). A re-mount is answered when AForm.ParentFont or
// AForm.DockSite is True, or AForm is shown inside a form whose DockSite is True; DockSite is
// reset. AAfterMount: the message comes from a page just mounted ("onmouseup"), which
// ParentFont does not re-mount again, or the page would re-mount forever. Failures of
// rendering or of a control library propagate with AResp unchanged.
void ProcessAfter(TCustomForm* AForm, const TKVStatementList& ABefore, int AShuntFlag,
                  std::string& AResp, bool AAfterMount = false);
// The re-mount script of a filled page: its style elements loaded into the head, a Vue
// component over "#app" built from its sections and held in "me", and a "mounted" post for
// every form owned by the page form whose OnMouseDown is still assigned, answered to "me".
// Lines are separated by CR.
std::string kvBuildRemountScript(TCustomForm* pageForm, const std::string& page);
// The statements that create the style section's script, style and link elements, one per
// line, numbered by line index; empty text on any failure.
std::string kvStyleToScript(const std::string& style);
