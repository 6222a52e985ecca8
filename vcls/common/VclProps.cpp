/*
 * Turns control properties into JavaScript literals and passes them through TPropSink
 * implementations. TPropList collects them for DataLines and ActionLines. TActionWriter writes the
 * JSON array of update statements straight into a reused string, with a fast path for ASCII text.
 * TActionKey serialises the same inputs into bytes, so a key equal to an earlier one lets
 * TActionMemo::Find return the answer that Keep stored for it.
 */
#include "VclProps.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "VclNames.h"
#include "json/JsonValue.h"

namespace kvvcl {

namespace {

// "<value><unit>" in double quotes, built in place: every control gives several per answer.
std::string QuotedNumber(int value, std::string_view unit) {
    // The buffer opens with the quote; QuotedNumber(12, "px") yields "\"12px\"", six characters
    // with the quotes.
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

void TPropSink::Text(std::string_view name, std::string_view text) {
    Prop(name, TextLiteral(text));
}

void TPropSink::Caption(std::string_view name, std::string_view caption) {
    if (caption.find('&') == std::string_view::npos)
        Text(name, caption);
    else
        Text(name, DisplayCaption(caption));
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
    // Starts as black and overwrites the digits in place: the low byte goes to positions 2-3, the
    // next to 4-5, the third to 6-7, so rgb 0x336699 gives "#996633".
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
    // A control with ParentFont set but no parent uses its own Font.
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
    // A lone "&" is dropped; "&&" gives one "&" and skips the second; a trailing "&" is dropped.
    // Example: "Save && &Exit" gives "Save & Exit".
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
    out.Prop("vis", BoolText(c.Visible));
    out.Prop("ena", BoolText(c.Enabled));
    out.Prop("col", colorLiteral);
    // The sink receives vis, ena, col, fsz in this order; TActionKey records that order, so
    // changing it changes both keys and answers.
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
    // The reserve counts "__" plus the separator and suffix. Example: fullName button1 and prop
    // cap with value "\"OK\"" give button1__cap:"OK", as a data line and this.button1__cap="OK";
    // as an action line.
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

// Closes both the statement and the JSON string that holds it.
constexpr std::string_view kStatementEnd = ";\"";

char* Put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The statement start of the control being written; every control's answer rebuilds it, so
// its storage is kept.
std::string& StatementStart() {
    // Every TActionWriter built on this thread reassigns this string, so a writer's FStart holds
    // only until the next writer on the same thread is constructed.
    thread_local std::string start;
    return start;
}

// Printable ASCII that TextLiteral and the JSON writer both copy unchanged ("<" is escaped by
// the literal; "this." is checked for separately).
constexpr std::array<bool, 256> kPlainTextBytes = [] {
    // True only for bytes 0x20 to 0x7E other than '"', '\\' and '<'; control bytes and bytes from
    // 0x80 are false.
    std::array<bool, 256> table{};
    for (int b = 0x20; b < 0x7F; ++b)
        table[b] = b != '"' && b != '\\' && b != '<';
    return table;
}();

bool IsPlainText(std::string_view text) {
    for (const char ch : text) {
        if (!kPlainTextBytes[static_cast<unsigned char>(ch)])
            return false;
    }
    // Texts containing "this." take the TextLiteral path instead.
    return text.find("this.") == std::string_view::npos;
}

}  // namespace

TActionWriter::TActionWriter(std::string& answer, const TComponent* c)
    : FAnswer(answer), FStart(StatementStart()) {
    // FStart becomes the quote, "this." and the full name; substr(6) views just the name. If any
    // of its bytes is not plain by kJsonBytes, the name is re-appended escaped, so every statement
    // can copy FStart unchanged.
    FStart.assign("\"this.");
    AppendFullName(FStart, c);
    const std::string_view name = std::string_view(FStart).substr(6);
    const bool plain = std::all_of(name.begin(), name.end(), [](char ch) {
        return detail::kJsonBytes[static_cast<unsigned char>(ch)] == detail::kPlainByte;
    });
    if (!plain) {
        const std::string fullName(name);
        FStart.resize(6);
        AppendJsonText(FStart, fullName);
    }
    FStart += "__";
    // Keeps the answer's storage. The '[' goes into the buffer, so FAnswer stays empty until the
    // first Flush.
    FAnswer.clear();
    FBuffer[FUsed++] = '[';
}

void TActionWriter::Flush() {
    FAnswer.append(FBuffer, FUsed);
    FUsed = 0;
}

char* TActionWriter::Begin(size_t room) {
    // The +1 is the comma. A statement larger than the whole buffer yields nullptr and is written
    // by parts; one that only exceeds the remaining space flushes first. Nothing counts until the
    // caller advances FUsed, so an abandoned statement is overwritten by the next.
    if (room + 1 > sizeof FBuffer)
        return nullptr;
    if (FUsed + room + 1 > sizeof FBuffer)
        Flush();
    char* out = FBuffer + FUsed;
    if (!FFirst)
        *out++ = ',';
    return out;
}

void TActionWriter::WriteByParts(std::string_view name, std::string_view value) {
    // Flushing first keeps the buffered statements ahead of this one in FAnswer; the parts are
    // escaped there with no size limit.
    Flush();
    if (!FFirst)
        FAnswer += ',';
    FFirst = false;
    FAnswer += FStart;
    AppendJsonText(FAnswer, name);
    FAnswer += '=';
    AppendJsonText(FAnswer, value);
    FAnswer += kStatementEnd;
}

void TActionWriter::Prop(std::string_view name, std::string_view value) {
    // A statement with text beyond ASCII (which the JSON writer checks) is written part by
    // part.
    char* out = Begin(FStart.size() + kMaxEscapedSize * (name.size() + value.size()) + 1 +
                      kStatementEnd.size());
    if (out == nullptr) {
        WriteByParts(name, value);
        return;
    }
    out = Put(out, FStart);
    // The comma operator writes '=' only after the name succeeded. If either text fails, the
    // half-written statement lies beyond FUsed and WriteByParts writes it whole.
    if (!WriteAsciiJsonText(out, name) || (*out++ = '=', !WriteAsciiJsonText(out, value))) {
        WriteByParts(name, value);
        return;
    }
    out = Put(out, kStatementEnd);
    FUsed = static_cast<size_t>(out - FBuffer);
    FFirst = false;
}

void TActionWriter::Quantity(std::string_view name, int value, std::string_view unit) {
    // The literal's quotes are written escaped, as the JSON writer escapes them.
    char* out = Begin(FStart.size() + kMaxEscapedSize * (name.size() + unit.size()) + 32);
    // The 32 extra bytes cover "=\\\"", the digits (to_chars gets 12 bytes), "\\\"" and the
    // statement end. Falling back to Prop with QuotedNumber gives the same statement.
    if (out == nullptr || !WriteAsciiJsonText(out = Put(out, FStart), name)) {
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
    FUsed = static_cast<size_t>(out - FBuffer);
    FFirst = false;
}

void TActionWriter::Text(std::string_view name, std::string_view text) {
    // A plain text's literal is the text in quotes, which the answer holds escaped.
    char* out = IsPlainText(text)
                    ? Begin(FStart.size() + kMaxEscapedSize * name.size() + text.size() + 8)
                    : nullptr;
    if (out == nullptr || !WriteAsciiJsonText(out = Put(out, FStart), name)) {
        Prop(name, TextLiteral(text));
        return;
    }
    out = Put(out, "=\\\"");
    out = Put(out, text);
    out = Put(out, "\\\"");
    out = Put(out, kStatementEnd);
    FUsed = static_cast<size_t>(out - FBuffer);
    FFirst = false;
}

void TActionWriter::Finish() {
    // Must come last: before it FAnswer lacks the buffered statements and the closing bracket.
    // With no props at all the answer is "[]".
    Flush();
    FAnswer += ']';
}

namespace {

// Copies a short text without a call: keys are made of many short parts.
[[gnu::always_inline]] inline char* PutBytes(char* out, const char* bytes, size_t size) {
    // Sizes 4 to 16 are copied as two fixed blocks that overlap: size 11 copies bytes 0-7 and
    // 3-10. Below 4 a byte loop is used; above 16 one memcpy.
    if (size >= 8 && size <= 16) {
        std::memcpy(out, bytes, 8);
        std::memcpy(out + size - 8, bytes + size - 8, 8);
    } else if (size >= 4 && size < 8) {
        std::memcpy(out, bytes, 4);
        std::memcpy(out + size - 4, bytes + size - 4, 4);
    } else if (size > 16) {
        std::memcpy(out, bytes, size);
    } else {
        for (size_t i = 0; i < size; ++i)
            out[i] = bytes[i];
    }
    return out + size;
}

// A text with its length before it, so that no two keys read alike.
[[gnu::always_inline]] inline char* PutText(char* out, std::string_view text) {
    const auto size = static_cast<uint32_t>(text.size());  // a longer text never fits
    // The length prefix keeps boundaries apart: owner "ab" with name "c" and owner "a" with name
    // "bc" give different keys.
    std::memcpy(out, &size, sizeof size);
    return PutBytes(out + sizeof size, text.data(), text.size());
}

constexpr size_t kTextRoom = sizeof(uint32_t);

}  // namespace

char* TActionKey::Room(size_t size) {
    if (FSize + size > sizeof FBytes) {
        // Once FSize exceeds the capacity, every later Room fails too and Bytes() stays empty
        // until Start resets FSize.
        FSize = sizeof FBytes + 1;  // stays too long until the next start
        return nullptr;
    }
    return FBytes + FSize;
}

void TActionKey::Start(const TComponent* c) {
    FSize = 0;
    // The full name's inputs, as FullName reads them.
    const bool ownerNamed = NamedWithOwner(c);
    const std::string_view ownerName = ownerNamed ? std::string_view(c->Owner()->Name) : "";
    char* out = Room(1 + 2 * kTextRoom + ownerName.size() + c->Name.size());
    if (out == nullptr)
        return;
    *out++ = ownerNamed ? 'o' : '-';
    out = PutText(out, ownerName);
    out = PutText(out, c->Name);
    FSize = static_cast<size_t>(out - FBytes);
}

void TActionKey::Add(char kind, std::string_view name, std::string_view text) {
    char* out = Room(1 + 2 * kTextRoom + name.size() + text.size());
    if (out == nullptr)
        return;
    *out++ = kind;
    out = PutText(out, name);
    out = PutText(out, text);
    FSize = static_cast<size_t>(out - FBytes);
}

void TActionKey::Prop(std::string_view name, std::string_view value) {
    Add('p', name, value);
}

void TActionKey::Quantity(std::string_view name, int value, std::string_view unit) {
    char* out = Room(1 + 2 * kTextRoom + name.size() + sizeof value + unit.size());
    if (out == nullptr)
        return;
    *out++ = 'q';
    out = PutText(out, name);
    // The int's raw bytes have a fixed size, so they need no length prefix.
    std::memcpy(out, &value, sizeof value);
    out = PutText(out + sizeof value, unit);
    FSize = static_cast<size_t>(out - FBytes);
}

void TActionKey::Text(std::string_view name, std::string_view text) {
    Add('t', name, text);
}

TActionMemo::TSlot* TActionMemo::Set(const TComponent* c) {
    const auto address = reinterpret_cast<uintptr_t>(c);
    // Drops the low four address bits, multiplies, and keeps the top six bits of the 64-bit
    // product, a set index from 0 to 63; times kWays it points at the set's first slot.
    return &FSlots[static_cast<size_t>((address >> 4) * 0x9E3779B97F4A7C15ull >> 58) % kSets *
                   kWays];
}

const std::string* TActionMemo::Find(const TComponent* c, const TActionKey& key) {
    TSlot* set = Set(c);
    // An empty key means an overflowed key, so nothing is looked up; free slots hold empty keys
    // and never match.
    if (key.Bytes().empty())
        return nullptr;
    for (TSlot* slot = set; slot != set + kWays; ++slot) {
        if (slot->Key == key.Bytes()) {
            // Taking the next clock value keeps this slot from being the next one replaced.
            slot->Used = ++FClock;
            return &slot->Answer;
        }
    }
    return nullptr;
}

void TActionMemo::Keep(const TComponent* c, const TActionKey& key, const std::string& answer) {
    if (answer.size() > kLongestKept || key.Bytes().empty())
        return;
    TSlot* set = Set(c);
    TSlot* oldest = set;
    for (TSlot* slot = set; slot != set + kWays; ++slot) {
        // The first slot with the lowest Used is replaced; free slots still hold 0 and are taken
        // before any used slot.
        if (slot->Used < oldest->Used)
            oldest = slot;
    }
    oldest->Key = key.Bytes();
    oldest->Answer = answer;
    oldest->Used = ++FClock;
}

}  // namespace kvvcl
