// The escape()/unescape() pair of the page protocol, URL coding that keeps "+" and blanks, and
// the restoration of JSON characters in request paths.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "engine/kvEscape.h"
#include "text/Utf.h"

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";
const std::string kEAcute = "\xC3\xA9";        // U+00E9
const std::string kZhong = "\xE4\xB8\xAD";     // U+4E2D
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

struct Case {
    std::string input;
    std::string expected;
};

bool IsValidUtf8(const std::string& s) {
    return kvtext::SanitizeUtf8(s) == s;
}

TEST(Escape, EscapesEveryUnitButLettersAndDigits) {
    const Case cases[] = {
        {"", ""},
        {"AZaz09", "AZaz09"},
        {"a b.c", "a%20b%2Ec"},
        {"@*_+-./%", "%40%2A%5F%2B%2D%2E%2F%25"},
        {std::string("\0\n", 2), "%00%0A"},
        {kEAcute, "%E9"},
        {kZhong, "%u4E2D"},
        {kGrin, "%uD83D%uDE00"},
        {"\xFF", "%uFFFD"},  // malformed input is escaped as U+FFFD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(kvEscape(c.input), c.expected);
    }
}

TEST(Escape, UnescapeDecodesMalformedGroupsByFixedRules) {
    const Case cases[] = {
        {"a%20b%2Ec", "a b.c"},
        {"%u4E2D", kZhong},
        {"%u4e2d", kZhong},
        {"%41%e9%u00e9", "A" + kEAcute + kEAcute},  // %XX is one character, never UTF-8
        {"a+b", "a+b"},
        {"100%", "100"},
        {"%", ""},
        {"%4", ""},
        {"x%ay", "x "},  // "ay" is read as one pair
        {"%zz", " "},
        {"%%41", " 1"},
        {"%U0041", " 041"},  // only a lower-case "u" starts a wide group
        {"%u", "u"},
        {"%u12", "u12"},
        {"%uXY", "uXY"},
        {"%u%41", "uA"},
        {"%u1234", "\xE1\x88\xB4"},  // exactly five characters after the "%"
        {"%u4eZZ", "\xE4\xB8\xA0"},  // U+4E20: the low pair falls back to a blank
        {"%uZZ41", "\xE2\x81\x81"},  // U+2041: the high pair falls back to a blank
        {"%00", std::string(1, '\0')},
        {"%uD83D%uDE00", kGrin},
        {"%ud83d%ude00", kGrin},
        {"%uD800", kFFFD},
        {"%uDE00%uD83D", kFFFD + kFFFD},
        {"%uD83Dx", kFFFD + "x"},
        {"%uD83D%41", kFFFD + "A"},
        {"%uD83D" + kGrin, kFFFD + kGrin},
        {"\xFF%41", kFFFD + "A"},
        {"\xFF", kFFFD},
        // Non-ASCII text counts in UTF-16 units, as the page sent it.
        {kEAcute + "%41", kEAcute + "A"},
        {"%" + kEAcute + "1x", " x"},
        {"%" + kGrin + "x", " x"},         // both units of the pair are read as one byte
        {"%a" + kGrin, " " + kFFFD},       // the pair is split; its low half stands alone
        {"%u12" + kGrin, "\xE1\x88\xA0"},  // U+1220: the pair counts as two characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(kvUnescape(c.input), c.expected);
    }
}

// Random text over the characters that matter to escaping, non-BMP ones included.
std::string RandomText(std::mt19937& rng) {
    static const char32_t pool[] = {'a',    'Z',    '0',     '9',     ' ',     '%',    'u',
                                    '+',    '.',    '/',     '[',     '&',     ']',    0x00,
                                    0x7F,   0xE9,   0xFF,    0x100,   0x4E2D,  0xD7FF, 0xE000,
                                    0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    std::uniform_int_distribution<size_t> length(0, 20), pick(0, std::size(pool) - 1);
    std::u32string chars;
    for (size_t n = length(rng); n > 0; --n)
        chars.push_back(pool[pick(rng)]);
    std::u16string units;
    for (char32_t c : chars) {
        if (c < 0x10000) {
            units.push_back(static_cast<char16_t>(c));
        } else {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return kvtext::Utf16ToUtf8(units);
}

TEST(Escape, RoundTripsOverRandomText) {
    std::mt19937 rng(1);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = RandomText(rng);
        SCOPED_TRACE(testing::PrintToString(text));
        const std::string escaped = kvEscape(text);
        ASSERT_EQ(escaped.find_first_not_of(
                      "0123456789ABCDEFabcdefghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ%"),
                  std::string::npos);
        ASSERT_EQ(kvUnescape(escaped), text);
        // Unescaping plain text leaves it alone unless it holds a "%".
        if (text.find('%') == std::string::npos) {
            ASSERT_EQ(kvUnescape(text), text);
        }
        if (text.find("[&&&&&]") == std::string::npos) {
            ASSERT_EQ(kvUrlDecode(kvUrlEncode(text)), text);
        }
    }
}

TEST(UrlEncode, KeepsPlusAndBlanksLiteral) {
    const Case cases[] = {
        {"", ""},
        {"a+b c/d", "a+b c%2Fd"},
        {"!$'()*-.@_AZaz09", "!$'()*-.@_AZaz09"},
        {"%~#&=?\"\n", "%25%7E%23%26%3D%3F%22%0A"},
        {kEAcute, "%C3%A9"},
        {kGrin, "%F0%9F%98%80"},  // the whole code point, not its two UTF-16 units
        {"\xFF", "%EF%BF%BD"},
        {"[&&&&&]", "+"},  // the marker that carries "+" through the encoding
        {"x[&&&&&]y[&&", "x+y%5B%26%26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(kvUrlEncode(c.input), c.expected);
    }
}

TEST(UrlDecode, KeepsPlusLiteral) {
    const Case cases[] = {
        {"a+b%20c", "a+b c"},
        {"%C3%A9%c3%a9", kEAcute + kEAcute},
        {kEAcute, kEAcute},
        {"%F0%9F%98%80", kGrin},
        {"100%%", "100%"},
        {"%%41", "%41"},
        {"%2B", "+"},
        {"%5B%26%26%26%26%26%5D", "+"},
        {"%FF", kFFFD},  // the decoded bytes are read as UTF-8
        {"%00", std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(kvUrlDecode(c.input), c.expected);
    }
}

TEST(UrlDecode, RejectsMalformedPercentGroups) {
    for (const std::string input : {"%", "abc%", "%4", "%zz", "%4g", "%g4", "%+1", "%%%"}) {
        SCOPED_TRACE(input);
        EXPECT_THROW(kvUrlDecode(input), std::invalid_argument);
    }
}

TEST(DecodeJsonChars, RestoresBracesAndQuotesOnly) {
    const Case cases[] = {
        {"%7B%22m%22:1%7D", "{\"m\":1}"},
        {"%7b%7d%22", "%7b%7d\""},  // upper case only
        {"%%7B%7", "%{%7"},
        {"%41%2522", "%41%2522"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(kvDecodeJsonChars(c.input), c.expected);
    }
}

// Random bytes weighted towards "%" groups; decoding must never crash or yield invalid UTF-8.
TEST(Escape, DecodersSurviveRandomBytes) {
    std::mt19937 rng(5);
    const std::string pieces[] = {"%",     "%",   "%u",       "u",    "0",   "4",
                                  "e",     "D",   "F",        "z",    "+",   "[&&&&&]",
                                  kEAcute, kGrin, "\xF0\x9F", "\xC3", "\x80"};
    std::uniform_int_distribution<size_t> length(0, 30), pick(0, std::size(pieces));
    for (int i = 0; i < 50000; ++i) {
        std::string bytes;
        for (size_t n = length(rng); n > 0; --n) {
            const size_t p = pick(rng);
            bytes += p == std::size(pieces) ? std::string(1, static_cast<char>(rng())) : pieces[p];
        }
        SCOPED_TRACE(testing::PrintToString(bytes));
        const std::string unescaped = kvUnescape(bytes);
        ASSERT_TRUE(IsValidUtf8(unescaped));
        // The ASCII fast path and the UTF-16 path agree.
        ASSERT_EQ(kvUnescape(kEAcute + bytes), kEAcute + unescaped);
        try {
            ASSERT_TRUE(IsValidUtf8(kvUrlDecode(bytes)));
        } catch (const std::invalid_argument&) {
        }
        ASSERT_TRUE(IsValidUtf8(kvUrlEncode(bytes)));
        ASSERT_EQ(kvUnescape(kvEscape(bytes)), kvtext::SanitizeUtf8(bytes));
        kvDecodeJsonChars(bytes);
    }
}

}  // namespace
