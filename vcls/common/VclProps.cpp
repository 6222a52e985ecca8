#include "VclProps.h"

#include <cstdio>

#include "json/JsonValue.h"

namespace kvvcl {

namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string PxLiteral(int value) {
    return "\"" + std::to_string(value) + "px\"";
}

std::string TextLiteral(std::string_view text) {
    std::string literal = kvjson::quote(text);
    // "</script>" or "<!--" in a caption would end or break the page's script element.
    ReplaceAll(literal, "<", "\\u003C");
    // The page rewrites every "this." of its first answer to "me."; an escaped full stop keeps
    // the text intact through that rewrite.
    ReplaceAll(literal, "this.", "this\\u002E");
    return literal;
}

std::string BoolLiteral(bool value) {
    return value ? "true" : "false";
}

std::string ColorLiteral(TColor color) {
    const auto rgb = static_cast<uint32_t>(ColorToRGB(color));
    char text[10];
    std::snprintf(text, sizeof text, "\"#%.2X%.2X%.2X\"", rgb & 0xFF, (rgb >> 8) & 0xFF,
                  (rgb >> 16) & 0xFF);
    return text;
}

const TFont& EffectiveFont(const TControl& c) {
    const TControl* source = &c;
    while (source->ParentFont && source->Parent() != nullptr)
        source = source->Parent();
    return source->Font;
}

std::string FontSizeLiteral(const TControl& c) {
    return "\"" + std::to_string(EffectiveFont(c).Size) + "pt\"";
}

std::string DisplayCaption(std::string_view caption) {
    std::string shown;
    shown.reserve(caption.size());
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] != '&') {
            shown += caption[i];
        } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
            shown += '&';
            ++i;
        }
    }
    return shown;
}

TProps ControlProps(const TControl& c, TProps content, std::string colorLiteral) {
    TProps props = {{"lef", PxLiteral(c.Left)},
                    {"top", PxLiteral(c.Top)},
                    {"wid", PxLiteral(c.Width)},
                    {"hei", PxLiteral(c.Height)}};
    for (TProp& prop : content)
        props.push_back(std::move(prop));
    props.push_back({"vis", BoolLiteral(c.Visible)});
    props.push_back({"ena", BoolLiteral(c.Enabled)});
    props.push_back({"col", std::move(colorLiteral)});
    props.push_back({"fsz", FontSizeLiteral(c)});
    return props;
}

TProps ControlProps(const TControl& c, TProps content) {
    return ControlProps(c, std::move(content), ColorLiteral(c.Color));
}

namespace {

// prefix + full name + "__" + prop + separator + value + suffix, built in one allocation:
// pages are rendered and snapshots taken for every control on every event.
std::string PropLine(std::string_view prefix, std::string_view fullName, const TProp& prop,
                     char separator, char suffix) {
    std::string line;
    line.reserve(prefix.size() + fullName.size() + 2 + prop.Name.size() + prop.Value.size() + 2);
    line += prefix;
    line += fullName;
    line += "__";
    line += prop.Name;
    line += separator;
    line += prop.Value;
    line += suffix;
    return line;
}

}  // namespace

TLines DataLines(std::string_view fullName, const TProps& props) {
    TLines lines;
    lines.reserve(props.size());
    for (const TProp& prop : props)
        lines.push_back(PropLine("", fullName, prop, ':', ','));
    return lines;
}

TLines ActionLines(std::string_view fullName, const TProps& props) {
    TLines lines;
    lines.reserve(props.size());
    for (const TProp& prop : props)
        lines.push_back(PropLine("this.", fullName, prop, '=', ';'));
    return lines;
}

}  // namespace kvvcl
