#include "VclProps.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/JsonValue.h"

namespace kvvcl {

namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// "<value><unit>" in double quotes, built in place: every control gives several per answer.
std::string QuotedNumber(int value, std::string_view unit) {
    char text[24] = {'"'};
    char* end = std::to_chars(text + 1, text + sizeof text - 4, value).ptr;
    end = std::copy(unit.begin(), unit.end(), end);
    *end++ = '"';
    return std::string(text, end);
}

}  // namespace

std::string PxLiteral(int value) {
    return QuotedNumber(value, "px");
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
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto rgb = static_cast<uint32_t>(ColorToRGB(color));
    std::string text = "\"#000000\"";
    for (int i = 0; i < 3; ++i) {  // red, green, blue: the low byte first
        const uint32_t channel = (rgb >> (8 * i)) & 0xFF;
        text[2 + 2 * i] = kHex[channel >> 4];
        text[3 + 2 * i] = kHex[channel & 0xF];
    }
    return text;
}

const TFont& EffectiveFont(const TControl& c) {
    const TControl* source = &c;
    while (source->ParentFont && source->Parent() != nullptr)
        source = source->Parent();
    return source->Font;
}

std::string FontSizeLiteral(const TControl& c) {
    return QuotedNumber(EffectiveFont(c).Size, "pt");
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
    TProps props;
    props.reserve(content.size() + 8);
    props.push_back({"lef", PxLiteral(c.Left)});
    props.push_back({"top", PxLiteral(c.Top)});
    props.push_back({"wid", PxLiteral(c.Width)});
    props.push_back({"hei", PxLiteral(c.Height)});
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

namespace {

constexpr std::string_view kStatementStart = "\"this.";
constexpr std::string_view kStatementEnd = ";\"";

char* Put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Texts beyond ASCII are checked by the JSON writer: the answer is written part by part.
void WriteActionArrayByParts(std::string& answer, std::string_view fullName, const TProps& props) {
    answer.clear();
    answer += '[';
    for (const TProp& prop : props) {
        if (answer.size() > 1)
            answer += ',';
        answer += kStatementStart;
        AppendJsonText(answer, fullName);
        answer += "__";
        AppendJsonText(answer, prop.Name);
        answer += '=';
        AppendJsonText(answer, prop.Value);
        answer += kStatementEnd;
    }
    answer += ']';
}

}  // namespace

void WriteActionArray(std::string& answer, std::string_view fullName, const TProps& props) {
    // "\"this.<name>__" is the same for every statement: escaped once.
    std::string start(kStatementStart);
    AppendJsonText(start, fullName);
    start += "__";
    size_t room = 2 + props.size();  // brackets and commas
    for (const TProp& prop : props)
        room += start.size() + kMaxEscapedSize * (prop.Name.size() + prop.Value.size()) + 1 +
                kStatementEnd.size();
    answer.clear();
    answer.resize(room);
    char* out = answer.data();
    *out++ = '[';
    for (const TProp& prop : props) {
        if (out != answer.data() + 1)
            *out++ = ',';
        out = Put(out, start);
        bool ascii = WriteAsciiJsonText(out, prop.Name);
        *out++ = '=';
        ascii = ascii && WriteAsciiJsonText(out, prop.Value);
        if (!ascii) {
            WriteActionArrayByParts(answer, fullName, props);
            return;
        }
        out = Put(out, kStatementEnd);
    }
    *out++ = ']';
    answer.resize(static_cast<size_t>(out - answer.data()));
}

}  // namespace kvvcl
