// What the fuzz targets share: a check whose failure is a finding, and a reader that takes
// pieces off the front of an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken property aborts, so that libFuzzer (and the replay tests) count it as a crash.
#define KV_FUZZ_CHECK(condition) \
    ((condition) ? void() : kvfuzz::CheckFailed(#condition, __FILE__, __LINE__))

namespace kvfuzz {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    std::abort();
}

class TInput {
public:
    TInput(const uint8_t* data, size_t size) : FRest(reinterpret_cast<const char*>(data), size) {}

    // The next byte; 0 once the input is used up.
    uint8_t Byte() {
        if (FRest.empty())
            return 0;
        const auto byte = static_cast<uint8_t>(FRest.front());
        FRest.remove_prefix(1);
        return byte;
    }
    // The bytes up to the next line feed (which is dropped), or all that is left.
    std::string_view Line() {
        const size_t end = FRest.find('\n');
        const std::string_view line = FRest.substr(0, end);
        FRest.remove_prefix(end == std::string_view::npos ? FRest.size() : end + 1);
        return line;
    }
    std::string_view Rest() const { return FRest; }

private:
    std::string_view FRest;
};

}  // namespace kvfuzz
