#include "UploadedFiles.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "OwnPlaces.h"
#include "UploadFolders.h"
#include "engine/kvVars.h"
#include "system/Files.h"

namespace {

constexpr std::string_view cSandboxHeader =
    "Content-Security-Policy: sandbox\r\nX-Content-Type-Options: nosniff\r\n";
constexpr size_t cStemLength = 22;  // "YYYYMMDD_hhmmsszzz_NNN"
constexpr size_t cMaxNumberDigits = 4;

// Where uploaded files lie, canonical and with a trailing "/": the upload folder, also while it
// takes no uploads, and the folders that the settings name for uploads.
std::vector<std::string> gsUploadFolderPaths;

bool DigitsAt(std::string_view text, size_t from, size_t count) {
    if (text.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// A name that kvNewUploadName makes: the stem, then maybe "___" and a number, then nothing or
// an extension.
bool IsUploadName(std::string_view name) {
    if (name.size() < cStemLength || !DigitsAt(name, 0, 8) || name[8] != '_' ||
        !DigitsAt(name, 9, 9) || name[18] != '_' || !DigitsAt(name, 19, 3))
        return false;
    name.remove_prefix(cStemLength);
    if (name.starts_with("___")) {
        size_t digits = 0;
        while (digits < cMaxNumberDigits && DigitsAt(name, 3 + digits, 1))
            ++digits;
        if (digits == 0)
            return false;
        name.remove_prefix(3 + digits);
    }
    return name.empty() || name[0] == '.';
}

// The folder names that uploads go to or went to: the one in force, the configured one and the
// default, the latter two also when the checks refused them (uploads are off, but files that
// lie there from before are uploads still).
std::vector<std::string> UploadFolderNames() {
    std::vector<std::string> names = {gsUploadDir, cDefaultUploadDir};
    const kvjson::Value* configured = gjoConfig.isObject() ? gjoConfig.find("upload_dir") : nullptr;
    if (configured != nullptr && configured->isString()) {
        std::string name = configured->str();
        std::replace(name.begin(), name.end(), '\\', '/');
        names.push_back(name);
    }
    return names;
}

}  // namespace

std::string kvNewUploadName(const std::string& folder, const std::string& ext) {
    static std::mt19937 random(std::random_device{}());
    char number[8];
    std::snprintf(number, sizeof number, "%.3d", static_cast<int>(random() % 1000));
    const std::string stem =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmsszzz_")).toStdString() +
        number;
    if (!kvsys::FileExists(folder + stem + ext))
        return stem + ext;
    for (int n = 1; n <= 9999; ++n) {
        const std::string name = stem + "___" + std::to_string(n) + ext;
        if (!kvsys::FileExists(folder + name))
            return name;
    }
    return "";
}

void kvLocateUploadFolder(const std::string& docDir) {
    gsUploadFolderPaths.clear();
    const std::string program = kvResolvedPath(docDir);
    for (const std::string& folder : UploadFolderNames()) {
        const std::string real = kvResolvedPath(docDir + "/" + folder);
        if (!program.empty() && !real.empty() &&
            kvIsClearOfOwnPlaces(real, program, TPlaceUse::Uploads))
            gsUploadFolderPaths.push_back(real + '/');
    }
}

std::string_view kvServedFileHeader(const std::string& file) {
    for (const std::string& folder : gsUploadFolderPaths)
        if (file.starts_with(folder))
            return cSandboxHeader;
    const size_t slash = file.rfind('/');
    const std::string_view name =
        std::string_view(file).substr(slash == std::string::npos ? 0 : slash + 1);
    return IsUploadName(name) ? cSandboxHeader : std::string_view();
}
