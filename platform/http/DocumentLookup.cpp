#include "http/DocumentLookup.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "http/UrlEncoded.h"
#include "system/Files.h"

namespace fs = std::filesystem;

namespace {

bool HasDotDotSegment(std::string_view path) {
    while (!path.empty()) {
        const size_t slash = path.find('/');
        if (path.substr(0, slash) == "..") {
            return true;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return false;
}

bool IsInside(const std::string& root, const std::string& path) {
    return path == root || kvsys::IsBelowFolder(root, path);
}

// The canonical form of `path` when it exists inside `root`; empty otherwise, with
// `outside` telling whether it exists but lies outside.
std::string CanonicalInside(const std::string& root, const fs::path& path, bool& outside) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) {
        return {};
    }
    outside = !IsInside(root, canonical.native());
    return outside ? std::string() : canonical.native();
}

}  // namespace

std::string DocumentName(std::string_view rawPath) {
    std::string name = kvhttp::PercentDecode(rawPath, false);
    if (!name.empty() && name.front() == '/') {
        name.erase(0, 1);
    }
    return name;
}

bool PathLeavesRoot(std::string_view rawPath) {
    const std::string decoded = kvhttp::PercentDecode(rawPath, false);
    return decoded.find('\0') != std::string::npos || HasDotDotSegment(decoded);
}

TDocumentLookup LookUpDocument(const std::string& docDir, std::string_view rawPath,
                               const std::string& defaultDoc) {
    if (PathLeavesRoot(rawPath)) {
        return {TDocumentLookup::Forbidden, {}};
    }
    std::error_code ec;
    const std::string root = fs::canonical(docDir, ec).native();
    if (ec) {
        return {};
    }
    bool outside = false;
    std::string file = CanonicalInside(root, root + "/" + DocumentName(rawPath), outside);
    if (!file.empty() && fs::is_directory(file, ec)) {
        file = CanonicalInside(root, fs::path(file) / defaultDoc, outside);
    }
    if (outside) {
        return {TDocumentLookup::Forbidden, {}};
    }
    if (file.empty() || !fs::is_regular_file(file, ec)) {
        return {};
    }
    const size_t nameAt = root == "/" ? 1 : root.size() + 1;
    return {TDocumentLookup::Found, std::move(file), nameAt};
}
