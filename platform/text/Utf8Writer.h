// Appends UTF-16 code units to a UTF-8 string: surrogate pairs join into one code point, a lone
// surrogate becomes U+FFFD. Call Finish() after the last unit, or a final high surrogate is lost.
#pragma once

#include <string>
#include <string_view>

namespace kvtext {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate).
inline void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
    } else if (cp < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)),
                              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[] = {
            static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 4);
    }
}

class Utf8Writer {
public:
    explicit Utf8Writer(std::string& out) : FOut(out) {}

    void AppendUnit(char16_t unit) {
        if (FPendingHigh != 0) {
            if (IsLowSurrogate(unit)) {
                AppendUtf8(FOut, 0x10000 + ((FPendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                FPendingHigh = 0;
                return;
            }
            FlushPending();
        }
        if (unit < 0x80) {
            FOut.push_back(static_cast<char>(unit));
        } else if (IsHighSurrogate(unit)) {
            FPendingHigh = unit;
        } else if (IsLowSurrogate(unit)) {
            AppendUtf8(FOut, kReplacementChar);
        } else {
            AppendUtf8(FOut, unit);
        }
    }

    // A run of ASCII text, appended in one piece.
    void AppendAscii(std::string_view ascii) {
        if (ascii.empty())
            return;  // must not end a pending surrogate pair
        FlushPending();
        FOut.append(ascii);
    }

    void Finish() { FlushPending(); }

private:
    static bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
    static bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

    void FlushPending() {
        if (FPendingHigh == 0)
            return;
        AppendUtf8(FOut, kReplacementChar);
        FPendingHigh = 0;
    }

    std::string& FOut;
    char16_t FPendingHigh = 0;
};

}  // namespace kvtext
