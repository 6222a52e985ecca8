// A list of texts kept in one buffer: a page's update statements, taken twice for every event,
// cost a couple of allocations instead of one per statement.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class TKVStatementList {
public:
    TKVStatementList() = default;
    TKVStatementList(std::initializer_list<std::string_view> items);

    size_t size() const { return FEnds.size(); }
    bool empty() const { return FEnds.empty(); }
    // Valid until the list changes.
    std::string_view operator[](size_t index) const;
    // Room for `count` more items of `bytes` characters in all.
    void reserve(size_t count, size_t bytes);
    size_t bytes() const { return FText.size(); }

    void Add(std::string_view item);
    // One item made of the parts, in order.
    void Add(std::initializer_list<std::string_view> parts);
    // Every item of `other`, after this list's.
    void Append(const TKVStatementList& other);
    void clear();
    // Drops the items from `count` on.
    void Truncate(size_t count);
    // Puts `prefix` before every item from `first` on.
    void PrefixFrom(size_t first, std::string_view prefix);
    // The first index from `from` on, below `count` (at most both sizes), whose item differs
    // from `other`'s; `count` when there is none.
    size_t FirstDifference(const TKVStatementList& other, size_t from, size_t count) const;
    // True when the items, written one after the other, hold `text`.
    bool Holds(std::string_view text) const;
    // The items as a compact JSON array of strings.
    std::string ToJson() const;

private:
    size_t Start(size_t index) const { return index == 0 ? 0 : FEnds[index - 1]; }

    std::string FText;
    std::vector<size_t> FEnds;  // where each item ends in FText
};
