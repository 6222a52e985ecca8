// Uploads: a multipart "File" part from a page, or a raw "application/binary" body.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "HttpEvents.h"
#include "OwnPlaces.h"
#include "UploadFolders.h"
#include "UploadedFiles.h"
#include "engine/kvLog.h"
#include "engine/kvPropBag.h"
#include "engine/kvVars.h"
#include "forms/Forms.h"
#include "http/HttpServer.h"
#include "http/MultipartDecoder.h"
#include "http/UrlEncoded.h"
#include "kvHttpConnection.h"
#include "system/FileSave.h"
#include "system/Files.h"
#include "text/HtmlText.h"

namespace {

// Characters that a client's file name may not hold: a folder separator, a drive's colon, or
// a NUL that would cut the name short on its way to the file system.
constexpr std::string_view cNotInNames("/\\:\0", 4);

const char* const cUploadLinks =
    "<A HREF=\"/formupload.html\">More file upload</A><BR>"
    "<A HREF=\"/demo.html\">Back to demo menu</A><BR>"
    "</BODY></HTML>";

std::string UploadSavedPage(const std::string& name) {
    return "<HTML><HEAD><TITLE>ICS WebServer Form Demo</TITLE></HEAD>\r\n"
           "<BODY><H2>Your file has been saved1:</H2>\r\n<P>Filename = &quot;" +
           TextToHtmlText(name) + "&quot;</P>" + cUploadLinks;
}

std::string UploadErrorPage(const std::string& name, const std::string& failure) {
    return "<HTML><HEAD><TITLE>ICS WebServer Upload Demo Error</TITLE></HEAD>\r\n"
           "<BODY><H2>ERROR:</H2>\r\n<P>Filename = &quot;" +
           TextToHtmlText(name) + "&quot;</P><P>" + TextToHtmlText(failure) + "</P>" + cUploadLinks;
}

// Saves `data` as `name` in the real folder `folder`; `shown` names the file in a failure text,
// which goes to the client. Throws on failure; nothing half-written is left behind.
void SaveFile(const std::string& folder, const std::string& name, const std::string& shown,
              std::string_view data) {
    if (!kvsys::SaveFileWhole(folder + name, data, false))
        throw std::runtime_error("cannot save " + shown + ": " + std::strerror(errno));
}

// Saves the body as the file `path`: a body waiting in a file on the same file system is
// linked into place, any other written anew. False on failure, with errno saying why.
bool SaveBody(TPostedBody& body, const std::string& path, bool replace) {
    if (body.InFile() && kvsys::NameUnnamedFile(body.File(), path, replace))
        return true;
    return kvsys::SaveFileWhole(path, body.Bytes(), replace);
}

// Makes `folder` under `base` once it has passed the rules for `use`. Throws when refused or
// when a level cannot be made.
void MakeFolder(TUploadFolders& made, const std::string& base, const std::string& folder,
                TFolderUse use) {
    if (made.Make(base, folder, use))
        return;
    if (!made.Refusal().empty()) {
        const char* const what = use == TFolderUse::DestDir ? "destdir " : "upload folder ";
        throw std::runtime_error(what + folder + " refused: " + made.Refusal());
    }
    throw std::runtime_error("cannot create " + folder + ": " + std::strerror(errno));
}

// Without a folder that passed the checks at start-up the server takes no uploads.
bool UploadsAreOff(TKVHttpConnection& client) {
    if (!gsUploadDir.empty())
        return false;
    AddMsg(" -> Upload refused: no upload folder passed the checks at start-up");
    client.Answer403();
    return true;
}

// The first request-header line whose name starts with `name` (case counts): its value.
bool HeaderValue(const TKVHttpConnection& client, std::string_view name, std::string& value) {
    for (const std::string& line : client.FRequestHeader) {
        if (line.compare(0, name.size(), name) != 0)
            continue;
        const size_t colon = line.find(':');
        std::string v = colon == std::string::npos ? line : line.substr(colon + 1);
        const size_t b = v.find_first_not_of(" \t");
        const size_t e = v.find_last_not_of(" \t");
        value = b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
        return true;
    }
    return false;
}

// The extension of the client's file name, with its dot; empty when it has none or when it
// would name anything but a plain extension.
std::string SourceExtension(const std::string& source) {
    const size_t dot = source.rfind('.');
    if (dot == std::string::npos)
        return "";
    const std::string ext = source.substr(dot);
    return ext.find_first_of(cNotInNames) == std::string::npos ? ext : "";
}

TCustomForm* FindFormByClientId(const TKVHttpConnection& client) {
    std::string text;
    int id = 0;
    if (HeaderValue(client, "clientid", text)) {
        try {
            size_t used = 0;
            id = std::stoi(text, &used);
            if (used != text.size())
                id = -1;
        } catch (...) {
            id = -1;
        }
    }
    return id > 0 ? Screen->FindFormByHandle(id) : nullptr;
}

// "." and ".." name the folder itself or the one above it, never a file in it.
bool IsFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(cNotInNames) == std::string::npos;
}

void BinaryUpload(TKVHttpConnection& client, const std::string& name) {
    THttpGetFlag flags = hgAcceptData;
    if (!IsFileName(name)) {
        client.Answer403();
        return;
    }
    if (UploadsAreOff(client))
        return;
    TUploadFolders made;
    if (!made.Make(kvDocumentFolder(client), gsUploadDir, TFolderUse::Uploads)) {
        if (made.Refusal().empty()) {
            kvAnswerWriteFailure(client, "cannot create " + gsUploadDir, errno);
            return;
        }
        AddMsg(" -> Upload refused: upload folder " + gsUploadDir + " " + made.Refusal());
        client.Answer403();
        return;
    }
    if (!SaveBody(client.FPostedBody, made.Folder() + name, true)) {
        kvAnswerWriteFailure(client, "cannot save " + gsUploadDir + name, errno);
        return;
    }
    made.Keep();
    client.AnswerString(flags, "", "", "", UploadSavedPage(name));
}

void MultipartUpload(TKVHttpConnection& client, const std::string& pathName) {
    THttpGetFlag flags = hgAcceptData;
    if (!pathName.empty()) {
        client.Answer403();
        return;
    }
    std::string destdir;
    if (HeaderValue(client, "destdir", destdir) && !destdir.empty()) {
        for (char& c : destdir) {
            if (c == '\\')
                c = '/';
        }
        if (!kvDestDirStaysInside(destdir) || kvDestDirIsCodeFolder(destdir)) {
            client.Answer403();
            return;
        }
        if (destdir.back() != '/')
            destdir += '/';
    }
    if (UploadsAreOff(client))
        return;
    std::string fileName, sourceName, savedName, failure;
    try {
        TMultipartDecoder decoder;
        const TMultipartError error =
            decoder.Decode(client.FRequestContentType, client.FPostedBody.Bytes());
        if (error != TMultipartError::None)
            throw std::runtime_error(MultipartErrorText(error));
        const TMultipartPart* part = decoder.Part("File");
        if (part == nullptr) {
            AddMsg(" -> Missing file");
        } else {
            sourceName = part->FileName.substr(part->FileName.find_last_of("/\\:") + 1);
            if (sourceName.empty()) {
                AddMsg(" -> Missing file name");
            } else if (part->Data.empty()) {
                AddMsg(" -> Empty file");
                sourceName.clear();
            } else {
                fileName = sourceName;
                const std::string folder = destdir.empty() ? gsUploadDir : destdir;
                TUploadFolders made;
                MakeFolder(made, kvDocumentFolder(client), folder,
                           destdir.empty() ? TFolderUse::Uploads : TFolderUse::DestDir);
                savedName = kvNewUploadName(made.Folder(), SourceExtension(sourceName));
                // The upload folder holds no database (it is refused when it does); a client's
                // folder may, but the names made here are never one of its files.
                if (!savedName.empty() && !destdir.empty() &&
                    kvIsDatabaseFile(made.Real() + savedName, made.Program()))
                    throw std::runtime_error(folder + savedName + " is the database");
                if (!savedName.empty()) {
                    fileName = savedName;
                    SaveFile(made.Folder(), savedName, folder + savedName, part->Data);
                }
                made.Keep();
            }
        }
    } catch (const std::exception& e) {
        failure = std::string("Exception: ") + e.what();
    }
    if (!failure.empty()) {
        client.AnswerString(flags, "", "", "", UploadErrorPage(fileName, failure));
        return;
    }
    TCustomForm* form = FindFormByClientId(client);
    if (form == nullptr) {
        // The page waits for an answer before it posts the upload's end.
        client.AnswerString(flags, "", "", "", "{\"m\":\"ok\"}");
        return;
    }
    kvSetProp(form, "__upload", savedName);
    kvSetProp(form, "__uploadsource", savedName.empty() ? "" : sourceName);
    client.AnswerString(flags, "", "", "", "{\"m\":\"update\",\"o\":\"this.alert('uploaded!');\"}");
}

}  // namespace

std::string kvDocumentFolder(const TKVHttpConnection& client) {
    std::string folder = client.Server() != nullptr ? client.Server()->DocDir : gsMainDir;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

void ProcessPostedData_FileUpload(TKVHttpConnection& client) {
    const std::string pathName = client.FPath.size() > 9 ? UrlDecode(client.FPath.substr(9)) : "";
    if (client.FRequestContentType.find("multipart/form-data") != std::string::npos) {
        MultipartUpload(client, pathName);
        return;
    }
    std::string type = client.FRequestContentType;
    for (char& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type == "application/binary") {
        BinaryUpload(client, pathName);
        return;
    }
    client.Answer403();
}
