// What a log line shows of a text that may be large: all of a short one, the beginning of a
// long one (never half a character) and its whole size.
#include <gtest/gtest.h>

#include <string>

#include "engine/kvLog.h"

namespace {

TEST(LogText, ShortTextsWholeLongOnesTheirBeginningAndSize) {
    const std::string eAcute = "\xC3\xA9";
    const std::string upTo999 = std::string(999, 'a');
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"answer", "answer"},
        {std::string(cLoggedTextBytes, 'a'), std::string(cLoggedTextBytes, 'a')},
        {std::string(cLoggedTextBytes + 1, 'a'),
         std::string(cLoggedTextBytes, 'a') + " ... (1001 bytes)"},
        // the character that the limit would cut in two is left out whole
        {upTo999 + eAcute + eAcute, upTo999 + " ... (1003 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(kvLogText(c.text), c.shown);
    }
}

}  // namespace
