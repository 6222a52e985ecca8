#include "kvHelpers.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <optional>

namespace {

bool HasWildcards(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

// The file a name stands for; a name with wildcards stands for its first match.
std::optional<std::string> FindFile(const std::string& name) {
    if (!HasWildcards(name))
        return name;
    glob_t found{};
    std::optional<std::string> first;
    if (::glob(name.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        first = found.gl_pathv[0];
    ::globfree(&found);
    return first;
}

// Creation time where the file system records one, else the last-write time.
std::optional<std::time_t> FileTimeOf(const std::string& path, int kind) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return std::nullopt;
    if (kind == 0 && (info.stx_mask & STATX_BTIME) != 0)
        return info.stx_btime.tv_sec;
    if (kind == 0 || kind == 1)
        return info.stx_mtime.tv_sec;
    return info.stx_atime.tv_sec;
}

// Local time in the two-second grain of DOS file times, so that two files written within one
// step compare equal, as the hot-update choice expects.
kvsys::TDateTime ToDosGrainLocal(std::time_t t) {
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr)
        return 0;
    return kvsys::EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min, local.tm_sec & ~1);
}

}  // namespace

std::string kvColorToHtml(TColor color) {
    const uint32_t rgb = static_cast<uint32_t>(ColorToRGB(color));
    char text[8];
    std::snprintf(text, sizeof text, "#%.2X%.2X%.2X", rgb & 0xFF, (rgb >> 8) & 0xFF,
                  (rgb >> 16) & 0xFF);
    return text;
}

std::string kvGetNamePrefix(TComponent* c) {
    const TComponent* owner = c->Owner();
    if (owner == nullptr || LowerCase(owner->ClassName()) == "tform1")
        return {};
    return owner->Name + "__";
}

std::string kvGetFullName(TComponent* c) {
    return LowerCase(kvGetNamePrefix(c) + c->Name);
}

kvsys::TDateTime kvGetFileTime(const std::string& fileName, int kind) {
    const std::optional<std::string> path = FindFile(fileName);
    if (!path)
        return 0;
    const std::optional<std::time_t> time = FileTimeOf(*path, kind);
    return time ? ToDosGrainLocal(*time) : 0;
}

TShiftState kvOsToShift(int code) {
    switch (code) {
        case 1:
            return ssAlt;
        case 2:
            return ssCtrl;
        case 3:
            return ssLeft;
        case 4:
            return ssRight;
        default:
            return ssShift;
    }
}

TCustomForm* kvGetFormByHandle(int h) {
    // Handles are unique, so the screen's index finds the same form as a search from the last.
    return h < 0 ? nullptr : Screen->FindFormByHandle(h);
}
