#include "VclLines.h"

#include "json/JsonValue.h"

namespace kvvcl {

std::string ToJsonArray(const TLines& lines) {
    kvjson::Value array = kvjson::Value::Array();
    for (const std::string& line : lines)
        array.push(line);
    return array.dump();
}

}  // namespace kvvcl
