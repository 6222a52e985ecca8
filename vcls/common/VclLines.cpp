#include "VclLines.h"

#include "json/JsonValue.h"

namespace kvvcl {

std::string ToJsonArray(const TLines& lines) {
    // Written directly rather than through a document: every event asks every control.
    size_t size = 2;
    for (const std::string& line : lines)
        size += line.size() + 3;
    std::string out;
    out.reserve(size);
    out += '[';
    for (const std::string& line : lines) {
        if (out.size() > 1)
            out += ',';
        out += kvjson::quote(line);
    }
    out += ']';
    return out;
}

}  // namespace kvvcl
