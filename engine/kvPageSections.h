// The marked sections of a page document: the markers that the page engine writes around the
// style lines, the app element and the script's data, mounted code and methods.
#pragma once

#include <string_view>

struct TKVPageSection {
    std::string_view Start;
    std::string_view End;
};

inline constexpr TKVPageSection cAppSection{"<!--[app_start]-->", "<!--[app_end]-->"};
inline constexpr TKVPageSection cDataSection{"/*[data_start]*/", "/*[data_end]*/"};
inline constexpr TKVPageSection cMethodsSection{"/*[methods_start]*/", "/*[methods_end]*/"};
inline constexpr TKVPageSection cMountedSection{"/*[mounted_start]*/", "/*[mounted_end]*/"};
inline constexpr TKVPageSection cStyleSection{"<!--[style_start]-->", "<!--[style_end]-->"};

// The text between the first start marker and the first end marker of the page, both found
// from the page's start; empty when either is missing or they stand the wrong way round.
std::string_view kvCutSection(std::string_view page, const TKVPageSection& section);
