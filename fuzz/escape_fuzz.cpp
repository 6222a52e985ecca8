// Unescaping and URL decoding fed arbitrary text: they never fail other than as documented,
// always give well-formed UTF-8, and undo their encoders.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzInput.h"
#include "engine/kvEscape.h"
#include "text/Utf.h"

namespace {

bool IsWellFormed(const std::string& text) {
    return kvtext::SanitizeUtf8(text) == text;
}

// The marker that carries "+" through URL coding also decodes to "+".
bool HoldsPlusMarker(const std::string& text) {
    return text.find("[&&&&&]") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string text = kvUnescape(input);
    KV_FUZZ_CHECK(IsWellFormed(text));
    KV_FUZZ_CHECK(kvUnescape(kvEscape(text)) == text);

    try {
        const std::string decoded = kvUrlDecode(input);
        KV_FUZZ_CHECK(IsWellFormed(decoded));
    } catch (const std::invalid_argument&) {
        // a malformed "%" group, as documented
    }
    if (!HoldsPlusMarker(text))
        KV_FUZZ_CHECK(kvUrlDecode(kvUrlEncode(text)) == text);
    return 0;
}
