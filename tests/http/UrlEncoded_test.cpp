/*
 * Tests three text helpers, each against a table of inputs and expected outputs, reporting the
 * input on any failure. UrlDecode turns "+" into a space and "%XX" into a byte, then keeps the
 * bytes as UTF-8 when they are valid UTF-8. Otherwise it re-encodes every byte as a Latin-1
 * character. ExtractURLEncodedValue finds a field by its whole name, ignoring case, and decodes
 * its value the same way. TextToHtmlText escapes markup characters and passes every other byte
 * through.
 */
#include "http/UrlEncoded.h"

#include <gtest/gtest.h>

#include <string>

#include "text/HtmlText.h"

struct TDecodeCase {
    std::string Input;
    std::string Expected;
};

TEST(UrlDecode, DecodesBytesAndReadsThemAsUtf8OrLatin1) {
    // A worked case: "caf%E9" gives the bytes c a f 0xE9. 0xE9 alone is not valid UTF-8, so it is
    // read as Latin-1 and becomes C3 A9. In "%C3%A9%FF" the pair C3 A9 is valid but FF is not, so
    // all three bytes are converted: C3 becomes C3 83, A9 becomes C2 A9 and FF becomes C3 BF. A
    // "%" without two hex digits stays as text, and scanning goes on after it. "%00" yields a NUL
    // byte, hence the two-argument string constructor.
    const TDecodeCase cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a+b", "a b"},
        {"a%20b%2Bc", "a b+c"},
        {"%7B%22m%22%7D", "{\"m\"}"},
        {"%e4%bd%a0%E5%A5%BD", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // UTF-8 stays UTF-8
        {"caf%E9", "caf\xC3\xA9"},                           // not UTF-8: Latin-1
        {"%C3%A9%FF", "\xC3\x83\xC2\xA9\xC3\xBF"},           // one bad byte: all Latin-1
        {"100%", "100%"},                                    // "%" without digits stays
        {"%4", "%4"},
        {"%zz%41", "%zzA"},
        {"%00x", std::string("\0x", 2)},
        {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},  // raw bytes are judged the same way
    };
    for (const TDecodeCase& c : cases) {
        EXPECT_EQ(UrlDecode(c.Input), c.Expected) << "input: " << c.Input;
    }
}

struct TFieldCase {
    std::string Body;
    std::string Name;
    std::string Expected;
};

TEST(ExtractURLEncodedValue, FindsTheFirstFieldIgnoringCase) {
    // The name must match as a whole, so "FirstName2" is passed over. With duplicates the first
    // wins, and "%3D" inside a value is decoded only after the split, so it does not separate. A
    // missing field, or one with no "=", gives "". Empty pairs from "&&" or a trailing "&" are
    // skipped.
    const TFieldCase cases[] = {
        {"FirstName=Ann&LastName=Lee", "FirstName", "Ann"},
        {"FirstName=Ann&LastName=Lee", "LastName", "Lee"},
        {"firstname=Ann", "FirstName", "Ann"},
        {"FIRSTNAME=Ann", "firstName", "Ann"},
        {"FirstName=Mary+Jane&x=1", "FirstName", "Mary Jane"},
        {"FirstName=%3Cb%3E", "FirstName", "<b>"},
        {"FirstName=a%3Db&FirstName=second", "FirstName", "a=b"},
        {"FirstName2=x&FirstName=y", "FirstName", "y"},
        {"LastName=Lee", "FirstName", ""},
        {"", "FirstName", ""},
        {"FirstName", "FirstName", ""},
        {"FirstName=", "FirstName", ""},
        {"a=1&&FirstName=z&", "FirstName", "z"},
        {"FirstName=J%F6rg", "FirstName", "J\xC3\xB6rg"},
    };
    for (const TFieldCase& c : cases) {
        EXPECT_EQ(ExtractURLEncodedValue(c.Body, c.Name), c.Expected)
            << "body: " << c.Body << " name: " << c.Name;
    }
}

TEST(TextToHtmlText, EscapesMarkupAndKeepsOtherBytes) {
    // Only <, >, " and & are escaped. An existing "&amp;" is escaped again, so entities are not
    // recognised. The apostrophe and multibyte UTF-8 bytes are left as they are.
    const TDecodeCase cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
        {"a & b &amp;", "a &amp; b &amp;amp;"},
        {"it's", "it's"},
        {"\xE4\xBD\xA0<\xC3\xA9>", "\xE4\xBD\xA0&lt;\xC3\xA9&gt;"},
    };
    for (const TDecodeCase& c : cases) {
        EXPECT_EQ(TextToHtmlText(c.Input), c.Expected) << "input: " << c.Input;
    }
}
