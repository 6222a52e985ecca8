// The five text lists of a page under construction. Every item becomes one line of the page;
// an item may hold bare CR characters and then spans several lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One list, kept as the finished page text it turns into: each item trimmed of characters up
// to code 32 at both ends (inner blanks and CRs stay) and followed by CR LF. Indents that
// callers give items only shape the list; trimming would remove them, so they are not stored.
class TKVTextList {
public:
    void Add(std::string_view item);
    // Appends text that is already in page form (trimmed items, each ending with CR LF).
    void AddFinished(std::string_view text) { FText.append(text); }
    void Reserve(size_t size) { FText.reserve(size); }
    const std::string& Text() const { return FText; }
    size_t Size() const { return FText.size(); }

private:
    std::string FText;
};

// The lines that control libraries want once in the page, in the order they first came. Two
// lines are equal when they differ only in the case of ASCII letters.
class TKVExtrasList {
public:
    // Appends the line unless an equal one is present; true when appended.
    bool AddOnce(std::string line);
    const std::vector<std::string>& Lines() const { return FLines; }
    // The lines in page form.
    std::string Text() const;

private:
    std::vector<std::string> FLines;
};

struct TKVPageLists {
    TKVTextList Body;
    TKVTextList Data;
    TKVTextList Mounted;
    TKVTextList Methods;
    TKVExtrasList Extras;
};

// The item without the characters of code 32 or less at either end.
std::string_view kvTrimItem(std::string_view item);
