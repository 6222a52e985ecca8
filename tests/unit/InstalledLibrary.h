// Library files as an installer leaves them once it is done: a library copied just now counts
// as still being written for two seconds, and is not loaded meanwhile.
#pragma once

#include <filesystem>

// Copies the library `from` over `to` with the write time of `from` (its build's, earlier than
// the copy's change time): the file counts as written whole at once, as after cp -p.
inline void InstallLibraryFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(to, std::filesystem::last_write_time(from));
}
