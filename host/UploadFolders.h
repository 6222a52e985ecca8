// The folders that uploads write into: what a client's "destdir" and the configured upload
// folder may name, judged where they really are, and making folders so that a failed upload
// leaves none of them behind.
#pragma once

#include <string>
#include <vector>

constexpr size_t cMaxDestDirLevels = 32;
// The upload folder without the setting "upload_dir".
constexpr const char* cDefaultUploadDir = "upload/";

// A "destdir" ("/" between levels) that stays inside the document folder: relative, without
// a ".." level, a drive's colon or a NUL.
bool kvDestDirStaysInside(const std::string& folder);
// True when the first level that names a folder is apps/ or vcls/, whose libraries the server
// loads and runs (any letter case, as library names are found).
bool kvDestDirIsCodeFolder(const std::string& folder);

// Where `path` (absolute) really is: the links of its existing levels followed, the missing
// levels after them read as written ("." dropped, ".." going up). No trailing "/". Empty
// when that cannot be found out (a level that cannot be searched, a loop of links).
std::string kvResolvedPath(const std::string& path);

// What a folder is for.
enum class TFolderUse {
    DestDir,  // a folder that a client named, which may hold a database
    Uploads,  // the upload folder: all of it is served, so it must hold no database
};

// Why an upload may not make or use `folder` (one trailing "/" allowed) under the document
// folder `base`; empty when it may. Judged as written and where it really is (links
// followed). Refused: the program folder itself or a folder that holds it; inside the
// program folder, more than cMaxDestDirLevels levels, a level that is empty or starts with
// ".", a level that exists as anything but a folder, apps/ or vcls/, and any name, in any
// letter case, that the server writes or runs in its folder (settings, the form handler's
// file, the debug dump, the program files, dist/); anywhere, a place of the server's own
// files or folders and a database file with its companions. For TFolderUse::Uploads also a
// folder that lies outside by its spelling, and one that holds a database. A folder outside
// the program folder through a link is allowed.
std::string kvUploadFolderRefusal(const std::string& base, const std::string& folder,
                                  TFolderUse use);

// `folder` without its "." and empty levels, ending with "/"; empty when no level is left.
std::string kvPlainFolder(const std::string& folder);

// The folders one upload made. Unless the upload keeps them, they are removed again when this
// object goes (deepest first, and only while empty).
class TUploadFolders {
public:
    TUploadFolders() = default;
    ~TUploadFolders();
    TUploadFolders(const TUploadFolders&) = delete;
    TUploadFolders& operator=(const TUploadFolders&) = delete;

    // Judges `folder` under `base` (kvUploadFolderRefusal), makes the missing levels of the
    // folder where it really is, one at a time, and checks that the folder made is still the
    // one judged. False when refused (Refusal() says why) or when a level cannot be made
    // (Refusal() empty, errno says why). On success Folder() is where to write. The upload
    // folder (TFolderUse::Uploads) is judged once: later calls only check that it still leads
    // to the place judged, against the same places of the server's own.
    bool Make(const std::string& base, const std::string& folder, TFolderUse use);
    // The upload succeeded: its folders stay.
    void Keep() { FMade.clear(); }
    // After a successful Make: where to write files, ending with "/": the folder judged, held
    // open while this object lives (or its real path where the system cannot name a
    // descriptor's folder).
    const std::string& Folder() const { return FFolder; }
    // After a successful Make: the real folder, absolute and ending with "/".
    const std::string& Real() const { return FReal; }
    // After a successful Make: where the program folder really is.
    const std::string& Program() const { return FProgram; }
    const std::string& Refusal() const { return FRefusal; }

private:
    bool StillJudged(const std::string& base, const std::string& folder);
    void UseFolder(const std::string& real, int fd);
    bool MakeLevels(const std::string& folder);

    std::vector<std::string> FMade;
    std::string FFolder;
    std::string FReal;
    std::string FProgram;
    int FFolderFd = -1;
    std::string FRefusal;
};
