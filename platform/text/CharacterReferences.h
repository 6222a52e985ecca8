// Character references resolved as the readers of a page resolve them, for judging what a
// piece of markup becomes once it has been read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Which readers the text must read the same for.
enum class TReferenceReading {
    // Element text: browsers and the Vue template compiler resolve every reference there.
    Text,
    // A value of an attribute that a Vue template holds: the browser resolves every reference,
    // the template compiler only "&lt;", "&gt;", "&quot;", "&amp;" and "&#39;".
    TemplateAttribute,
};

// The text as it reads, or nothing when the reading cannot be told: in TemplateAttribute, any
// other reference; in Text, a name that may hide an ASCII character this table lacks. Names
// that stand for no ASCII character read as U+FFFD; numeric references read as their character.
std::optional<std::string> ResolveCharacterReferences(std::string_view html,
                                                      TReferenceReading reading);
