// The JSON document parser fed arbitrary text: every document it accepts writes out as JSON
// that reads back to the same document, and look-ups follow the document's rule.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "json/JsonValue.h"
#include "text/Utf.h"

namespace {

using kvjson::Rule;
using kvjson::Value;

void CheckLookups(const Value& v) {
    if (v.isObject()) {
        for (const Value::Member& member : v.members())
            KV_FUZZ_CHECK(v.find(member.first) != nullptr);
        try {
            const Value& absent = v["\x01 no member has this name"];
            KV_FUZZ_CHECK(v.rule() == Rule::Lenient && absent.isNull());
        } catch (const kvjson::JsonError&) {
            KV_FUZZ_CHECK(v.rule() == Rule::Strict);
        }
    }
    for (size_t i = 0; v.isArray() && i < v.size(); ++i)
        KV_FUZZ_CHECK(&v[i] == &v.items()[i]);
}

// `wellFormed`: the source was valid UTF-8, so no text was mended on the way out.
void CheckWritesBack(const Value& v, bool wellFormed) {
    const std::string compact = v.dump();
    const std::optional<Value> again = Value::parseAny(compact, v.rule());
    KV_FUZZ_CHECK(again.has_value());
    KV_FUZZ_CHECK(again->dump() == compact);
    KV_FUZZ_CHECK(!wellFormed || *again == v);

    const std::optional<Value> indented = Value::parseAny(v.dumpIndented());
    KV_FUZZ_CHECK(indented.has_value() && indented->dump() == compact);

    const Value copy = v;
    KV_FUZZ_CHECK(copy.dump() == compact);
    CheckLookups(v);
}

// A whole document is exactly one object or array; any other text is refused at a place
// inside it, which an editor can show.
void CheckWhole(std::string_view text, const std::optional<Value>& any) {
    kvjson::ParseError error;
    const std::optional<Value> whole = Value::parseWhole(text, Rule::Strict, error);
    KV_FUZZ_CHECK(whole.has_value() == (any && (any->isObject() || any->isArray())));
    if (whole) {
        KV_FUZZ_CHECK(*whole == *any);
        return;
    }
    KV_FUZZ_CHECK(error.offset <= text.size() && !error.reason.empty());
    KV_FUZZ_CHECK(error.line >= 1 && error.column >= 1 && error.column <= error.offset + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool wellFormed = kvtext::SanitizeUtf8(text) == text;
    if (const std::optional<Value> document = Value::parse(text, Rule::Strict)) {
        KV_FUZZ_CHECK(document->isObject() || document->isArray());
        CheckWritesBack(*document, wellFormed);
    }
    const std::optional<Value> any = Value::parseAny(text, Rule::Lenient);
    if (any)
        CheckWritesBack(*any, wellFormed);
    CheckWhole(text, any);
    return 0;
}
