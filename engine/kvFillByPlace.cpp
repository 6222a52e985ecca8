#include "kvFillByPlace.h"

#include <cctype>
#include <cstdio>

#include "forms/Classes.h"
#include "kvPageSections.h"
#include "text/CharacterReferences.h"
#include "text/HtmlPlaces.h"
#include "text/HtmlText.h"
#include "text/ScriptPlace.h"
#include "text/ScriptText.h"

namespace {

struct TFills {
    std::string Markup;
    std::string Literal;
    // For a literal that becomes HTML (v-html).
    std::string MarkupLiteral;
};

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Browsers read attribute names in any case; Vue's own compiler, which compiles a re-mount's
// template, reads "v-" in lower case only. Either reading as code makes the value code.
bool IsTemplateCode(const THtmlPlace& place) {
    const std::string_view name = place.Attribute;
    return StartsWithIgnoringCase(name, "v-") || name.starts_with(':') || name.starts_with('@') ||
           name.starts_with('#') || SameText(name, "slot-scope") ||
           (SameText(name, "scope") && SameText(place.Element, "template"));
}

// Whether the markup ends with a reference that the text written after it could complete
// ("&", "&#", "&quo"): its first characters would then read as another character.
bool EndsInOpenReference(std::string_view markup) {
    const size_t amp = markup.rfind('&');
    if (amp == std::string_view::npos)
        return false;
    for (const char c : markup.substr(amp + 1)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '#')
            return false;
    }
    return true;
}

std::string FillForScript(std::string_view code, const std::string& literal) {
    switch (ScriptPlaceAtEnd(code)) {
        case TScriptPlace::InString:
            return literal;
        case TScriptPlace::InCode:
            return '"' + literal + '"';
        case TScriptPlace::Unsure:
            break;
    }
    return {};
}

// A value that the browser, or Vue, runs as code: it is read with its references resolved.
std::string FillCodeAttribute(std::string_view before, const std::string& literal) {
    const auto code = ResolveCharacterReferences(before, TReferenceReading::TemplateAttribute);
    if (!code || EndsInOpenReference(before))
        return {};
    return TextToAttributeText(FillForScript(*code, literal));
}

// A line break that stops Vue's "{{ … }}" (CR alone, U+2028, U+2029). The browser makes a CR
// alone LF in the page that it hands Vue on the first load, but not in a re-mount's template.
bool HasOddLineBreak(std::string_view text) {
    for (size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
        if (text.compare(at + 1, 1, "\n") != 0)
            return true;
    }
    return text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xE2\x80\xA9") != std::string_view::npos;
}

// OpenInterpolation's answer when it cannot tell.
constexpr size_t kUndecided = 0;

// Where Vue's {{ … }} that the end of `text` stands in starts its expression: npos when the
// end stands in none. Vue reads "{{", at least one character and the first "}}" after it.
size_t OpenInterpolation(std::string_view text) {
    const bool oddBreak = HasOddLineBreak(text);
    size_t from = 0;
    for (;;) {
        const size_t open = text.find("{{", from);
        if (open == std::string_view::npos)
            return std::string_view::npos;
        if (oddBreak)
            return kUndecided;
        const size_t close = text.find("}}", open + 3);
        if (close == std::string_view::npos)
            return open + 2;
        from = close + 2;
    }
}

// Element text that Vue compiles: it is read with its references resolved, and "{{ … }}" in
// it is an expression.
std::string FillTemplateText(std::string_view before, const std::string& literal) {
    const auto text = ResolveCharacterReferences(before, TReferenceReading::Text);
    if (!text)
        return {};
    const size_t expression = OpenInterpolation(*text);
    if (expression == std::string_view::npos)
        return "{{\"" + literal + "\"}}";
    if (expression == kUndecided || EndsInOpenReference(before))
        return {};
    return FillForScript(std::string_view(*text).substr(expression), literal);
}

std::string FillAttribute(const THtmlPlace& place, const TFills& fills) {
    if (!kvRunsAsCode(place))
        return fills.Markup;
    const bool makesHtml = place.InSection && SameText(place.Attribute, "v-html");
    return FillCodeAttribute(place.Before, makesHtml ? fills.MarkupLiteral : fills.Literal);
}

// Whether the first character written at the place could open markup with a "<" before it
// (a tag, a comment), turn a "<!" or "</" comment into a comment of another end or a tag, or,
// in a script or a style element, complete its end tag ("</scr").
bool StartsMarkupWithBefore(const THtmlPlace& place) {
    const std::string_view before = place.Before;
    if (place.Kind == THtmlPlaceKind::Text)
        return before.ends_with('<');
    if (place.Kind == THtmlPlaceKind::Comment)
        return before == "</" || before == "<!" || before == "<!-";
    if (place.Kind != THtmlPlaceKind::Script && place.Kind != THtmlPlaceKind::RawText)
        return false;
    const size_t end = before.rfind("</");
    const auto letters = [](std::string_view name) {
        for (const char c : name) {
            if (!std::isalpha(static_cast<unsigned char>(c)))
                return false;
        }
        return true;
    };
    return before.ends_with('<') ||
           (end != std::string_view::npos && letters(before.substr(end + 2)));
}

// The fill with its first character written as an escape, a reference in markup and "\uXXXX"
// in a literal, when that character could go on a tag's name, end it, or open a comment.
std::string WithEscapedStart(std::string fill, bool literal) {
    constexpr std::string_view kMarkupCharacters = "/!?- \t\n\r\f";
    const auto first = static_cast<unsigned char>(fill.empty() ? '{' : fill.front());
    if (!std::isalnum(first) && kMarkupCharacters.find(first) == std::string_view::npos)
        return fill;
    char escape[16];
    std::snprintf(escape, sizeof escape, literal ? "\\u%04X" : "&#%d;", first);
    return escape + fill.substr(1);
}

// A place in the app section is compiled by Vue.
std::string FillInPiece(const THtmlPlace& place, const TFills& fills) {
    switch (place.Kind) {
        case THtmlPlaceKind::Script:
            return fills.Literal;
        case THtmlPlaceKind::Tag:
            return {};
        case THtmlPlaceKind::AttributeValue:
            return FillAttribute(place, fills);
        case THtmlPlaceKind::Text:
            return place.InSection ? FillTemplateText(place.Before, fills.Literal) : fills.Markup;
        case THtmlPlaceKind::RawText:
        case THtmlPlaceKind::Comment:
            break;
    }
    return fills.Markup;
}

std::string FillFor(const THtmlPlace& place, const TFills& fills) {
    std::string fill = FillInPiece(place, fills);
    if (!StartsMarkupWithBefore(place))
        return fill;
    const bool literal = place.Kind == THtmlPlaceKind::Script ||
                         (place.Kind == THtmlPlaceKind::Text && place.InSection);
    return WithEscapedStart(std::move(fill), literal);
}

}  // namespace

bool kvRunsAsCode(const THtmlPlace& place) {
    return StartsWithIgnoringCase(place.Attribute, "on") ||
           (place.InSection && IsTemplateCode(place));
}

std::string kvFillByPlace(std::string_view page, std::string_view placeholder,
                          std::string_view text) {
    const TFills fills{TextToAttributeText(text), TextToScriptLiteralText(text),
                       TextToScriptLiteralText(TextToHtmlText(text))};
    return ReplaceByPlace(
        page, placeholder, [&](const THtmlPlace& place) { return FillFor(place, fills); },
        cAppComments);
}
