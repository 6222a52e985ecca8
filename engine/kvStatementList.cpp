/*
 * Keeps a list of texts as one joined buffer plus each item's end offset, so an item is the slice
 * from the previous end to its own. Adding appends text and pushes the new end. Truncate and
 * PrefixFrom cut both arrays back together, so the ends stay non-decreasing and the last one
 * equals the buffer size. FirstDifference compares two lists by block-comparing ends and bytes,
 * and ToJson quotes each slice into an array.
 */
#include "kvStatementList.h"

#include <algorithm>
#include <cstring>

#include "json/JsonValue.h"

namespace {

// How many leading elements of a and b are equal (at most n), compared block by block:
// lists taken around one event are equal but for a few items.
template <class T>
size_t CommonPrefix(const T* a, const T* b, size_t n) {
    // Blocks are 64 bytes, e.g. 8 size_t ends or 64 chars; the element loop finishes the
    // remainder.
    constexpr size_t kBlock = 64 / sizeof(T);
    size_t at = 0;
    while (at + kBlock <= n && std::memcmp(a + at, b + at, kBlock * sizeof(T)) == 0)
        at += kBlock;
    while (at < n && a[at] == b[at])
        ++at;
    return at;
}

}  // namespace

TKVStatementList::TKVStatementList(std::initializer_list<std::string_view> items) {
    for (std::string_view item : items)
        Add(item);
}

std::string_view TKVStatementList::operator[](size_t index) const {
    const size_t start = Start(index);
    // Start reads FEnds[index - 1] unchecked, so index must be below size().
    return std::string_view(FText).substr(start, FEnds[index] - start);
}

void TKVStatementList::reserve(size_t count, size_t bytes) {
    FEnds.reserve(FEnds.size() + count);
    FText.reserve(FText.size() + bytes);
}

void TKVStatementList::Add(std::string_view item) {
    FText += item;
    FEnds.push_back(FText.size());
}

void TKVStatementList::Add(std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts)
        FText += part;
    FEnds.push_back(FText.size());
}

void TKVStatementList::Append(const TKVStatementList& other) {
    const size_t base = FText.size();
    FText += other.FText;
    const size_t first = FEnds.size();
    FEnds.insert(FEnds.end(), other.FEnds.begin(), other.FEnds.end());
    // The other list's ends count from its own text's start, so each is shifted by this text's
    // earlier length.
    for (size_t i = first; i < FEnds.size(); ++i)
        FEnds[i] += base;
}

size_t TKVStatementList::FirstDifference(const TKVStatementList& other, size_t from,
                                         size_t count) const {
    while (from < count) {
        const size_t start = Start(from);
        // With shifted offsets the block shortcut cannot apply, so items are compared one at a
        // time.
        if (start != other.Start(from)) {  // the items no longer stand at the same places
            if ((*this)[from] != other[from])
                return from;
            ++from;
            continue;
        }
        // Items with the same ends are equal up to the first byte that differs.
        const size_t sameEnds =
            from + CommonPrefix(FEnds.data() + from, other.FEnds.data() + from, count - from);
        // Both lists start item from at the same offset, so their bytes agree up to sameBytes,
        // bounded by the shorter buffer.
        const size_t textEnd = std::min(FText.size(), other.FText.size());
        const size_t sameBytes =
            start + CommonPrefix(FText.data() + start, other.FText.data() + start, textEnd - start);
        // The first matching end past sameBytes spans a differing byte. E.g. ends 5, 9, 14 in both
        // with sameBytes 11 give index 2.
        const auto firstPast =
            std::upper_bound(FEnds.begin() + static_cast<ptrdiff_t>(from),
                             FEnds.begin() + static_cast<ptrdiff_t>(sameEnds), sameBytes);
        from = static_cast<size_t>(firstPast - FEnds.begin());
        if (from < count)
            return from;
    }
    return count;
}

bool TKVStatementList::Holds(std::string_view text) const {
    // The search runs over the joined buffer, so a match may straddle two items.
    return FText.find(text) != std::string::npos;
}

void TKVStatementList::clear() {
    FText.clear();
    FEnds.clear();
}

void TKVStatementList::Truncate(size_t count) {
    if (count >= FEnds.size())
        return;
    // Cutting the text at item count's start keeps its size equal to the last kept end.
    FText.resize(Start(count));
    FEnds.resize(count);
}

void TKVStatementList::PrefixFrom(size_t first, std::string_view prefix) {
    if (first >= FEnds.size())
        return;
    const size_t base = Start(first);
    // The tail and ends are copied because Truncate and Add rewrite the buffers they would point
    // into.
    const std::string tail = FText.substr(base);
    const std::vector<size_t> ends(FEnds.begin() + static_cast<ptrdiff_t>(first), FEnds.end());
    Truncate(first);
    size_t from = 0;
    for (size_t end : ends) {
        // Each old item is rebuilt as prefix plus its slice of the tail, e.g. " " on "ab", "c"
        // gives " ab", " c".
        Add({prefix, std::string_view(tail).substr(from, end - base - from)});
        from = end - base;
    }
}

std::string TKVStatementList::ToJson() const {
    std::string out;
    // Allows two quotes and a comma per item plus the brackets; escapes may still grow the string.
    out.reserve(FText.size() + 3 * FEnds.size() + 2);
    out += '[';
    for (size_t i = 0; i < FEnds.size(); ++i) {
        if (i > 0)
            out += ',';
        out += kvjson::quote((*this)[i]);
    }
    out += ']';
    return out;
}
