/*
 * Builds the page text item by item: a text list trims and ends each item as it arrives, and the
 * extras list keeps first-seen lines once, ignoring ASCII case.
 */
#include "kvPageLists.h"

#include "forms/Classes.h"

namespace {

bool IsTrimmed(char c) {
    // The cast keeps bytes of 128 and above, as in UTF-8 text, from counting as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::string_view kvTrimItem(std::string_view item) {
    while (!item.empty() && IsTrimmed(item.front()))
        item.remove_prefix(1);
    while (!item.empty() && IsTrimmed(item.back()))
        item.remove_suffix(1);
    return item;
}

void TKVTextList::Add(std::string_view item) {
    FText.append(kvTrimItem(item));
    FText.append("\r\n", 2);
}

bool TKVExtrasList::AddOnce(std::string line) {
    for (const std::string& present : FLines) {
        if (SameText(present, line))
            return false;
    }
    FLines.push_back(std::move(line));
    return true;
}

std::string TKVExtrasList::Text() const {
    TKVTextList list;
    for (const std::string& line : FLines)
        list.Add(line);
    return list.Text();
}
