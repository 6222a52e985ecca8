// Visible properties as the page holds them. Each property is one Vue data member
// (<full name>__<prop>) and one update statement; both come from the same list, so that the
// data a page starts with and the statements that update it always agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VclLines.h"
#include "forms/KorvoControlLibrary.h"

namespace kvvcl {

// One property: the member's suffix (lef, cap, ...), a literal of the library's code, and its
// value as a JavaScript literal.
struct TProp {
    std::string_view Name;
    std::string Value;
};
using TProps = std::vector<TProp>;

// Literals. Texts are JSON strings that are also safe inside the page's script element (no
// "<") and under the page's textual "this." to "me." rewrite of its first answer.
std::string PxLiteral(int value);
std::string TextLiteral(std::string_view text);
std::string BoolLiteral(bool value);
constexpr std::string_view BoolText(bool value) {
    return value ? "true" : "false";
}
std::string ColorLiteral(TColor color);  // "#RRGGBB", system colours resolved
std::string FontSizeLiteral(const TControl& c);

// A caption as the desktop shows it: "&" marks an accelerator and is dropped, "&&" is "&".
std::string DisplayCaption(std::string_view caption);
// The font the control shows: its own, or its parent's while ParentFont is set.
const TFont& EffectiveFont(const TControl& c);

// Takes a control's props in order, each as it is found: a renderer hands them over one by
// one, so that an update answer is written without collecting them first.
class TPropSink {
public:
    virtual void Prop(std::string_view name, std::string_view value) = 0;
    // Prop(name, a quoted number with its unit: "10px"); a sink may write it without the text.
    virtual void Quantity(std::string_view name, int value, std::string_view unit);
    // Prop(name, TextLiteral(text)); a sink may write a plain text without the literal.
    virtual void Text(std::string_view name, std::string_view text);
    // Text(name, DisplayCaption(caption)).
    void Caption(std::string_view name, std::string_view caption);

protected:
    ~TPropSink() = default;
};

// The props every visible control starts with: lef, top, wid, hei.
void BoxProps(const TControl& c, TPropSink& out);
// The props every visible control ends with: vis, ena, col (`colorLiteral`, or Color), fsz.
void StateProps(const TControl& c, std::string_view colorLiteral, TPropSink& out);
void StateProps(const TControl& c, TPropSink& out);

// The props as a list.
class TPropList final : public TPropSink {
public:
    void Prop(std::string_view name, std::string_view value) override {
        List.push_back({name, std::string(value)});
    }
    TProps List;
};

// Vue data entries "<member>:<value>," and update statements "this.<member>=<value>;".
TLines DataLines(std::string_view fullName, const TProps& props);
TLines ActionLines(std::string_view fullName, const TProps& props);

// Writes the answer ToJsonArray(ActionLines(FullName(c), props)) straight into `answer`,
// replacing its text and reusing its storage: every event asks every control of the page for
// it twice. Statements are gathered in a buffer of the writer's own and handed to `answer` in
// a few large pieces. Finish() closes the array.
class TActionWriter final : public TPropSink {
public:
    TActionWriter(std::string& answer, const TComponent* c);
    void Prop(std::string_view name, std::string_view value) override;
    void Quantity(std::string_view name, int value, std::string_view unit) override;
    void Text(std::string_view name, std::string_view text) override;
    void Finish();

private:
    // Where a statement of at most `room` characters goes, its separator written; nullptr
    // when it could not fit the buffer at all.
    char* Begin(size_t room);
    void WriteByParts(std::string_view name, std::string_view value);
    void Flush();

    std::string& FAnswer;
    std::string& FStart;  // "\"this.<full name>__", escaped once for every statement
    bool FFirst = true;
    size_t FUsed = 0;
    char FBuffer[2048];
};

// What an update answer is made of: the inputs of the component's full name and every prop
// handed over, in order, written one after the other. Two equal keys make the same answer.
class TActionKey final : public TPropSink {
public:
    void Start(const TComponent* c);
    void Prop(std::string_view name, std::string_view value) override;
    void Quantity(std::string_view name, int value, std::string_view unit) override;
    void Text(std::string_view name, std::string_view text) override;
    // Empty when the key did not fit: such an answer is not remembered.
    std::string_view Bytes() const {
        return FSize <= sizeof FBytes ? std::string_view(FBytes, FSize) : std::string_view();
    }

private:
    // Where `size` more bytes go, or nullptr (and the key too long) when they do not fit.
    char* Room(size_t size);
    void Add(char kind, std::string_view name, std::string_view text);

    size_t FSize = 0;
    char FBytes[1024];
};

// Update answers written before, by their keys. Between two answers of a component its props
// are almost always the same, and comparing them costs less than writing the answer. A set of
// slots is chosen by the component, but only the key decides. Each set holds a few answers,
// the one used longest ago giving way; long answers are not kept, which bounds what the slots
// hold.
class TActionMemo {
public:
    // The answer made of `key`, or nullptr when it is not known.
    const std::string* Find(const TComponent* c, const TActionKey& key);
    void Keep(const TComponent* c, const TActionKey& key, const std::string& answer);

private:
    static constexpr size_t kWays = 4;
    static constexpr size_t kSets = 64;
    static constexpr size_t kLongestKept = 2048;
    struct TSlot {
        uint64_t Used = 0;
        std::string Key;  // empty: a free slot
        std::string Answer;
    };
    TSlot* Set(const TComponent* c);

    uint64_t FClock = 0;
    std::vector<TSlot> FSlots = std::vector<TSlot>(kSets * kWays);
};

}  // namespace kvvcl
