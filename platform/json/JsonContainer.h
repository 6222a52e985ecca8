// Private to the JSON document: the storage of objects and arrays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "JsonValue.h"

namespace kvjson {

// Hash of a member name with ASCII letters folded to lower case.
inline uint32_t NameHash(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        hash = (hash ^ ((byte >= 'A' && byte <= 'Z') ? byte | 0x20 : byte)) * 16777619u;
    }
    return hash;
}

bool SameName(std::string_view a, std::string_view b);

// Members keep a parallel array of name hashes, so that a look-up scans small integers and
// compares names only where the hash matches.
struct Value::Container {
    std::vector<Member> members;
    std::vector<uint32_t> hashes;
    std::vector<Value> items;

    size_t indexOf(std::string_view name) const {
        const uint32_t hash = NameHash(name);
        for (size_t i = 0; i < hashes.size(); ++i) {
            if (hashes[i] == hash && SameName(members[i].first, name))
                return i;
        }
        return npos;
    }
    void append(std::string name, Value value) {
        hashes.push_back(NameHash(name));
        try {
            members.emplace_back(std::move(name), std::move(value));
        } catch (...) {
            hashes.pop_back();
            throw;
        }
    }

    static constexpr size_t npos = static_cast<size_t>(-1);
};

}  // namespace kvjson
