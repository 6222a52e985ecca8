/*
 * Turns config.json values into typed settings and applies them. kvWholeSetting, kvTextSetting and
 * kvSwitchSetting each give an optional value, empty when the JSON value does not fit. Applying
 * joins one of these with a setter into a TApplySetting, which calls the setter only on a fit.
 * kvApplySetting looks the key up, runs that function, and on a misfit or a missing required key
 * adds a message built from Shown and kvSettingMisfit.
 */
#include "SettingValues.h"

#include <cmath>

namespace {

// A value shown in a message stays a few words long, whatever the file holds.
constexpr size_t kShownBytes = 40;

std::string Shown(const kvjson::Value& value) {
    std::string text = value.dump();
    if (text.size() <= kShownBytes)
        return text;
    size_t cut = kShownBytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so that the cut falls on a character's
    // first byte, which is then left out. If byte 40 is the second byte of a two-byte character,
    // cut becomes 39.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a character
    return text.substr(0, cut) + "\u2026";
}

// The whole number that `value` is, when it is one that 64 bits hold.
std::optional<int64_t> WholeNumber(const kvjson::Value& value) {
    if (value.kind() == kvjson::Kind::Int)
        return value.toInt();
    if (value.kind() != kvjson::Kind::Double)
        return std::nullopt;
    const double d = value.toDouble();
    constexpr double kBound = 9223372036854775808.0;  // 2^63
    // -2^63 fits in int64_t but 2^63 does not, hence the half-open range. The negated test also
    // rejects NaN and infinities, and the trunc test rejects values such as 8093.5.
    if (!(d >= -kBound && d < kBound) || std::trunc(d) != d)
        return std::nullopt;
    return static_cast<int64_t>(d);
}

// `judge` gives the value when it fits; `apply` takes it.
template <typename Judge, typename Apply>
TApplySetting Applying(Judge judge, Apply apply) {
    // The setter runs only when the value fits; the result says whether it fit.
    return [judge, apply](const kvjson::Value& value) {
        const auto fitting = judge(value);
        if (fitting)
            apply(*fitting);
        return fitting.has_value();
    };
}

}  // namespace

std::optional<int64_t> kvWholeSetting(const kvjson::Value& value, int64_t least, int64_t most) {
    const std::optional<int64_t> number = WholeNumber(value);
    if (!number || *number < least || *number > most)
        return std::nullopt;
    return number;
}

std::optional<std::string> kvTextSetting(const kvjson::Value& value) {
    if (!value.isString())
        return std::nullopt;
    return value.str();
}

std::optional<bool> kvSwitchSetting(const kvjson::Value& value) {
    if (value.isBool())
        return value.toBool();
    // Any nonzero number, 0.5 included, is on; 0 and 0.0 are off.
    if (value.isNumber())
        return value.toDouble() != 0;
    return std::nullopt;
}

std::string kvWholeNumberText(int64_t least, int64_t most, const std::string& unit) {
    return "a whole number" + (unit.empty() ? "" : " of " + unit) + " from " +
           std::to_string(least) + " to " + std::to_string(most);
}

std::string kvSettingMisfit(const kvjson::Value& value, const std::string& wanted) {
    return Shown(value) + (value.isString() ? " is text, not " : " is not ") + wanted;
}

TApplySetting kvApplyWhole(int64_t least, int64_t most, std::function<void(int64_t)> apply) {
    const auto judge = [least, most](const kvjson::Value& value) {
        return kvWholeSetting(value, least, most);
    };
    return Applying(judge, std::move(apply));
}

TApplySetting kvApplyText(std::function<void(const std::string&)> apply) {
    return Applying(kvTextSetting, std::move(apply));
}

TApplySetting kvApplySwitch(std::function<void(bool)> apply) {
    return Applying(kvSwitchSetting, std::move(apply));
}

void kvApplySetting(const kvjson::Value& config, const TSetting& setting,
                    std::vector<std::string>& failures) {
    const std::string key = setting.key;
    const kvjson::Value* value = config.find(key);
    // A missing key that is not required keeps its default without a message.
    if (value == nullptr) {
        if (setting.required)
            failures.push_back("[" + key + "] property not found; " + setting.fallback);
        return;
    }
    if (!setting.apply(*value)) {
        failures.push_back(key + ": " + kvSettingMisfit(*value, setting.wanted) + "; " +
                           setting.fallback);
    }
}
