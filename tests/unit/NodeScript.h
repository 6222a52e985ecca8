// Runs page code in Node, for tests that check what a browser makes of the script the server
// writes: that it parses, and what it evaluates to.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace nodescript {

inline bool Available() {
    return std::system("node --version > /dev/null 2>&1") == 0;
}

// Runs the program; what it wrote to its standard output, or nothing when it did not run to
// its end (a syntax error, an exception).
inline std::optional<std::string> Run(const std::string& program) {
    static int serial = 0;
    const std::string file =
        (std::filesystem::temp_directory_path() /
         ("korvo_node_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + ".js"))
            .string();
    std::ofstream(file, std::ios::binary) << program;
    std::string output;
    FILE* pipe = ::popen(("node " + file).c_str(), "r");
    if (pipe == nullptr) {
        std::remove(file.c_str());
        return std::nullopt;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    std::remove(file.c_str());
    if (status != 0)
        return std::nullopt;
    return output;
}

}  // namespace nodescript
