// The multipart decoder fed arbitrary bodies. The first byte chooses the content type: a
// fixed one with the boundary "XyZ", or (odd) the input's first line. A decoded body holds
// parts whose bytes all come from the body, no more than the limit of parts; a failure keeps
// no part.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "http/MultipartDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvfuzz::TInput input(data, size);
    const bool ownContentType = input.Byte() & 1;
    const std::string_view contentType =
        ownContentType ? input.Line() : std::string_view("multipart/form-data; boundary=XyZ");
    const std::string_view body = input.Rest();

    TMultipartDecoder decoder;
    const TMultipartError error = decoder.Decode(contentType, body);
    KV_FUZZ_CHECK(MultipartErrorText(error) != nullptr);
    if (error != TMultipartError::None) {
        KV_FUZZ_CHECK(decoder.Parts().empty());
        return 0;
    }
    KV_FUZZ_CHECK(decoder.Parts().size() <= TMultipartDecoder::cMaxParts);
    for (const TMultipartPart& part : decoder.Parts()) {
        KV_FUZZ_CHECK(part.Data.size() <= body.size());
        KV_FUZZ_CHECK(body.find(part.Data) != std::string_view::npos);
        KV_FUZZ_CHECK(decoder.Part(part.Name) != nullptr);
    }
    // Decoding again gives the same parts: nothing of the last body is kept.
    const size_t count = decoder.Parts().size();
    KV_FUZZ_CHECK(decoder.Decode(contentType, body) == TMultipartError::None);
    KV_FUZZ_CHECK(decoder.Parts().size() == count);
    return 0;
}
