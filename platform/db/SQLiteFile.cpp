#include "SQLiteFile.h"

#include <algorithm>
#include <string_view>

#include "text/Ascii.h"

namespace kvdb {

namespace {

// What one part of a URI (path, name or value) decodes to, up to any of `ends`; %00 drops the
// rest of that part. `at` is left on the character that ended it.
std::string DecodePart(std::string_view uri, size_t& at, std::string_view ends) {
    std::string out;
    while (at < uri.size() && ends.find(uri[at]) == std::string_view::npos) {
        const char c = uri[at++];
        if (c != '%' || at + 1 >= uri.size() || kvtext::HexDigitValue(uri[at]) < 0 ||
            kvtext::HexDigitValue(uri[at + 1]) < 0) {
            out += c;
            continue;
        }
        const char octet = static_cast<char>(kvtext::HexDigitValue(uri[at]) * 16 +
                                             kvtext::HexDigitValue(uri[at + 1]));
        at += 2;
        if (octet == '\0') {
            while (at < uri.size() && ends.find(uri[at]) == std::string_view::npos)
                ++at;
            break;
        }
        out += octet;
    }
    return out;
}

// The query "name=value&..." up to the fragment: whether it asks for a database in memory.
bool AsksForMemory(std::string_view uri, size_t at) {
    while (at < uri.size() && uri[at] != '#') {
        ++at;  // the "?" or "&" before the entry
        const std::string name = DecodePart(uri, at, "=&#");
        std::string value;
        if (at < uri.size() && uri[at] == '=') {
            ++at;
            value = DecodePart(uri, at, "&#");
        }
        if ((name == "mode" && value == "memory") || (name == "vfs" && value == "memdb"))
            return true;
    }
    return false;
}

}  // namespace

std::string SQLiteFileOf(std::string database) {
    std::replace(database.begin(), database.end(), '\\', '/');
    const std::string_view uri = database;
    if (!uri.starts_with("file:"))
        return database == ":memory:" ? std::string() : database;
    size_t at = 5;
    if (uri.substr(at, 2) == "//") {
        const size_t end = std::min(uri.find('/', at + 2), uri.size());
        const std::string_view authority = uri.substr(at + 2, end - at - 2);
        if (!authority.empty() && authority != "localhost")
            return {};
        at = end;
    }
    std::string file = DecodePart(uri, at, "?#");
    if (file == ":memory:" || AsksForMemory(uri, at))
        return {};
    return file;
}

}  // namespace kvdb
