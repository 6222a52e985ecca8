#include "kvRestart.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/kvVars.h"
#include "json/JsonValue.h"
#include "system/Process.h"

namespace {

const char* const cRestartDateVariable = "KORVO_RESTART_DATE";

// The day as JSON text; none when the document holds no day (a server that has not restarted
// at night, or whose settings were read afresh).
std::optional<std::string> HeldRestartDate() {
    const kvjson::Value* day = gjoConfig.find(cRestartDate);
    if (day == nullptr || !day->isNumber())
        return std::nullopt;
    return day->dump();
}

}  // namespace

void kvStartRestartProgram() {
    // Set or removed: a server that was itself restarted holds the variable it was given.
    kvsys::StartProgram("kvsaux.exe", {{cRestartDateVariable, HeldRestartDate()}});
}

void kvTakeOverRestartDate() {
    const char* handed = std::getenv(cRestartDateVariable);
    if (handed == nullptr || !gjoConfig.isObject())
        return;
    std::optional<kvjson::Value> day = kvjson::Value::parseAny(handed);
    if (day && day->isNumber())
        gjoConfig.set(cRestartDate, std::move(*day));
}
