// The HTML height routine that the server offers to application libraries: each live page's
// property bag holds its address in decimal as "gethtmlheight" (a PkvGetHtmlHeight).
#pragma once

// The height in pixels, rounded up, that `html` takes when laid out with word wrap in a
// panel `width` pixels wide (less the panel's one-pixel bevel on each side), in the font
// `font` at `size` points; an empty or unknown font, or a size below 1, takes the default.
// Null texts count as empty; an empty text takes one line. Needs the QGuiApplication, on its
// thread; throws std::logic_error when there is none.
extern "C" int kvGetHtmlHeight(const char* font, int size, const char* html, int width);
