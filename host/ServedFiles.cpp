#include "ServedFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "OwnPlaces.h"
#include "requests/kvPathRules.h"
#include "system/Files.h"

namespace {

// Where the place `name` of the program folder really is, links followed; false when it does
// not exist or cannot be found out.
bool RealPlace(const std::string& program, std::string_view name, std::string& real) {
    const std::string path = program + (program == "/" ? "" : "/") + std::string(name);
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool found = kvsys::DescriptorPath(fd, real);
    ::close(fd);
    if (!found)
        real = kvsys::RealPath(path);
    return !real.empty();
}

// Whether the file `file` (absolute, links resolved) lies in the real place of a public folder
// or is the real "favicon.ico", a place that may be served.
bool InPublicPlace(std::string_view asked, const std::string& program, const std::string& file) {
    for (const TPublicPlace& place : kvPublicPlaces(asked)) {
        std::string real;
        if (!RealPlace(program, place.Name, real))
            continue;
        const bool inside = place.File ? real == file : kvsys::IsBelowFolder(real, file);
        if (inside && kvIsClearOfOwnPlaces(real, program, TPlaceUse::Served))
            return true;
    }
    return false;
}

}  // namespace

bool kvMayServeDocument(std::string_view asked, std::string_view root, std::string_view name) {
    if (!kvMayServeName(asked))
        return false;
    const std::string program = root.empty() ? "/" : std::string(root);
    const std::string file = (root.empty() ? "/" : program + "/") + std::string(name);
    if (asked != name && !kvMayServeName(name) && !InPublicPlace(asked, program, file))
        return false;
    return !kvIsDatabaseFile(file, program);
}
