#include "VclProps.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/JsonValue.h"

namespace kvvcl {

namespace {

// "<value><unit>" in double quotes, built in place: every control gives several per answer.
std::string QuotedNumber(int value, std::string_view unit) {
    char text[24] = {'"'};
    char* end = std::to_chars(text + 1, text + sizeof text - 4, value).ptr;
    end = std::copy(unit.begin(), unit.end(), end);
    *end++ = '"';
    return std::string(text, end);
}

}  // namespace

void TPropSink::Quantity(std::string_view name, int value, std::string_view unit) {
    Prop(name, QuotedNumber(value, unit));
}

std::string PxLiteral(int value) {
    return QuotedNumber(value, "px");
}

std::string TextLiteral(std::string_view text) {
    return kvjson::quoteForScript(text);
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

void BoxProps(const TControl& c, TPropSink& out) {
    out.Quantity("lef", c.Left, "px");
    out.Quantity("top", c.Top, "px");
    out.Quantity("wid", c.Width, "px");
    out.Quantity("hei", c.Height, "px");
}

void StateProps(const TControl& c, std::string_view colorLiteral, TPropSink& out) {
    out.Prop("vis", BoolLiteral(c.Visible));
    out.Prop("ena", BoolLiteral(c.Enabled));
    out.Prop("col", colorLiteral);
    out.Quantity("fsz", EffectiveFont(c).Size, "pt");
}

void StateProps(const TControl& c, TPropSink& out) {
    StateProps(c, ColorLiteral(c.Color), out);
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

TActionWriter::TActionWriter(std::string& answer, std::string_view fullName)
    : FAnswer(answer), FStart("\"this.") {
    AppendJsonText(FStart, fullName);
    FStart += "__";
    FAnswer.clear();
    FAnswer += '[';
}

namespace {

constexpr std::string_view kStatementEnd = ";\"";

char* Put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace

void TActionWriter::Prop(std::string_view name, std::string_view value) {
    // A statement is written in a buffer of its own and appended whole; a long one, or one
    // with text beyond ASCII (which the JSON writer checks), is written part by part.
    char statement[256];
    const size_t room = 1 + FStart.size() + kMaxEscapedSize * (name.size() + value.size()) + 1 +
                        kStatementEnd.size();
    if (room <= sizeof statement && WriteStatement(statement, name, value))
        return;
    if (FAnswer.size() > 1)
        FAnswer += ',';
    FAnswer += FStart;
    AppendJsonText(FAnswer, name);
    FAnswer += '=';
    AppendJsonText(FAnswer, value);
    FAnswer += kStatementEnd;
}

bool TActionWriter::WriteStatement(char* statement, std::string_view name, std::string_view value) {
    char* out = statement;
    if (FAnswer.size() > 1)
        *out++ = ',';
    out = Put(out, FStart);
    if (!WriteAsciiJsonText(out, name))
        return false;
    *out++ = '=';
    if (!WriteAsciiJsonText(out, value))
        return false;
    out = Put(out, kStatementEnd);
    FAnswer.append(statement, static_cast<size_t>(out - statement));
    return true;
}

void TActionWriter::Quantity(std::string_view name, int value, std::string_view unit) {
    // The literal's quotes are written escaped, as the JSON writer escapes them.
    char statement[256];
    char* out = statement;
    if (FAnswer.size() > 1)
        *out++ = ',';
    if (FStart.size() + kMaxEscapedSize * (name.size() + unit.size()) + 32 > sizeof statement) {
        Prop(name, QuotedNumber(value, unit));
        return;
    }
    out = Put(out, FStart);
    if (!WriteAsciiJsonText(out, name)) {
        Prop(name, QuotedNumber(value, unit));
        return;
    }
    out = Put(out, "=\\\"");
    out = std::to_chars(out, out + 12, value).ptr;
    if (!WriteAsciiJsonText(out, unit)) {
        Prop(name, QuotedNumber(value, unit));
        return;
    }
    out = Put(out, "\\\"");
    out = Put(out, kStatementEnd);
    FAnswer.append(statement, static_cast<size_t>(out - statement));
}

void TActionWriter::Finish() {
    FAnswer += ']';
}

}  // namespace kvvcl
