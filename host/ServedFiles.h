// Which files of its folder the server sends by itself.
#pragma once

#include <string_view>

// Whether a file of the program folder may be sent (the HTTP server's MayServeDocument):
// `asked` is the name the request asked for and `name` where the opened file really is, below
// the program folder's real path `root`. The name asked for must pass the static-file rules,
// and so must the real file, for which the real place of each public folder, of the upload
// folder and of "favicon.ico" counts as public too (versions kept side by side and linked),
// unless that place is the program folder itself or holds the server's own files. The
// database and its companion files are never sent, wherever they lie.
bool kvMayServeDocument(std::string_view asked, std::string_view root, std::string_view name);
