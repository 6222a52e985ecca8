// The answer of every entry point but kvGetEvent: a list of lines, sent as a JSON array of
// strings.
#pragma once

#include <string>
#include <vector>

namespace kvvcl {

using TLines = std::vector<std::string>;

// The lines as compact JSON, e.g. ["a","b"]; no lines give "[]".
std::string ToJsonArray(const TLines& lines);

}  // namespace kvvcl
