// The keys of config.json judged by what their settings take. A value that fits is applied;
// one that does not, and a required key that is missing, is reported by name with what the
// key takes and what is used instead, so that the operator knows what to write.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/JsonValue.h"

// A whole number from `least` to `most`. JSON has one kind of number: 8081.0 is whole.
std::optional<int64_t> kvWholeSetting(const kvjson::Value& value, int64_t least, int64_t most);
// The text of a JSON string; nothing for any other value (a number is not taken as text).
std::optional<std::string> kvTextSetting(const kvjson::Value& value);
// A switch: true or false, or a number, on when it is not zero.
std::optional<bool> kvSwitchSetting(const kvjson::Value& value);

// What a text key takes, in the operator's words.
inline const std::string kvTextWanted = "text in double quotes";
// What a whole-number key takes: "a whole number of MB from 1 to 2147483647".
std::string kvWholeNumberText(int64_t least, int64_t most, const std::string& unit = {});
// `8093.5 is not <wanted>`, or `"8081" is text, not <wanted>`: the value as JSON writes it,
// cut to a line.
std::string kvSettingMisfit(const kvjson::Value& value, const std::string& wanted);

// Applies a value that fits its setting and gives true; false, changing nothing, for one
// that does not.
using TApplySetting = std::function<bool(const kvjson::Value&)>;
TApplySetting kvApplyWhole(int64_t least, int64_t most, std::function<void(int64_t)> apply);
TApplySetting kvApplyText(std::function<void(const std::string&)> apply);
TApplySetting kvApplySwitch(std::function<void(bool)> apply);

// One key of config.json: what it takes, and what stands instead ("8081 is used") when its
// value does not fit or, for a required key, when it is missing.
struct TSetting {
    const char* key;
    bool required;
    std::string wanted;
    std::string fallback;
    TApplySetting apply;
};

// Applies `setting` from the settings object `config`. What cannot be applied keeps its
// default and is added to `failures`: "[port] property not found; 8081 is used",
// "port: 0 is not a whole number from 1 to 65535; 8081 is used".
void kvApplySetting(const kvjson::Value& config, const TSetting& setting,
                    std::vector<std::string>& failures);
