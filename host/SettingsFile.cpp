/*
 * Loads config.json from the main folder; a document that is not an object becomes an empty strict
 * object, and any fault gets the file's name in front.
 */
#include "SettingsFile.h"

#include "engine/kvPropBag.h"
#include "engine/kvVars.h"

int kvLoadSettingsFile(kvjson::Value& doc, std::string& fault) {
    if (kvLoadJsonFile(doc, gsMainDir + "config.json", &fault) != 0)
        return -1;
    // A non-object is only a fault when loading itself reported none.
    if (fault.empty() && !doc.isObject()) {
        fault = "holds an array, not an object of settings { ... }";
        doc = kvjson::Value::Object(kvjson::Rule::Strict);
    }
    if (!fault.empty())
        fault = "config.json " + fault;
    return 0;
}
