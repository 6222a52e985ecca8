/*
 * Keeps entries as raw strings and reads them only on demand. Parse splits at ";" and appends
 * through Add, Text rejoins with ";", and Values and Has both go through Find, which matches each
 * entry's name part without regard to case.
 */
#include "FDParams.h"

#include "text/Ascii.h"

namespace kvdb {

namespace {

// The name part of an entry: everything before the first "=", or the whole entry.
std::string_view EntryName(const std::string& entry) {
    const size_t eq = entry.find('=');
    return std::string_view(entry).substr(0, eq);
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
    return kvtext::EqualsIgnoringAsciiCase(a, b);
}

TFDParams TFDParams::Parse(const std::string& connectionString) {
    TFDParams params;
    size_t start = 0;
    // The <= reads the piece after the last ";". For "a=1;" (size 4), the second pass starts at 4,
    // gets end 4, adds nothing and stops at 5.
    while (start <= connectionString.size()) {
        size_t end = connectionString.find(';', start);
        if (end == std::string::npos)
            end = connectionString.size();
        if (end > start)
            params.Add(connectionString.substr(start, end - start));
        start = end + 1;
    }
    return params;
}

std::string TFDParams::Text() const {
    std::string text;
    for (const std::string& entry : FItems) {
        if (!text.empty())
            text += ';';
        text += entry;
    }
    return text;
}

void TFDParams::Add(const std::string& entry) {
    FItems.push_back(entry);
}

const std::string* TFDParams::Find(const std::string& name) const {
    for (const std::string& entry : FItems) {
        if (SameText(EntryName(entry), name))
            return &entry;
    }
    return nullptr;
}

std::string TFDParams::Values(const std::string& name) const {
    const std::string* entry = Find(name);
    if (!entry)
        return {};
    const size_t eq = entry->find('=');
    // An entry without "=" yields an empty value, as a missing one does; Has tells the two apart.
    return eq == std::string::npos ? std::string() : entry->substr(eq + 1);
}

bool TFDParams::Has(const std::string& name) const {
    return Find(name) != nullptr;
}

}  // namespace kvdb
