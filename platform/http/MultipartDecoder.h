// Decoder of multipart/form-data bodies (file uploads of HTML forms).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One part of a decoded body.
struct TMultipartPart {
    std::string Name;      // the "name" parameter of Content-Disposition
    std::string FileName;  // the "filename" parameter as sent, folders included; UTF-8
    std::string ContentType;
    std::string_view Data;  // the part's bytes, unchanged: a view into the decoded body
};

enum class TMultipartError {
    None,
    NoBoundary,          // the content type names no boundary
    NoFirstDelimiter,    // the body holds no delimiter line
    BadDelimiterLine,    // a delimiter is followed by neither "--" nor a line end
    BadPartHead,         // a part's header lines do not end with an empty line
    NoClosingDelimiter,  // the body ends inside a part (a cut upload)
    TooManyParts,        // the body holds more than cMaxParts parts
    PartHeadTooLarge,    // a part's header lines take more than cMaxPartHeadBytes
};

class TMultipartDecoder {
public:
    // What a body may hold, so that the parts kept stay few and small whatever it holds: the
    // pages post one file part and a few fields, each with a head of a few hundred bytes.
    static constexpr size_t cMaxParts = 1000;
    static constexpr size_t cMaxPartHeadBytes = 16 * 1024;

    // Decodes `body` with the boundary that `contentType` names. On failure no part is kept.
    // The parts' data stay valid while `body` does.
    TMultipartError Decode(std::string_view contentType, std::string_view body);

    const std::vector<TMultipartPart>& Parts() const { return FParts; }
    // The first part whose name equals `name` ignoring ASCII case; nullptr when none.
    const TMultipartPart* Part(std::string_view name) const;

private:
    TMultipartError DecodeParts(std::string_view delimiter, std::string_view body);

    std::vector<TMultipartPart> FParts;
};

// A short English description of the error, for logs and error pages.
const char* MultipartErrorText(TMultipartError error);
