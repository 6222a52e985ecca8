// The caption placeholder filled into arbitrary pages with an arbitrary caption (the input's
// first line): the caption never moves a boundary of the page. A mark written right after
// each placeholder stands, once the caption is in, in the same place as before: the same
// kind of markup, the same attribute, and in a value that runs as code, on the same side of
// the script's string literals.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "engine/kvFillByPlace.h"
#include "engine/kvPageSections.h"
#include "text/CharacterReferences.h"
#include "text/HtmlPlaces.h"
#include "text/ScriptPlace.h"

namespace {

constexpr std::string_view kPlaceholder = "[!caption!]";
constexpr std::string_view kMark = "[!mark!]";

struct TMarkPlace {
    THtmlPlaceKind Kind;
    std::string Attribute;
    // Where the mark stands in the value's script, when the value runs as code.
    TScriptPlace Script = TScriptPlace::Unsure;
};

// An attribute's name: a placeholder in it is filled with nothing.
std::string WithoutPlaceholders(std::string_view name) {
    std::string out;
    for (size_t at = name.find(kPlaceholder); at != std::string_view::npos;
         at = name.find(kPlaceholder)) {
        out += name.substr(0, at);
        name.remove_prefix(at + kPlaceholder.size());
    }
    return out += name;
}

std::vector<TMarkPlace> MarkPlaces(std::string_view page) {
    const std::string_view app = kvCutSection(page, cAppSection);
    const size_t appBegin = app.data() == nullptr ? page.size() : app.data() - page.data();
    std::vector<TMarkPlace> places;
    ReplaceByPlace(page, kMark, [&](const THtmlPlace& place) {
        TMarkPlace mark{place.Kind, WithoutPlaceholders(place.Attribute)};
        const bool inApp = place.Offset >= appBegin && place.Offset < appBegin + app.size();
        if (place.Kind == THtmlPlaceKind::AttributeValue && kvRunsAsCode(place, inApp)) {
            const auto code =
                ResolveCharacterReferences(place.Before, TReferenceReading::TemplateAttribute);
            if (code)
                mark.Script = ScriptPlaceAtEnd(*code);
        }
        places.push_back(mark);
        return std::string();
    });
    return places;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvfuzz::TInput input(data, size);
    const std::string caption(input.Line());
    // A mark in the caption would add marks.
    if (caption.find(kMark) != std::string::npos)
        return 0;
    std::string page;
    for (const std::string_view rest = input.Rest(); const char c : rest) {
        page += c;
        if (std::string_view(page).ends_with(kPlaceholder))
            page += kMark;
    }
    const std::vector<TMarkPlace> before = MarkPlaces(page);
    const std::vector<TMarkPlace> after = MarkPlaces(kvFillByPlace(page, kPlaceholder, caption));
    KV_FUZZ_CHECK(before.size() == after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        KV_FUZZ_CHECK(before[i].Kind == after[i].Kind);
        KV_FUZZ_CHECK(before[i].Attribute == after[i].Attribute);
        if (before[i].Script != TScriptPlace::Unsure)
            KV_FUZZ_CHECK(before[i].Script == after[i].Script);
    }
    return 0;
}
