// Where a walk over a text writes what it makes: StringSink appends to a string, LengthSink
// only counts, BufferSink writes into memory that was measured for it. One walk thus measures a
// large text first and then writes it in place, so that it is never moved while it grows.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kvtext {

class StringSink {
public:
    explicit StringSink(std::string& out) : FOut(out) {}
    void Append(std::string_view text) { FOut.append(text); }
    void Append(char c) { FOut.push_back(c); }

private:
    std::string& FOut;
};

class LengthSink {
public:
    void Append(std::string_view text) { FLength += text.size(); }
    void Append(char) { ++FLength; }
    size_t Length() const { return FLength; }

private:
    size_t FLength = 0;
};

// Writes at `at`, which must have room for all that a LengthSink counted for the same walk.
class BufferSink {
public:
    explicit BufferSink(char* at) : FAt(at) {}
    void Append(std::string_view text) {
        std::memcpy(FAt, text.data(), text.size());
        FAt += text.size();
    }
    void Append(char c) { *FAt++ = c; }
    char* End() const { return FAt; }

private:
    char* FAt;
};

}  // namespace kvtext
