// The parameters of a connection: "name=value" entries in the order they were given. Names
// match without regard to ASCII case; a look-up finds the first entry of that name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvdb {

// Equal without regard to ASCII letter case.
bool SameText(std::string_view a, std::string_view b);

class TFDParams {
public:
    // Splits a connection string at every ";"; empty pieces are dropped, so a trailing ";"
    // adds nothing and a value typed with ";" in it becomes two entries.
    static TFDParams Parse(const std::string& connectionString);
    // The entries joined with ";".
    std::string Text() const;

    // Appends one "name=value" entry as given, also when that name is present.
    void Add(const std::string& entry);
    void Clear() { FItems.clear(); }
    // The value of the first entry named `name`; empty when there is none.
    std::string Values(const std::string& name) const;
    bool Has(const std::string& name) const;

    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int index) const { return FItems.at(index); }
    bool operator==(const TFDParams& other) const = default;

private:
    const std::string* Find(const std::string& name) const;

    std::vector<std::string> FItems;
};

}  // namespace kvdb
