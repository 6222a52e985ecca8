// The check of a library file before the loader maps it, fed arbitrary files: it reads
// nothing past the end, words every refusal as the loader reports it, keeps a file refused as
// incomplete refused when it is cut further, and keeps an accepted file accepted when bytes
// are added to its end.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "system/ElfCheck.h"

namespace {

std::string Judge(std::string_view file) {
    const kvsys::detail::TReadAt readAt = [file](uint64_t offset, void* into, size_t size) {
        KV_FUZZ_CHECK(offset <= file.size() && size <= file.size() - offset);
        std::memcpy(into, file.data() + offset, size);
        return true;
    };
    return kvsys::detail::ElfFileProblem(file.size(), readAt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::string problem = Judge(file);
    const bool incomplete = problem.starts_with("is incomplete: ");
    KV_FUZZ_CHECK(problem.empty() || incomplete || problem.starts_with("is not a library: "));
    if (incomplete)
        KV_FUZZ_CHECK(Judge(file.substr(0, size / 2)).starts_with("is incomplete: "));
    if (problem.empty())
        KV_FUZZ_CHECK(Judge(std::string(file) + '\0').empty());
    return 0;
}
