/*
 * Tests TMultipartDecoder on multipart/form-data bodies built in memory with the boundary
 * "----XyZ", so each delimiter line starts with "------XyZ". Helper functions build single parts,
 * runs of empty parts and parts whose head has an exact byte size. Each test decodes with a fresh
 * decoder, or one reused across calls, and checks the returned TMultipartError, the parts kept and
 * lookup by name. The cases cover file-name decoding, Content-Type parameters, each error kind,
 * bodies cut short and the limits on part count and head size, and they check that a failed decode
 * keeps no parts.
 */
#include "http/MultipartDecoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Data with line ends, a near-boundary, a NUL and a byte that is not UTF-8.
const std::string kFileData = "%PDF\r\n--not a boundary\r\n\0\xFF end"s;
const std::string kType = "multipart/form-data; boundary=----XyZ";

// Builds one part: the delimiter line, the disposition header, a Content-Type header only when
// type is non-empty, the blank line that ends the head, then the data and the CRLF that comes
// before the next delimiter.
std::string Part(const std::string& disposition, const std::string& type, const std::string& data) {
    std::string part = "------XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n";
    if (!type.empty()) {
        part += "Content-Type: " + type + "\r\n";
    }
    return part + "\r\n" + data + "\r\n";
}

// `count` parts without head or data.
std::string EmptyParts(size_t count) {
    std::string body;
    for (size_t i = 0; i < count; ++i) {
        // Each part is the delimiter line, a blank line at once (no header lines), and empty data
        // with its CRLF.
        body += "------XyZ\r\n\r\n\r\n";
    }
    return body;
}

// A "File" part whose head, the line end after its last header line included, takes
// exactly `bytes` bytes: its disposition, then as many short header lines as fit, then one
// padded line.
std::string FilePartWithHeadOf(size_t bytes) {
    std::string head = "Content-Disposition: form-data; name=\"File\"\r\n";
    // The loop stops with 6 to 11 bytes left, so the padded line has room for "P:", at least two
    // pads and its CRLF. For bytes = 100, the 45-byte disposition line plus eight 6-byte lines
    // make 93, and the padded line takes the last 7.
    while (head.size() + 2 * 6 <= bytes) {
        head += "X: y\r\n";
    }
    head += "P:" + std::string(bytes - head.size() - 4, 'p') + "\r\n";
    // The blank line after the head is not counted in `bytes`.
    return "------XyZ\r\n" + head + "\r\ndata\r\n";
}

const std::string kUpload =
    Part("name=\"clientid\"", "", "12345") +
    Part("name=\"File\"; filename=\"report.pdf\"", "application/pdf", kFileData) +
    "------XyZ--\r\n";

}  // namespace

TEST(TMultipartDecoder, DecodesPartsWithTheirHeadsAndExactBytes) {
    TMultipartDecoder decoder;
    ASSERT_EQ(decoder.Decode(kType, kUpload), TMultipartError::None);
    ASSERT_EQ(decoder.Parts().size(), 2u);
    EXPECT_EQ(decoder.Parts()[0].Name, "clientid");
    EXPECT_EQ(decoder.Parts()[0].FileName, "");
    EXPECT_EQ(decoder.Parts()[0].Data, "12345");
    // Lookup by name ignores case: "file" finds the part sent as "File".
    const TMultipartPart* file = decoder.Part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->FileName, "report.pdf");
    EXPECT_EQ(file->ContentType, "application/pdf");
    // The data keeps its NUL, its 0xFF byte and the line that begins with dashes but lacks the
    // full delimiter.
    EXPECT_EQ(file->Data, kFileData);
    EXPECT_EQ(decoder.Part("missing"), nullptr);
}

struct TFileNameCase {
    std::string Disposition;
    std::string Expected;
};

TEST(TMultipartDecoder, DecodesFileNamesAsBrowsersSendThem) {
    // Backslashes stay unless they escape a quote. A Latin-1 byte is converted to UTF-8. Decimal
    // and hex character references become UTF-8, but zero, a surrogate or a non-number is left as
    // written. The parameter name's case does not matter.
    const TFileNameCase cases[] = {
        {"name=\"File\"; filename=\"a b.txt\"", "a b.txt"},
        {"name=File; filename=plain.txt", "plain.txt"},
        {"filename=\"x;y.txt\"; name=\"File\"", "x;y.txt"},
        {"name=\"File\"; filename=\"C:\\dir\\f.txt\"", "C:\\dir\\f.txt"},  // folders kept
        {"name=\"File\"; filename=\"say \\\"hi\\\".txt\"", "say \"hi\".txt"},
        {"name=\"File\"; filename=\"\xE4\xBD\xA0.txt\"", "\xE4\xBD\xA0.txt"},  // UTF-8
        {"name=\"File\"; filename=\"caf\xE9.txt\"", "caf\xC3\xA9.txt"},        // Latin-1
        {"name=\"File\"; filename=\"&#20320;&#x597D;.txt\"", "\xE4\xBD\xA0\xE5\xA5\xBD.txt"},
        {"name=\"File\"; filename=\"&#0;&#xD800;&#abc;.txt\"", "&#0;&#xD800;&#abc;.txt"},
        {"name=\"File\"; FILENAME=\"upper.txt\"", "upper.txt"},
        {"name=\"File\"; filename=\"\"", ""},
    };
    for (const TFileNameCase& c : cases) {
        TMultipartDecoder decoder;
        // The closing delimiter has no CRLF after it, and this is accepted.
        const std::string body = Part(c.Disposition, "", "data") + "------XyZ--";
        ASSERT_EQ(decoder.Decode(kType, body), TMultipartError::None) << c.Disposition;
        ASSERT_NE(decoder.Part("File"), nullptr) << c.Disposition;
        EXPECT_EQ(decoder.Part("File")->FileName, c.Expected) << c.Disposition;
    }
}

struct TBodyCase {
    std::string ContentType;
    std::string Body;
    TMultipartError Expected;
    // Number of parts expected afterwards; every failing case expects zero.
    size_t Parts;
};

TEST(TMultipartDecoder, AcceptsWellFormedVariantsAndNamesEachFault) {
    const std::string one = Part("name=\"a\"", "", "1");
    // Accepted forms are a quoted boundary, mixed-case type and parameter names, other parameters,
    // preamble and epilogue, empty data, spaces after a delimiter, and a part without header
    // lines. A head with no blank line gives BadPartHead.
    const TBodyCase cases[] = {
        {kType, one + "------XyZ--", TMultipartError::None, 1},
        {"multipart/form-data; boundary=\"----XyZ\"", one + "------XyZ--", TMultipartError::None,
         1},
        {"Multipart/Form-Data; charset=utf-8; BOUNDARY=----XyZ", one + "------XyZ--",
         TMultipartError::None, 1},
        {kType, "preamble\r\n" + one + "------XyZ--\r\nepilogue", TMultipartError::None, 1},
        {kType, Part("name=\"a\"", "", "") + "------XyZ--", TMultipartError::None, 1},
        {kType, "------XyZ  \r\n\r\nno head\r\n------XyZ--", TMultipartError::None, 1},
        {kType, "------XyZ--", TMultipartError::None, 0},
        {"multipart/form-data", one + "------XyZ--", TMultipartError::NoBoundary, 0},
        {"multipart/form-data; boundary=", one, TMultipartError::NoBoundary, 0},
        {kType, "no delimiter at all", TMultipartError::NoFirstDelimiter, 0},
        {kType, "------XyZjunk\r\n", TMultipartError::BadDelimiterLine, 0},
        {kType, "------XyZ\r\nContent-Disposition: form-data", TMultipartError::BadPartHead, 0},
        {kType, one, TMultipartError::NoClosingDelimiter, 0},
    };
    for (const TBodyCase& c : cases) {
        TMultipartDecoder decoder;
        EXPECT_EQ(decoder.Decode(c.ContentType, c.Body), c.Expected) << c.Body;
        EXPECT_EQ(decoder.Parts().size(), c.Parts) << c.Body;
    }
}

// An upload cut anywhere before its closing delimiter is refused whole, never half saved.
TEST(TMultipartDecoder, RefusesTheBodyCutAtEveryPosition) {
    const size_t closing = kUpload.rfind("------XyZ--");
    // At closing + 10 the body ends in "------XyZ-", one dash short of the closing delimiter, so
    // every cut up to there must fail.
    for (size_t cut = 0; cut < closing + 10; ++cut) {
        TMultipartDecoder decoder;
        EXPECT_NE(decoder.Decode(kType, kUpload.substr(0, cut)), TMultipartError::None)
            << "cut at " << cut;
        EXPECT_TRUE(decoder.Parts().empty()) << "cut at " << cut;
    }
    TMultipartDecoder decoder;
    // With all 11 bytes of "------XyZ--" the body decodes, even without the CRLF and epilogue.
    EXPECT_EQ(decoder.Decode(kType, kUpload.substr(0, closing + 11)), TMultipartError::None);
}

TEST(TMultipartDecoder, ForgetsTheLastBodyOnFailure) {
    TMultipartDecoder decoder;
    ASSERT_EQ(decoder.Decode(kType, kUpload), TMultipartError::None);
    // The decoder is reused, and the failed second call drops the parts kept from the first.
    EXPECT_EQ(decoder.Decode(kType, "garbage"), TMultipartError::NoFirstDelimiter);
    EXPECT_TRUE(decoder.Parts().empty());
    EXPECT_STRNE(MultipartErrorText(TMultipartError::NoClosingDelimiter), "");
}

// However many parts or header lines a body holds, the decoder keeps no more than its limits:
// a body beyond them is refused whole.
TEST(TMultipartDecoder, RefusesBodiesBeyondItsLimitsOfPartsAndHeads) {
    const size_t most = TMultipartDecoder::cMaxParts;
    const size_t head = TMultipartDecoder::cMaxPartHeadBytes;
    const std::string file = Part("name=\"File\"; filename=\"a.txt\"", "", "file data");
    const std::string end = "------XyZ--";
    // Each limit is checked at its edge and beyond it. The last case is refused for its size even
    // though its head never ends, so the size limit applies before a missing head end is reported.
    const struct {
        const char* What;
        std::string Body;
        TMultipartError Expected;
        size_t Parts;
        const char* FileData;  // nullptr: no "File" part
    } cases[] = {
        {"the most parts", EmptyParts(most) + end, TMultipartError::None, most, nullptr},
        {"one part more", EmptyParts(most + 1) + end, TMultipartError::TooManyParts, 0, nullptr},
        {"ten times the parts", EmptyParts(10 * most) + end, TMultipartError::TooManyParts, 0,
         nullptr},
        {"the file as the last part", EmptyParts(most - 1) + file + end, TMultipartError::None,
         most, "file data"},
        {"the file one part too late", EmptyParts(most) + file + end, TMultipartError::TooManyParts,
         0, nullptr},
        {"the largest head", FilePartWithHeadOf(head) + end, TMultipartError::None, 1, "data"},
        {"a head one byte larger", FilePartWithHeadOf(head + 1) + end,
         TMultipartError::PartHeadTooLarge, 0, nullptr},
        {"a head of many lines", FilePartWithHeadOf(100 * head) + end,
         TMultipartError::PartHeadTooLarge, 0, nullptr},
        {"a large head cut short", "------XyZ\r\nX: " + std::string(head, 'h'),
         TMultipartError::PartHeadTooLarge, 0, nullptr},
    };
    for (const auto& c : cases) {
        TMultipartDecoder decoder;
        const TMultipartError error = decoder.Decode(kType, c.Body);
        EXPECT_EQ(error, c.Expected) << c.What << ": " << MultipartErrorText(error);
        EXPECT_EQ(decoder.Parts().size(), c.Parts) << c.What;
        const TMultipartPart* part = decoder.Part("File");
        // A refused body must not expose the file part, even when the file came before the limit
        // was passed.
        EXPECT_EQ(part != nullptr, c.FileData != nullptr) << c.What;
        if (part != nullptr && c.FileData != nullptr) {
            EXPECT_EQ(part->Data, c.FileData) << c.What;
        }
    }
    // The error text names the part limit as 1000.
    EXPECT_STREQ(MultipartErrorText(TMultipartError::TooManyParts),
                 "The multipart body holds more than 1000 parts");
}
