#include "HtmlText.h"

#include <cctype>

namespace {

// The reference for a character that markup would obey, or nullptr.
const char* MarkupReference(char c, bool apostrophe) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return apostrophe ? "&#39;" : nullptr;
        default:
            return nullptr;
    }
}

std::string WithReferences(std::string_view text, bool apostrophe) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (const char* reference = MarkupReference(c, apostrophe))
            out += reference;
        else
            out += c;
    }
    return out;
}

bool EndsTagName(char c) {
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The position of the next tag that starts with `open` ("<script" or "</script", in any case)
// at or after `from`, or npos.
size_t FindTag(std::string_view page, size_t from, std::string_view open) {
    for (size_t at = page.find('<', from); at != std::string_view::npos;
         at = page.find('<', at + 1)) {
        if (at + open.size() >= page.size() || !EndsTagName(page[at + open.size()]))
            continue;
        size_t i = 1;
        while (i < open.size() && std::tolower(static_cast<unsigned char>(page[at + i])) == open[i])
            ++i;
        if (i == open.size())
            return at;
    }
    return std::string_view::npos;
}

// The content of the first script element at or after `from`, as [Begin, End); both npos
// when there is none. A script left open runs to the page's end.
struct TScriptContent {
    size_t Begin = std::string_view::npos;
    size_t End = std::string_view::npos;
};

TScriptContent NextScriptContent(std::string_view page, size_t from) {
    const size_t tag = FindTag(page, from, "<script");
    const size_t close = tag == std::string_view::npos ? tag : page.find('>', tag);
    if (close == std::string_view::npos)
        return {};
    const size_t end = FindTag(page, close + 1, "</script");
    return {close + 1, end == std::string_view::npos ? page.size() : end};
}

}  // namespace

std::string TextToHtmlText(std::string_view text) {
    return WithReferences(text, false);
}

std::string TextToAttributeText(std::string_view text) {
    return WithReferences(text, true);
}

std::string ReplaceByPlace(std::string_view page, std::string_view placeholder,
                           std::string_view inMarkup, std::string_view inScript) {
    std::string out;
    out.reserve(page.size() + 4 * inScript.size());
    TScriptContent script = NextScriptContent(page, 0);
    size_t copied = 0;
    for (size_t at = page.find(placeholder); at != std::string_view::npos;
         at = page.find(placeholder, copied)) {
        while (script.End <= at)
            script = NextScriptContent(page, script.End);
        out.append(page, copied, at - copied);
        out += script.Begin <= at ? inScript : inMarkup;
        copied = at + placeholder.size();
    }
    out.append(page, copied);
    return out;
}
