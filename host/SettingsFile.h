// config.json, the settings file beside the executable: read at start-up, and by the
// database dialog, which writes it back.
#pragma once

#include <string>

#include "json/JsonValue.h"

// Loads gsMainDir + "config.json" into `doc` as kvLoadJsonFile does: -1 when there is no
// such file, `doc` unchanged. Else 0; a file that holds no object of settings (it cannot be
// read, is not JSON, or holds an array) leaves `doc` an empty strict object, and `fault`
// says why, naming the file: `config.json is not JSON: line 3, column 1: ...`. Otherwise
// `fault` is emptied.
int kvLoadSettingsFile(kvjson::Value& doc, std::string& fault);
