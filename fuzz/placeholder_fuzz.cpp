// The caption placeholder filled into arbitrary pages with an arbitrary caption (the input's
// first line): the caption never moves a boundary of the page. A mark written right after
// each placeholder stands, once the caption is in, in the same place as before: the same
// kind of markup, the same attribute, inside or outside the app section, and in a value that
// runs as code, on the same side of the script's string literals. The re-mount's template,
// the app section cut from the filled page, reads each of its marks as the page does.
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
    bool InApp = false;
    // Where the mark stands in the value's script, when the value runs as code.
    TScriptPlace Script = TScriptPlace::Unsure;

    bool operator==(const TMarkPlace&) const = default;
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

TMarkPlace MarkPlace(const THtmlPlace& place) {
    TMarkPlace mark{place.Kind, WithoutPlaceholders(place.Attribute), place.InSection};
    if (place.Kind == THtmlPlaceKind::AttributeValue && kvRunsAsCode(place)) {
        const auto code =
            ResolveCharacterReferences(place.Before, TReferenceReading::TemplateAttribute);
        if (code)
            mark.Script = ScriptPlaceAtEnd(*code);
    }
    return mark;
}

// The places of the page's marks, read as the fill reads the page.
std::vector<TMarkPlace> MarkPlaces(std::string_view page) {
    std::vector<TMarkPlace> places;
    const auto note = [&](const THtmlPlace& place) {
        places.push_back(MarkPlace(place));
        return std::string();
    };
    ReplaceByPlace(page, kMark, note, cAppComments);
    return places;
}

// The places of the template's marks, as Vue reads the template of a re-mount: all of it is
// the app section.
std::vector<TMarkPlace> TemplateMarkPlaces(std::string_view app) {
    std::vector<TMarkPlace> places;
    const auto note = [&](THtmlPlace place) {
        place.InSection = true;
        places.push_back(MarkPlace(place));
        return std::string();
    };
    ReplaceByPlace(app, kMark, note);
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
    const std::string filled = kvFillByPlace(page, kPlaceholder, caption);
    const std::vector<TMarkPlace> before = MarkPlaces(page);
    const std::vector<TMarkPlace> after = MarkPlaces(filled);
    KV_FUZZ_CHECK(before.size() == after.size());
    std::vector<TMarkPlace> inApp;
    for (size_t i = 0; i < before.size(); ++i) {
        KV_FUZZ_CHECK(before[i].Kind == after[i].Kind);
        KV_FUZZ_CHECK(before[i].Attribute == after[i].Attribute);
        KV_FUZZ_CHECK(before[i].InApp == after[i].InApp);
        if (before[i].Script != TScriptPlace::Unsure)
            KV_FUZZ_CHECK(before[i].Script == after[i].Script);
        if (after[i].InApp)
            inApp.push_back(after[i]);
    }
    KV_FUZZ_CHECK(TemplateMarkPlaces(kvCutAppSection(filled)) == inApp);
    return 0;
}
