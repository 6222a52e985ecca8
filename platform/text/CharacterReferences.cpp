#include "CharacterReferences.h"

#include <algorithm>
#include <cctype>

#include "Utf8Writer.h"

namespace {

struct TNamedReference {
    std::string_view Name;
    std::string_view Text;
};

// Every named reference whose text holds an ASCII character; all others stand for characters
// that no script or template syntax gives a meaning.
constexpr TNamedReference kAsciiReferences[] = {
    {"AMP", "&"},          {"amp", "&"},
    {"apos", "'"},         {"ast", "*"},
    {"bne", "=\u20E5"},    {"bsol", "\\"},
    {"colon", ":"},        {"comma", ","},
    {"commat", "@"},       {"DiacriticalGrave", "`"},
    {"dollar", "$"},       {"equals", "="},
    {"excl", "!"},         {"fjlig", "fj"},
    {"grave", "`"},        {"GT", ">"},
    {"gt", ">"},           {"Hat", "^"},
    {"lbrace", "{"},       {"lbrack", "["},
    {"lcub", "{"},         {"lowbar", "_"},
    {"lpar", "("},         {"lsqb", "["},
    {"LT", "<"},           {"lt", "<"},
    {"midast", "*"},       {"NewLine", "\n"},
    {"num", "#"},          {"nvgt", ">\u20D2"},
    {"nvlt", "<\u20D2"},   {"percnt", "%"},
    {"period", "."},       {"plus", "+"},
    {"quest", "?"},        {"QUOT", "\""},
    {"quot", "\""},        {"rbrace", "}"},
    {"rbrack", "]"},       {"rcub", "}"},
    {"rpar", ")"},         {"rsqb", "]"},
    {"semi", ";"},         {"sol", "/"},
    {"Tab", "\t"},         {"UnderBar", "_"},
    {"verbar", "|"},       {"vert", "|"},
    {"VerticalLine", "|"},
};

// The names that browsers also read without a closing ";", and that prefix a longer name.
constexpr std::string_view kLegacyAsciiNames[] = {"AMP", "amp", "GT",   "gt",
                                                  "LT",  "lt",  "QUOT", "quot"};

// The references a Vue template compiler resolves in attribute values.
constexpr TNamedReference kTemplateAttributeReferences[] = {
    {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}, {"&#39;", "'"},
};

const TNamedReference* FindAscii(std::string_view name) {
    for (const TNamedReference& reference : kAsciiReferences) {
        if (reference.Name == name)
            return &reference;
    }
    return nullptr;
}

bool IsLegacyAsciiName(std::string_view name) {
    for (std::string_view legacy : kLegacyAsciiNames) {
        if (legacy == name)
            return true;
    }
    return false;
}

bool StartsWithLegacyAsciiName(std::string_view name) {
    for (std::string_view legacy : kLegacyAsciiNames) {
        if (name.starts_with(legacy))
            return true;
    }
    return false;
}

// The character of a numeric reference as browsers read it: no character becomes U+FFFD, and
// so do the C1 codes, which browsers read as characters of other blocks.
char32_t NumericCharacter(unsigned long code) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        (code >= 0x80 && code <= 0x9F))
        return kvtext::kReplacementChar;
    return static_cast<char32_t>(code);
}

// A numeric reference at `at` ("&#" digits or "&#x" hex digits, ";" optional): its length,
// with the character appended; 0 when there is none.
size_t ReadNumeric(std::string_view html, size_t at, std::string& out) {
    const bool hex = at + 2 < html.size() && (html[at + 2] == 'x' || html[at + 2] == 'X');
    size_t end = at + (hex ? 3 : 2);
    unsigned long code = 0;
    const size_t digitsAt = end;
    for (; end < html.size(); ++end) {
        const auto c = static_cast<unsigned char>(html[end]);
        if (!(hex ? std::isxdigit(c) : std::isdigit(c)))
            break;
        const unsigned long digit = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
        code = std::min(code * (hex ? 16 : 10) + digit, 0x110000UL);
    }
    if (end == digitsAt)
        return 0;
    kvtext::AppendUtf8(out, NumericCharacter(code));
    return end - at + (end < html.size() && html[end] == ';' ? 1 : 0);
}

// A named reference at `at` in element text: its length, with its text appended; 0 when the
// "&" starts none; npos when the reading cannot be told.
size_t ReadNamed(std::string_view html, size_t at, std::string& out) {
    size_t end = at + 1;
    while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end])))
        ++end;
    const std::string_view name = html.substr(at + 1, end - at - 1);
    const bool closed = end < html.size() && html[end] == ';';
    if (const TNamedReference* reference = FindAscii(name);
        reference != nullptr && (closed || IsLegacyAsciiName(name))) {
        out += reference->Text;
        return end - at + (closed ? 1 : 0);
    }
    if (StartsWithLegacyAsciiName(name))
        return std::string_view::npos;
    kvtext::AppendUtf8(out, kvtext::kReplacementChar);
    return end - at + (closed ? 1 : 0);
}

// The length of the reference at `at` in a template's attribute value, with its text
// appended; 0 when the "&" starts none; npos when the browser and the compiler read it apart.
size_t ReadTemplateAttributeReference(std::string_view html, size_t at, std::string& out) {
    for (const TNamedReference& reference : kTemplateAttributeReferences) {
        if (html.compare(at, reference.Name.size(), reference.Name) == 0) {
            out += reference.Text;
            return reference.Name.size();
        }
    }
    const bool mayBeReference =
        at + 1 < html.size() &&
        (html[at + 1] == '#' || std::isalpha(static_cast<unsigned char>(html[at + 1])));
    return mayBeReference ? std::string_view::npos : 0;
}

size_t ReadReference(std::string_view html, size_t at, TReferenceReading reading,
                     std::string& out) {
    if (reading == TReferenceReading::TemplateAttribute)
        return ReadTemplateAttributeReference(html, at, out);
    if (at + 1 >= html.size())
        return 0;
    if (html[at + 1] == '#')
        return ReadNumeric(html, at, out);
    return std::isalpha(static_cast<unsigned char>(html[at + 1])) ? ReadNamed(html, at, out) : 0;
}

}  // namespace

std::optional<std::string> ResolveCharacterReferences(std::string_view html,
                                                      TReferenceReading reading) {
    std::string out;
    out.reserve(html.size());
    for (size_t at = 0; at < html.size();) {
        const size_t length = html[at] == '&' ? ReadReference(html, at, reading, out) : 0;
        if (length == std::string_view::npos)
            return std::nullopt;
        if (length == 0)
            out += html[at++];
        else
            at += length;
    }
    return out;
}
