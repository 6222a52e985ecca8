// Where each occurrence of a text stands in an HTML page, as a browser's tokenizer reads the
// page: in element text, in a script, in a comment, in an attribute value or elsewhere in a tag;
// and whether it stands in a section that two comments of the page mark.
#pragma once

#include <functional>
#include <string>
#include <string_view>

enum class THtmlPlaceKind {
    // Element text, whose character references are resolved; also the text of title and
    // textarea elements.
    Text,
    // The text of style, xmp, iframe, noembed and noframes elements, taken as it stands.
    RawText,
    // The text of a script element.
    Script,
    // A comment, also "<!…>" and "<?…>".
    Comment,
    // A quoted attribute value.
    AttributeValue,
    // Anywhere else inside a tag: names, unquoted values, between attributes; also any place
    // in a tag whose attribute names hold quotes or "<", which readers split differently.
    Tag,
};

// Two comments, each given whole ("<!--[name_start]-->"), that mark a section of a page: from
// the first start comment to the first end comment after it, or to the page's end. Only what
// the page holds as a comment marks: the same text inside an attribute value, a script, the
// text of a title or another comment marks nothing.
struct THtmlSectionComments {
    std::string_view Start;
    std::string_view End;
};

struct THtmlPlace {
    THtmlPlaceKind Kind = THtmlPlaceKind::Text;
    // The tag name as written: of the tag, or of the element whose text it is; empty for the
    // text between elements.
    std::string_view Element;
    // The attribute's name as written (AttributeValue).
    std::string_view Attribute;
    // The text, the script or the attribute value as written, from its start up to the place.
    std::string_view Before;
    // The place's position in the page.
    size_t Offset = 0;
    // Whether the place stands in the section that the page was read with.
    bool InSection = false;
};

// The page with every occurrence of `needle` replaced by what `fill` writes for its place.
// The needle must hold no character that markup gives a meaning ("<", ">", "&", "=", "/",
// quotes, blanks), so that each occurrence stands in one place and writing it moves none.
// Each place tells whether it stands in `section` (by default the page has none).
std::string ReplaceByPlace(std::string_view page, std::string_view needle,
                           const std::function<std::string(const THtmlPlace&)>& fill,
                           const THtmlSectionComments& section = {});

// The text of the page's `section`, between its comments; a null view when the page holds no
// start comment. The places that ReplaceByPlace tells to stand in the section stand in it.
std::string_view HtmlSection(std::string_view page, const THtmlSectionComments& section);
