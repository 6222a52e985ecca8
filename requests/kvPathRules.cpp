/*
 * Decides which request paths the dispatcher may serve as static files, and shortens message keys.
 * Only three kinds of name may be served: one under the fixed public folders or the configured
 * upload folder, "favicon.ico", or one with a served extension. kvCheckStaticPath first rejects
 * paths with a ".." segment. It then reports an existing file whose plain name these rules refuse.
 * kvLeavesProgramFolder flags ".." in a text or its unescaped form, unless the unescaped text
 * parses as JSON. kvShortenKeys maps long message keys to one-letter ones.
 */
#include "kvPathRules.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "engine/kvEscape.h"
#include "engine/kvVars.h"
#include "json/JsonValue.h"
#include "system/FileCheck.h"
#include "system/Files.h"

namespace {

// Each prefix ends with "/", so "dist/" does not match "distx/a"; the comparison is
// case-sensitive.
constexpr std::array<std::string_view, 6> cPublicFolders = {"dl/",          "download/", "dist/",
                                                            "ZXing_files/", "image/",    "media/"};
// Compared after ASCII lower-casing, so ".HTML" counts as ".html".
constexpr std::array<std::string_view, 5> cServedExtensions = {".txt", ".zip", ".rar", ".html",
                                                               ".htm"};
// Each long key carries its quotes and colon, so only a quoted key followed directly by ":"
// matches.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> cLongKeyMap = {{
    {"\"mode\":", "\"m\":"},
    {"\"cid\":", "\"i\":"},
    {"\"component\":", "\"c\":"},
    {"\"method\":", "\"t\":"},
    {"\"value\":", "\"v\":"},
    {"\"class\":", "\"s\":"},
}};

bool kvIsPublicPath(std::string_view path) {
    for (std::string_view prefix : cPublicFolders)
        if (path.starts_with(prefix))
            return true;
    // The upload folder is configured; gsUploadDir already ends with "/".
    return !gsUploadDir.empty() && path.starts_with(gsUploadDir);
}

bool kvHasServedExtension(std::string_view path) {
    // The extension runs from the last ".", so "a.tar.zip" gives ".zip" while "dist.txt/x" gives
    // ".txt/x", which matches none.
    const std::string ext = kvLowerAscii(kvExtractExt(path));
    return std::find(cServedExtensions.begin(), cServedExtensions.end(), ext) !=
           cServedExtensions.end();
}

}  // namespace

std::string kvExtractExt(std::string_view path) {
    // One pass from the end: every request text is asked, most of them messages.
    for (size_t at = path.size(); at-- > 0;) {
        const char c = path[at];
        if (c == '.')
            return std::string(path.substr(at));
        // A backslash or colon before any dot ends the search: "a.b\c" has no extension.
        if (c == '\\' || c == ':')
            break;
    }
    return {};
}

std::string kvChangeExt(const std::string& path, const std::string& ext) {
    // Example: "app.kv?x=1" loses ".kv?x=1" and gets ".kv"; "app" becomes "app.kv".
    return path.substr(0, path.size() - kvExtractExt(path).size()) + ext;
}

std::string kvLowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool kvFileExists(const std::string& fileName) {
    // A name holding NUL answers false before any lookup.
    return fileName.find('\0') == std::string::npos && kvsys::FileExists(fileName);
}

bool kvCheckStaticPath(const std::string& path) {
    // Checked first, so nothing on disk is touched for such a path.
    if (kvLeavesFolder(path))
        return false;
    // The rules see the plain form of the path; a name they allow is never reported.
    if (kvsys::IsPlainPath(path) ? kvMayServeName(path) : kvMayServeName(kvsys::PlainPath(path)))
        return false;
    // Whatever the file is and wherever a link leads, a name that the rules refuse is refused:
    // so one look at whether it names a file tells.
    switch (kvsys::CheckFile(gsMainDir + path)) {
        case kvsys::TFileCheck::Missing:
        case kvsys::TFileCheck::NotAFile:
            return false;
        case kvsys::TFileCheck::File:
        // Unknown is treated like a file, so an entry that cannot be examined is still refused.
        case kvsys::TFileCheck::Unknown:
            break;
    }
    return true;
}

bool kvMayServeName(std::string_view name) {
    return kvIsPublicPath(name) || name == "favicon.ico" || kvHasServedExtension(name);
}

std::vector<TPublicPlace> kvPublicPlaces(std::string_view name) {
    std::vector<TPublicPlace> places;
    // Folder places drop the trailing "/". A matching folder is inserted at the front, so when
    // several match, the last one matched comes first.
    const auto add = [&](std::string_view prefix, bool file) {
        const TPublicPlace place{file ? prefix : prefix.substr(0, prefix.size() - 1), file};
        if (!file && name.starts_with(prefix))
            places.insert(places.begin(), place);
        else
            places.push_back(place);
    };
    for (std::string_view prefix : cPublicFolders)
        add(prefix, false);
    // The upload folder is a place only while it is configured.
    if (!gsUploadDir.empty())
        add(gsUploadDir, false);
    add("favicon.ico", true);
    return places;
}

bool kvLeavesFolder(const std::string& path) {
    // Nearly every path and message has no ".." at all: one search answers for those.
    if (path.find("..") == std::string::npos)
        return false;
    size_t start = 0;
    // start <= size lets a trailing "/" leave one empty last segment to check. Example: "a/../b"
    // is true, while "a..b" and "...." are false.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool kvLeavesProgramFolder(const std::string& text, const std::string& unescaped) {
    // Both forms are checked, since "%2e%2e" shows ".." only once unescaped.
    if (!kvLeavesFolder(text) && !kvLeavesFolder(unescaped))
        return false;
    // A message may carry ".." in its values (typed text); the dispatcher reads it as JSON.
    return !kvjson::Value::parse(unescaped, kvjson::Rule::Lenient).has_value();
}

bool kvLeavesProgramFolder(const std::string& text) {
    // Without an escape, decoding makes no ".." that the text lacks.
    if (text.find('%') == std::string::npos && text.find("..") == std::string::npos)
        return false;
    return kvLeavesProgramFolder(text, kvUnescape(text));
}

void kvShortenKeys(std::string& text) {
    // The "mode": test gates every replacement: a text with "cid": but no "mode": keeps all its
    // long keys.
    if (text.find(cLongKeyMap[0].first) == std::string::npos)
        return;
    for (const auto& [longKey, shortKey] : cLongKeyMap) {
        // Only the first occurrence is shortened; a second "value": later in the text stays long.
        const size_t at = text.find(longKey);
        if (at != std::string::npos)
            text.replace(at, longKey.size(), shortKey);
    }
}
