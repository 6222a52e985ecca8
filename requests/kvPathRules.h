// Rules on request texts that the dispatcher applies before it answers: the extension of a
// path, the refusal of files that may not be served, and the long message keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text from the last "." to the end, unless a "\" or ":" follows that "."; else empty.
// A "/" does not end the search: js.old/app has the extension ".old/app".
std::string kvExtractExt(std::string_view path);
// The path with its extension replaced by `ext`, or with `ext` appended when it has none.
std::string kvChangeExt(const std::string& path, const std::string& ext);
// ASCII lower case; other bytes unchanged.
std::string kvLowerAscii(std::string s);
// True when `path` names an existing file under the program folder that may not be served:
// its name, "." and empty levels aside, lies outside the public folders, is not "favicon.ico"
// and has no served extension. A path that leaves the folder is not looked up; one whose file
// cannot be looked up (a folder that may not be searched, say) counts as naming a file.
bool kvCheckStaticPath(const std::string& path);
// True when the static-file rules let a file of the program folder be sent by its name below
// that folder ("." and empty levels dropped): a name in a public folder (the upload folder's
// included, while it takes uploads), "favicon.ico", or a name with a served extension.
bool kvMayServeName(std::string_view name);
// A place of the program folder whose files are served by their place: a public folder (its
// name without the final "/") or the file "favicon.ico".
struct TPublicPlace {
    std::string_view Name;
    bool File = false;
};
// Every public place, the public folder that `name` lies in first.
std::vector<TPublicPlace> kvPublicPlaces(std::string_view name);
// True when `path` has a ".." segment (segments end at "/"): below a folder it may name a
// file outside that folder.
bool kvLeavesFolder(const std::string& path);
// True when the request text, as it stands or unescaped once more as the dispatcher reads it,
// is a path, not a message, with a ".." segment: like the platform's document lookup, any such
// path counts as leaving the program folder. Nothing is looked up for it, so that whether its
// file exists does not show in the answer. `unescaped` is kvUnescape(text).
bool kvLeavesProgramFolder(const std::string& text, const std::string& unescaped);
bool kvLeavesProgramFolder(const std::string& text);
// Replaces the first occurrence of each long key ("mode":, "cid":, ...) by its short key, but
// only when the text holds "mode": at all.
void kvShortenKeys(std::string& text);
// An existing regular file; a name holding a NUL byte names no file.
bool kvFileExists(const std::string& fileName);
