// The marked sections of a page document: the markers that the page engine writes around the
// style lines, the app element and the script's data, mounted code and methods.
#pragma once

#include <string_view>

#include "text/HtmlPlaces.h"

struct TKVPageSection {
    std::string_view Start;
    std::string_view End;
};

inline constexpr TKVPageSection cAppSection{"<!--[app_start]-->", "<!--[app_end]-->"};
inline constexpr TKVPageSection cDataSection{"/*[data_start]*/", "/*[data_end]*/"};
inline constexpr TKVPageSection cMethodsSection{"/*[methods_start]*/", "/*[methods_end]*/"};
inline constexpr TKVPageSection cMountedSection{"/*[mounted_start]*/", "/*[mounted_end]*/"};
inline constexpr TKVPageSection cStyleSection{"<!--[style_start]-->", "<!--[style_end]-->"};

// The app section's markers as the page walker reads them: only a marker that the page holds
// as a comment marks. The caption fill writes the caption for what Vue makes of each place of
// the section, and a re-mount compiles the section as its template: both take the section the
// browser reads, so that the template reads each place as the fill did.
inline constexpr THtmlSectionComments cAppComments{cAppSection.Start, cAppSection.End};

// The text between the first start marker and the first end marker of the page, both found
// from the page's start; empty when either is missing or they stand the wrong way round.
std::string_view kvCutSection(std::string_view page, const TKVPageSection& section);

// The app section: the text between the start marker that the page holds as a comment and the
// first end marker after it that does (or the page's end); empty when no start marker does.
std::string_view kvCutAppSection(std::string_view page);
