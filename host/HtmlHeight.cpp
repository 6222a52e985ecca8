/*
 * Measures how tall HTML text lays out. It builds a throwaway QTextDocument with the panel's inner
 * width, the chosen font and word wrap, then reads the document's height.
 */
#include "HtmlHeight.h"

#include <QFont>
#include <QGuiApplication>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr int cBevelWidth = 1;  // the panel's raised outer bevel, on each side

QString Text(const char* text) {
    return text == nullptr ? QString() : QString::fromUtf8(text);
}

QFont LayoutFont(const char* family, int size) {
    QFont font = QGuiApplication::font();
    if (family != nullptr && *family != '\0')
        font.setFamily(Text(family));
    if (size > 0)
        font.setPointSize(size);
    return font;
}

}  // namespace

extern "C" int kvGetHtmlHeight(const char* font, int size, const char* html, int width) {
    if (qGuiApp == nullptr)
        throw std::logic_error("kvGetHtmlHeight needs the application's QGuiApplication");
    QTextDocument document;
    document.setDocumentMargin(0);  // the label draws its text from its very edge
    document.setDefaultFont(LayoutFont(font, size));
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    // The bevel comes off both sides: a width of 100 lays out in 98 pixels, and a width of 0 or 1
    // is clamped to 0 instead of going negative.
    document.setTextWidth(std::max(0, width - 2 * cBevelWidth));
    document.setHtml(Text(html));
    // Rounding up keeps a height such as 17.3 from being cut to 17 and clipping the last line.
    return static_cast<int>(std::ceil(document.size().height()));
}
