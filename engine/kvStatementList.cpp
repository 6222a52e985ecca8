#include "kvStatementList.h"

#include "json/JsonValue.h"

TKVStatementList::TKVStatementList(std::initializer_list<std::string_view> items) {
    for (std::string_view item : items)
        Add(item);
}

std::string_view TKVStatementList::operator[](size_t index) const {
    const size_t start = Start(index);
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
    for (size_t end : other.FEnds)
        FEnds.push_back(base + end);
}

void TKVStatementList::clear() {
    FText.clear();
    FEnds.clear();
}

void TKVStatementList::Truncate(size_t count) {
    if (count >= FEnds.size())
        return;
    FText.resize(Start(count));
    FEnds.resize(count);
}

void TKVStatementList::PrefixFrom(size_t first, std::string_view prefix) {
    if (first >= FEnds.size())
        return;
    const size_t base = Start(first);
    const std::string tail = FText.substr(base);
    const std::vector<size_t> ends(FEnds.begin() + static_cast<ptrdiff_t>(first), FEnds.end());
    Truncate(first);
    size_t from = 0;
    for (size_t end : ends) {
        Add({prefix, std::string_view(tail).substr(from, end - base - from)});
        from = end - base;
    }
}

std::string TKVStatementList::ToJson() const {
    std::string out;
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
