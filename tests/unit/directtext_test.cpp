// The texts that a POST direct call hands its library, made from the body a block at a time:
// the body as text for ".dll", the JSON object with the escaped text for ".wx", the same
// wherever the blocks are cut.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "requests/kvDirectText.h"
#include "text/TextBlocks.h"
#include "text/Utf.h"

using namespace std::string_literals;

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
const std::string kZhong = "\xE4\xB8\xAD";     // U+4E2D
const std::string kEAcute = "\xC3\xA9";        // U+00E9

// Block sizes that cut every character of the cases below at every place, and the server's.
const size_t kBlockSizes[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, kvtext::TextBlocks::cBlockBytes};

std::string WxText(const std::string& escaped) {
    return R"({"path":"/t.wx","params":"a=1","data":")" + escaped + "\"}";
}

TEST(DirectText, LibraryGetsTheBodyAsTextWhereverTheBlocksAreCut) {
    const struct {
        std::string body;
        std::string text;     // what a ".dll" library gets
        std::string escaped;  // the "data" of what a ".wx" library gets
    } cases[] = {
        {"", "", ""},
        {"AZaz09", "AZaz09", "AZaz09"},
        {"a\xFF"
         "b",
         "a" + kFFFD + "b", "a%uFFFDb"},
        {"\xFF\xFE\x80", kFFFD + kFFFD + kFFFD, "%uFFFD%uFFFD%uFFFD"},
        {"\xC0\xAF", kFFFD + kFFFD, "%uFFFD%uFFFD"},                    // overlong
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD, "%uFFFD%uFFFD%uFFFD"},  // a surrogate
        {"\xE4\xB8"
         "A",
         kFFFD + "A", "%uFFFDA"},
        {"x\xF0\x9F\x98", "x" + kFFFD, "x%uFFFD"},  // cut off by the body's end
        {"ab\0cd"s, "ab", "ab"},                    // the text ends at the first NUL
        {"\0ab"s, "", ""},
        {"\xE4\xB8\0x"s, kFFFD, "%uFFFD"},
        {"\"\\/\n\t\x01 <%>", "\"\\/\n\t\x01 <%>", "%22%5C%2F%0A%09%01%20%3C%25%3E"},
        {kEAcute + kZhong + kGrin + kFFFD, kEAcute + kZhong + kGrin + kFFFD,
         "%E9%u4E2D%uD83D%uDE00%uFFFD"},
        {kGrin + kGrin + "\xF0\x9F" + kGrin, kGrin + kGrin + kFFFD + kGrin,
         "%uD83D%uDE00%uD83D%uDE00%uFFFD%uD83D%uDE00"},
    };
    for (const auto& c : cases) {
        for (const size_t shift : {0, 1, 2, 3}) {
            const std::string lead(shift, 'x');  // moves the body against the block cuts
            const std::string body = lead + c.body;
            for (const size_t blockSize : kBlockSizes) {
                SCOPED_TRACE(testing::PrintToString(body) + " in blocks of " +
                             std::to_string(blockSize));
                kvtext::TextBlocks blocks(kvtext::ViewReader(body), blockSize);
                EXPECT_EQ(kvDllCallText(blocks), lead + c.text);
                EXPECT_EQ(kvWxCallText("/t.wx", "a=1", blocks), WxText(lead + c.escaped));
            }
        }
    }
}

TEST(DirectText, WxPathAndParamsAreJsonStrings) {
    kvtext::TextBlocks blocks(kvtext::ViewReader("x"));
    EXPECT_EQ(kvWxCallText("/a\"b\\c.wx", "q=\x01\xFF&r=" + kZhong, blocks),
              R"({"path":"/a\"b\\c.wx","params":"q=\u0001)" + kFFFD + "&r=" + kZhong +
                  R"(","data":"x"})");
}

// escape() as the browser does it, over the UTF-16 units of the text.
std::string BrowserEscape(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char16_t unit : kvtext::Utf8ToUtf16(text)) {
        if ((unit >= '0' && unit <= '9') || (unit >= 'A' && unit <= 'Z') ||
            (unit >= 'a' && unit <= 'z')) {
            out += static_cast<char>(unit);
        } else if (unit < 256) {
            out += {'%', kHex[unit >> 4], kHex[unit & 0xF]};
        } else {
            out += {'%',
                    'u',
                    kHex[unit >> 12],
                    kHex[(unit >> 8) & 0xF],
                    kHex[(unit >> 4) & 0xF],
                    kHex[unit & 0xF]};
        }
    }
    return out;
}

TEST(DirectText, RandomBodiesInRandomBlocksGiveTheWholeBodysText) {
    std::mt19937 rng(5);
    const std::string pieces[] = {"a",    "Z",    "7",    " ",    "\"",   "\xC3",
                                  "\xA9", "\xE4", "\xB8", "\xF0", "\x9F", "\x80",
                                  "\xED", "\xF4", "\xFF", kGrin,  kZhong, "\0"s};
    std::uniform_int_distribution<size_t> length(0, 60), pick(0, std::size(pieces) - 1),
        blockSize(4, 40);
    for (int i = 0; i < 5000; ++i) {
        const bool mayHoldNul = i % 2 == 0;  // else the text goes on to the body's end
        std::string body;
        for (size_t n = length(rng); n > 0; --n) {
            const std::string& piece = pieces[pick(rng)];
            body += piece == "\0"s && !mayHoldNul ? "b" : piece;
        }
        const std::string text = kvtext::BytesToText(body);
        kvtext::TextBlocks blocks(kvtext::ViewReader(body), blockSize(rng));
        ASSERT_EQ(kvDllCallText(blocks), text) << testing::PrintToString(body);
        ASSERT_EQ(kvWxCallText("/t.wx", "a=1", blocks), WxText(BrowserEscape(text)))
            << testing::PrintToString(body);
    }
}

}  // namespace
