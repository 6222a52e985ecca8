// UTF-8 / UTF-16 conversion with U+FFFD for malformed input and lone surrogates.
#include <gtest/gtest.h>

#include <random>

#include "text/Utf.h"

using kvtext::BytesToText;
using kvtext::SanitizeUtf8;
using kvtext::Utf16Length;
using kvtext::Utf16ToUtf8;
using kvtext::Utf8ToUtf16;

namespace {

// The three-byte UTF-8 form of U+FFFD. Expected UTF-8 outputs are built from it, so each lone
// surrogate or undecodable piece appears as exactly one copy.
const std::string kFFFD = "\xEF\xBF\xBD";

// One decoding expectation. Only the input bytes and the UTF-16 units they must decode to are
// stored, because the test derives the sanitized UTF-8 and the UTF-16 length from the units.
struct Utf8Case {
    std::string input;
    std::u16string units;  // also fixes the sanitized text and the UTF-16 length
};

// Each broken piece becomes one U+FFFD, as browsers decode.
const Utf8Case kUtf8Cases[] = {
    {"", u""},
    {"plain ASCII text", u"plain ASCII text"},
    {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"\xC3\xA9\xE4\xB8\xAD", u"\u00E9\u4E2D"},
    {"\xF0\x9F\x98\x80", u"\U0001F600"},
    {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"\xEF\xBF\xBD", u"\uFFFD"},                        // a real U+FFFD is kept
    {"\x80", u"\uFFFD"},                                // continuation byte alone
    {"\xFF\xFE", u"\uFFFD\uFFFD"},                      // never valid
    {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong two-byte form
    {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
    {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
    {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    {"\xE4\xB8"
     "A",
     u"\uFFFDA"},                       // truncated, then a new character
    {"x\xF0\x9F\x98", u"x\uFFFD"},      // truncated at the end
    {"\xC3\xC3\xA9", u"\uFFFD\u00E9"},  // a lead byte where a continuation belongs
    {"0123456789abcdef\xC3"
     "0123456789abcdef",
     u"0123456789abcdef\uFFFD0123456789abcdef"},
};

// Checks four properties for each row. Decoding gives the units, and Utf16Length counts them
// without building them. Sanitizing equals re-encoding the decoded units, and sanitizing twice
// changes nothing. SCOPED_TRACE prints the input so a failing row can be found.
TEST(Utf, DecodesAndReplacesMalformedSequences) {
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(Utf8ToUtf16(c.input), c.units);
        EXPECT_EQ(Utf16Length(c.input), c.units.size());
        const std::string sanitized = SanitizeUtf8(c.input);
        // Re-encoding the expected units gives the sanitized text exactly, because the units hold
        // only real characters or U+FFFD. For example, a row expecting two U+FFFD units must
        // sanitize to six bytes, two copies of kFFFD.
        EXPECT_EQ(sanitized, Utf16ToUtf8(c.units));
        EXPECT_EQ(SanitizeUtf8(sanitized), sanitized);
    }
}

// A high and low unit in order join into one four-byte sequence. Every unpaired unit, high or low,
// becomes its own U+FFFD. A high unit followed by another high unit is lone, while the second high
// unit can still pair with what follows it.
TEST(Utf, LoneSurrogatesBecomeReplacementCharacters) {
    const struct {
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {u"\xD83D", kFFFD},
        {u"\xDE00", kFFFD},
        {u"\xD83D"
         "A",
         kFFFD + "A"},
        {u"\xDE00\xD83D", kFFFD + kFFFD},
        {u"\xD83D\xD83D\xDE00", kFFFD + "\xF0\x9F\x98\x80"},
        {u"a\u00E9\u4E2D", "a\xC3\xA9\xE4\xB8\xAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(Utf16ToUtf8(c.units), c.utf8);
    }
}

// Output ends before the first NUL byte, and the kept bytes are read as UTF-8. So a NUL at the
// start gives empty text, and a byte that is not valid UTF-8 becomes U+FFFD rather than a Latin-1
// letter.
TEST(Utf, BytesToTextStopsAtFirstNul) {
    EXPECT_EQ(BytesToText(std::string("body\0rest", 9)), "body");
    EXPECT_EQ(BytesToText(std::string("\0x", 2)), "");
    EXPECT_EQ(BytesToText("no nul"), "no nul");
    EXPECT_EQ(BytesToText("caf\xE9"), "caf" + kFFFD);  // Latin-1 is not read as such
}

// Draws 0 to 24 steps. Each step picks one of five buckets: a unit below 0x80, one in 0x80..0x7FF,
// one in 0xE000..0xFFFF, a high-then-low surrogate pair, or, only when pairedOnly is false, a
// single unit anywhere in 0xD800..0xDFFF. With pairedOnly the result is always well-formed UTF-16.
std::u16string RandomUnits(std::mt19937& rng, bool pairedOnly) {
    std::uniform_int_distribution<int> length(0, 24), bucket(0, 4);
    std::u16string units;
    for (int n = length(rng); n > 0; --n) {
        switch (bucket(rng)) {
            case 0:
                units.push_back(static_cast<char16_t>(rng() % 0x80));
                break;
            case 1:
                units.push_back(static_cast<char16_t>(0x80 + rng() % 0x780));
                break;
            case 2:
                units.push_back(static_cast<char16_t>(0xE000 + rng() % 0x2000));
                break;
            case 3:
                units.push_back(static_cast<char16_t>(0xD800 + rng() % 0x400));
                units.push_back(static_cast<char16_t>(0xDC00 + rng() % 0x400));
                break;
            default:
                // In paired mode this bucket adds nothing, so the result can be shorter than the
                // number of draws. Otherwise the unit may be high or low, and may by chance pair
                // with a neighbour.
                if (!pairedOnly)
                    units.push_back(static_cast<char16_t>(0xD800 + rng() % 0x800));
        }
    }
    return units;
}

TEST(Utf, WellFormedUtf16RoundTrips) {
    // A fixed seed makes every run draw the same 5000 strings, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
        const std::u16string units = RandomUnits(rng, true);
        const std::string utf8 = Utf16ToUtf8(units);
        // ASSERT stops at the first mismatch, so one bug gives one failure instead of thousands.
        ASSERT_EQ(Utf8ToUtf16(utf8), units);
        ASSERT_EQ(Utf16Length(utf8), units.size());
        ASSERT_EQ(SanitizeUtf8(utf8), utf8);
    }
}

// Each lone surrogate maps to one U+FFFD, which is one UTF-16 unit, and a pair formed by chance
// keeps its two units. So the UTF-8 length in units equals the input length. Sanitizing leaves the
// output unchanged, which shows it is already valid.
TEST(Utf, AnyUtf16GivesValidUtf8OfSameLength) {
    std::mt19937 rng(11);
    for (int i = 0; i < 5000; ++i) {
        const std::u16string units = RandomUnits(rng, false);
        const std::string utf8 = Utf16ToUtf8(units);
        ASSERT_EQ(SanitizeUtf8(utf8), utf8);
        ASSERT_EQ(Utf16Length(utf8), units.size());  // each lone surrogate is one U+FFFD
    }
}

TEST(Utf, RandomBytesGiveValidText) {
    std::mt19937 rng(3);
    // Single bytes and one ASCII letter that can start, continue or break multi-byte sequences,
    // plus a NUL. Index 12 of pick is not in the array and stands for a random byte instead.
    const std::string pieces[] = {"a",    "\xC3", "\xA9", "\xE4", "\xB8", "\xF0",
                                  "\x9F", "\x80", "\xED", "\xF4", "\xFF", std::string(1, '\0')};
    std::uniform_int_distribution<int> length(0, 40), pick(0, 12);
    for (int i = 0; i < 20000; ++i) {
        std::string bytes;
        for (int n = length(rng); n > 0; --n) {
            const int p = pick(rng);
            bytes += p == 12 ? std::string(1, static_cast<char>(rng())) : pieces[p];
        }
        // Every function must agree on the same random input. Sanitizing is stable, decoding raw
        // or sanitized bytes gives the same units, and re-encoding those units gives the sanitized
        // text.
        const std::string text = SanitizeUtf8(bytes);
        ASSERT_EQ(SanitizeUtf8(text), text);
        const std::u16string units = Utf8ToUtf16(bytes);
        ASSERT_EQ(Utf16ToUtf8(units), text);
        ASSERT_EQ(Utf16Length(bytes), units.size());
        ASSERT_EQ(Utf8ToUtf16(text), units);
        const std::string shortText = BytesToText(bytes);
        ASSERT_EQ(SanitizeUtf8(shortText), shortText);
        // Stopping at the first NUL leaves no NUL in the result, even when random bytes contain
        // several.
        ASSERT_EQ(shortText.find('\0'), std::string::npos);
    }
}

}  // namespace
