// Uploaded files: the names that multipart uploads get, and how uploads are served back.
#pragma once

#include <string>
#include <string_view>

// A free name in `folder` for a multipart upload: the local time as "YYYYMMDD_hhmmsszzz_", a
// random number of three digits and `ext`; when taken, "___" and the first free number from 1
// to 9999 go before `ext`. Empty when all of those are taken.
std::string kvNewUploadName(const std::string& folder, const std::string& ext);

// Notes where the upload folder under `docDir` lies, for kvServedFileHeader. Called when the
// server starts and whenever an upload may have made the folder.
void kvLocateUploadFolder(const std::string& docDir);

// Extra header lines for a file that the server serves from its document folder (`file` is
// its canonical path). Uploads may hold pages and scripts that would run in the server's
// origin: every file under the upload folder, and every file that carries a multipart
// upload's name (wherever "destdir" put it), is answered as sandboxed content.
std::string_view kvServedFileHeader(const std::string& file);
