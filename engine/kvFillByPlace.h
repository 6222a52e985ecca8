// A placeholder of a page filled with a text, written for each place the placeholder stands
// in, so that the page shows the text as typed and runs none of it.
#pragma once

#include <string>
#include <string_view>

#include "text/HtmlPlaces.h"

// The page with every `placeholder` replaced by `text`, written
// - in a script element: as string literal text (the placeholder stands in a literal there);
// - in markup outside the app element, and in plain attribute values: with references;
// - in element text inside the app element, which Vue compiles: as {{ "…" }}, a string literal
//   that Vue shows as it reads;
// - inside a {{ … }} of the app element, in the values of Vue's directives there (v-…, :…,
//   @…, #…, slot-scope, a template's scope) and of event handler attributes (on…) anywhere:
//   as literal text where the placeholder stands in a string literal, as a quoted string
//   literal where it stands in code (in v-html, of the text with references, as HTML shows
//   it), and as nothing where that cannot be told;
// - in a tag outside a quoted attribute value: as nothing.
// The app element is the page's app section as the browser reads its markers (cAppComments,
// kvCutAppSection), which is also the template that a re-mount compiles.
std::string kvFillByPlace(std::string_view page, std::string_view placeholder,
                          std::string_view text);

// Whether the attribute value at `place` runs as code: an event handler attribute's (on…)
// anywhere, and inside the app element the value of one of Vue's directives. The place is one
// that ReplaceByPlace read with cAppComments.
bool kvRunsAsCode(const THtmlPlace& place);
