/*
 * Cuts a marked section out of a page by searching for its start and end markers.
 */
#include "kvPageSections.h"

std::string_view kvCutSection(std::string_view page, const TKVPageSection& section) {
    const size_t start = page.find(section.Start);
    const size_t end = page.find(section.End);
    if (start == std::string_view::npos || end == std::string_view::npos)
        return {};
    const size_t from = start + section.Start.size();
    // An end marker found before the start marker, or inside it, leaves end not past from, so the
    // result is empty.
    return end > from ? page.substr(from, end - from) : std::string_view();
}

std::string_view kvCutAppSection(std::string_view page) {
    return HtmlSection(page, cAppComments);
}
