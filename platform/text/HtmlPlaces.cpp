#include "HtmlPlaces.h"

#include <algorithm>
#include <vector>

#include "Ascii.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A set of bytes, looked up in one step: names are scanned byte by byte.
struct TByteSet {
    bool Holds[256] = {};

    constexpr explicit TByteSet(std::string_view bytes) {
        for (const char c : bytes)
            Holds[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator()(char c) const { return Holds[static_cast<unsigned char>(c)]; }
};

constexpr TByteSet EndsName(" \t\n\r\f/>");
constexpr TByteSet EndsAttributeName(" \t\n\r\f/>=");

// How the text of an element is read: markup, or up to the element's end tag only.
THtmlPlaceKind TextKindOf(std::string_view element) {
    if (kvtext::EqualsIgnoringAsciiCase(element, "script"))
        return THtmlPlaceKind::Script;
    for (std::string_view raw : {"style", "xmp", "iframe", "noembed", "noframes"}) {
        if (kvtext::EqualsIgnoringAsciiCase(element, raw))
            return THtmlPlaceKind::RawText;
    }
    return THtmlPlaceKind::Text;
}

bool HoldsTextUpToEndTag(std::string_view element) {
    return TextKindOf(element) != THtmlPlaceKind::Text ||
           kvtext::EqualsIgnoringAsciiCase(element, "title") ||
           kvtext::EqualsIgnoringAsciiCase(element, "textarea");
}

// A quoted attribute value: [Begin, End) of the page.
struct TQuotedValue {
    std::string_view Name;
    size_t Begin = 0;
    size_t End = 0;
};

// One piece of the page: [Begin, End), of one kind.
struct TPiece {
    THtmlPlaceKind Kind = THtmlPlaceKind::Text;
    size_t Begin = 0;
    size_t End = 0;
    std::string_view Element;
    std::vector<TQuotedValue> Values;
};

// Reads the page piece by piece, as far as the places asked for.
class THtmlWalker {
public:
    THtmlWalker(std::string_view page, const THtmlSectionComments& section)
        : FPage(page), FSection(section) {}

    // The place of position `at`; positions are asked for in increasing order.
    THtmlPlace PlaceOf(size_t at) {
        while (FPiece.End <= at)
            ReadPiece(FPiece.End);
        const bool inSection = FSectionBegin <= at && at < FSectionEnd;
        THtmlPlace place{FPiece.Kind, FPiece.Element, {}, Span(FPiece.Begin, at), at, inSection};
        if (FPiece.Kind != THtmlPlaceKind::Tag)
            return place;
        place.Before = {};
        for (const TQuotedValue& value : FPiece.Values) {
            if (value.Begin <= at && at < value.End) {
                place.Kind = THtmlPlaceKind::AttributeValue;
                place.Attribute = value.Name;
                place.Before = Span(value.Begin, at);
                break;
            }
        }
        return place;
    }

    // The section's text, read up to its end comment.
    std::string_view Section() {
        while (FSectionEnd == std::string_view::npos && FPiece.End < FPage.size())
            ReadPiece(FPiece.End);
        if (FSectionBegin == std::string_view::npos)
            return {};
        return Span(FSectionBegin, std::min(FSectionEnd, FPage.size()));
    }

private:
    std::string_view Span(size_t begin, size_t end) const {
        return FPage.substr(begin, end - begin);
    }
    char At(size_t at) const { return at < FPage.size() ? FPage[at] : '\0'; }

    // Sets the current piece; the room of its list of values stays for the next tag.
    void Reset(THtmlPlaceKind kind, size_t begin, size_t end, std::string_view element = {}) {
        FPiece.Kind = kind;
        FPiece.Begin = begin;
        FPiece.End = end;
        FPiece.Element = element;
        FPiece.Values.clear();
    }

    void ReadPiece(size_t from) {
        Reset(THtmlPlaceKind::Text, from, from);
        if (!FTextElement.empty())
            return ReadElementText(from);
        if (StartsMarkup(from))
            return ReadMarkup(from);
        size_t at = from + 1;
        while ((at = FPage.find('<', at)) != std::string_view::npos && !StartsMarkup(at))
            ++at;
        FPiece.End = std::min(at, FPage.size());
    }

    bool StartsMarkup(size_t at) const {
        const char next = At(at + 1);
        return At(at) == '<' && (IsAsciiLetter(next) || next == '/' || next == '!' || next == '?');
    }

    void ReadMarkup(size_t from) {
        if (FPage.compare(from, 4, "<!--") == 0)
            return ReadComment(from);
        const char next = At(from + 1);
        if (IsAsciiLetter(next))
            return ReadTag(from, from + 1, true);
        if (next == '/' && IsAsciiLetter(At(from + 2)))
            return ReadTag(from, from + 2, false);
        if (next == '/' && At(from + 2) == '>') {
            Reset(THtmlPlaceKind::Tag, from, from + 3);
            return;
        }
        // "<!…>", "<?…>" and "</" before anything but a letter are read as comments.
        Reset(THtmlPlaceKind::Comment, from, UpTo(from, ">"));
    }

    // The position after the first `end` at or after `from`, or the page's end.
    size_t UpTo(size_t from, std::string_view end) const {
        const size_t at = FPage.find(end, from);
        return at == std::string_view::npos ? FPage.size() : at + end.size();
    }

    void ReadComment(size_t from) {
        const size_t body = from + 4;
        size_t end = FPage.compare(body, 1, ">") == 0 ? body + 1
                     : FPage.compare(body, 2, "->") == 0
                         ? body + 2
                         : std::min(UpTo(body, "-->"), UpTo(body, "--!>"));
        Reset(THtmlPlaceKind::Comment, from, end);
        NoteSectionComment(from, end);
    }

    // The section starts after the first start comment and ends at the first end comment
    // after it.
    void NoteSectionComment(size_t from, size_t end) {
        const std::string_view comment = Span(from, end);
        if (FSectionBegin == std::string_view::npos && comment == FSection.Start)
            FSectionBegin = end;
        else if (FSectionBegin != std::string_view::npos && FSectionEnd == std::string_view::npos &&
                 comment == FSection.End)
            FSectionEnd = from;
    }

    // The position of the first byte at or after `at` that `set` holds, or the page's end.
    size_t FindFrom(size_t at, const TByteSet& set) const {
        while (at < FPage.size() && !set(FPage[at]))
            ++at;
        return at;
    }

    void ReadTag(size_t from, size_t nameAt, bool start) {
        size_t at = FindFrom(nameAt, EndsName);
        Reset(THtmlPlaceKind::Tag, from, FPage.size(), Span(nameAt, at));
        bool odd = false;
        while (at < FPage.size()) {
            while (at < FPage.size() && (IsBlank(FPage[at]) || FPage[at] == '/'))
                ++at;
            if (At(at) == '>') {
                FPiece.End = at + 1;
                break;
            }
            at = ReadAttribute(at, odd);
        }
        if (odd)
            FPiece.Values.clear();
        if (start && HoldsTextUpToEndTag(FPiece.Element))
            FTextElement = FPiece.Element;
    }

    // Reads the attribute at `at`; returns the position after it.
    size_t ReadAttribute(size_t at, bool& odd) {
        const size_t nameAt = at;
        at = FindFrom(at + 1, EndsAttributeName);
        const std::string_view name = Span(nameAt, at);
        odd = odd || name.find_first_of("\"'<") != std::string_view::npos;
        while (IsBlank(At(at)))
            ++at;
        if (At(at) != '=')
            return at;
        ++at;
        while (IsBlank(At(at)))
            ++at;
        const char quote = At(at);
        if (quote != '"' && quote != '\'') {
            while (at < FPage.size() && !IsBlank(FPage[at]) && FPage[at] != '>')
                ++at;
            return at;
        }
        const size_t close = FPage.find(quote, at + 1);
        const size_t end = close == std::string_view::npos ? FPage.size() : close;
        FPiece.Values.push_back({name, at + 1, end});
        return end + 1;
    }

    // The text of the element just opened, up to its end tag.
    void ReadElementText(size_t from) {
        size_t end = from;
        for (;; ++end) {
            end = FPage.find("</", end);
            if (end == std::string_view::npos) {
                end = FPage.size();
                break;
            }
            const size_t after = end + 2 + FTextElement.size();
            if (kvtext::EqualsIgnoringAsciiCase(FPage.substr(end + 2, FTextElement.size()),
                                                FTextElement) &&
                after < FPage.size() && EndsName(FPage[after]))
                break;
        }
        Reset(TextKindOf(FTextElement), from, end, FTextElement);
        FTextElement = {};
    }

    std::string_view FPage;
    TPiece FPiece;
    // The element whose text the next piece is, read up to its end tag.
    std::string_view FTextElement;
    THtmlSectionComments FSection;
    // [FSectionBegin, FSectionEnd) of the page as far as it has been read: npos while the start
    // comment, or the end comment, has not been read.
    size_t FSectionBegin = std::string_view::npos;
    size_t FSectionEnd = std::string_view::npos;
};

}  // namespace

std::string ReplaceByPlace(std::string_view page, std::string_view needle,
                           const std::function<std::string(const THtmlPlace&)>& fill,
                           const THtmlSectionComments& section) {
    std::string out;
    out.reserve(page.size() + page.size() / 8);
    THtmlWalker walker(page, section);
    size_t copied = 0;
    for (size_t at = page.find(needle); at != std::string_view::npos;
         at = page.find(needle, copied)) {
        out.append(page, copied, at - copied);
        out += fill(walker.PlaceOf(at));
        copied = at + needle.size();
    }
    out.append(page, copied);
    return out;
}

std::string_view HtmlSection(std::string_view page, const THtmlSectionComments& section) {
    return THtmlWalker(page, section).Section();
}
