// The folders that uploads write into: what a client's "destdir" may name, and making folders
// so that a failed upload leaves none of them behind.
#pragma once

#include <string>
#include <vector>

constexpr size_t cMaxDestDirLevels = 32;

// A "destdir" ("/" between levels) that stays inside the document folder: relative, without
// a ".." level, a drive's colon or a NUL.
bool kvDestDirStaysInside(const std::string& folder);
// True when the first level that names a folder is apps/ or vcls/, whose libraries the server
// loads and runs (any letter case, as library names are found).
bool kvDestDirIsCodeFolder(const std::string& folder);
// Why an upload may not make or use `folder` (one trailing "/" allowed) under the document
// folder `base`; empty when it may. Refused: more than cMaxDestDirLevels levels, a level
// that is empty or starts with ".", a level that exists as anything but a folder, and any
// name, in any letter case, that the server writes or runs in its folder: settings, database
// files, the form handler's file, the debug dump and the program files.
std::string kvDestDirRefusal(const std::string& base, const std::string& folder);

// `folder` without its "." and empty levels, ending with "/"; empty when no level is left.
std::string kvPlainFolder(const std::string& folder);
// Why the configured upload folder `folder` ("/" between levels) may not serve under the
// program folder `base`; empty when it may. Everything in the upload folder is served, so it
// must be a plain subfolder: inside, not the program folder itself, not apps/ or vcls/, passing
// kvDestDirRefusal (so not dist/ nor any other name of the server's own), and holding no
// database file.
std::string kvUploadDirRefusal(const std::string& base, const std::string& folder);

// The folders one upload made. Unless the upload keeps them, they are removed again when this
// object goes (deepest first, and only while empty).
class TUploadFolders {
public:
    TUploadFolders() = default;
    ~TUploadFolders();
    TUploadFolders(const TUploadFolders&) = delete;
    TUploadFolders& operator=(const TUploadFolders&) = delete;

    // Makes the missing levels of `folder` under `base`, one at a time. False when a level
    // cannot be made, with errno saying why.
    bool Make(const std::string& base, const std::string& folder);
    // The upload succeeded: its folders stay.
    void Keep() { FMade.clear(); }

private:
    std::vector<std::string> FMade;
};
