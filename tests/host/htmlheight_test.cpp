// The HTML height routine that applications call through "gethtmlheight".
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTextDocument>
#include <cmath>

#include "host/HtmlHeight.h"

namespace {

// The same family goes to the routine and to NaturalWidth, so both lay out text with the same
// metrics.
const char* const cFont = "DejaVu Sans";

// The width a one-line text takes, measured apart from the routine.
int NaturalWidth(const char* html, int size) {
    QTextDocument document;
    // With zero margin, idealWidth is the text's own width; it is rounded up to whole pixels so it
    // can be compared with the routine's integer widths.
    document.setDocumentMargin(0);
    document.setDefaultFont(QFont(cFont, size));
    document.setHtml(html);
    return static_cast<int>(std::ceil(document.idealWidth()));
}

TEST(HtmlHeight, GrowsByLinesAndFontSize) {
    const int line = kvGetHtmlHeight(cFont, 10, "word", 400);
    ASSERT_GT(line, 0);
    EXPECT_EQ(kvGetHtmlHeight(cFont, 10, "", 400), line);  // an empty text takes one line
    EXPECT_EQ(kvGetHtmlHeight(cFont, 10, nullptr, 400), line);
    // Three lines should take three single-line heights, and two pixels of slack absorb rounding
    // in the line spacing.
    EXPECT_NEAR(kvGetHtmlHeight(cFont, 10, "a<br>b<br>c", 400), 3 * line, 2);
    EXPECT_GT(kvGetHtmlHeight(cFont, 20, "word", 400), line);
    EXPECT_GT(kvGetHtmlHeight(cFont, 10, "<h1>word</h1>", 400), line);
}

TEST(HtmlHeight, WrapsAtWordsWithinTheWidthLessTheBevel) {
    const char* text = "alpha beta";
    const int line = kvGetHtmlHeight(cFont, 10, text, 1000);
    const int natural = NaturalWidth(text, 10);
    // At natural+2 the text still fits on one line, but at natural+1 it wraps, so the routine lays
    // out in two pixels less than the width it is given.
    EXPECT_EQ(kvGetHtmlHeight(cFont, 10, text, natural + 2), line);
    EXPECT_NEAR(kvGetHtmlHeight(cFont, 10, text, natural + 1), 2 * line, 2);

    const std::string paragraph(200, 'x');
    std::string words;
    for (int i = 0; i < 40; ++i)
        words += "word ";
    EXPECT_GT(kvGetHtmlHeight(cFont, 10, words.c_str(), 100),
              kvGetHtmlHeight(cFont, 10, words.c_str(), 400));
    // A word longer than the width is not broken.
    EXPECT_EQ(kvGetHtmlHeight(cFont, 10, paragraph.c_str(), 50), line);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The offscreen platform lets fonts be measured without a display, unless the caller has
    // already chosen a platform; it must be set before the application is built.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
