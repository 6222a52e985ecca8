// What a path names, told apart from a check that could not be made.
#pragma once

#include <string>

namespace kvsys {

enum class TFileCheck {
    File,      // an existing regular file
    NotAFile,  // something else exists there (a folder, a device)
    Missing,   // nothing: no such entry, a file on the way, or a name no entry can have
    Unknown,   // the check failed otherwise (a folder that may not be searched, a link loop,
               // no memory): a file may well be there
};

// Follows links as opening the path would. A path longer than the system takes in one call
// is followed a piece at a time, so that its length never hides the file it names. With
// `realPath`, a File also gets the absolute path where it really is (every link and "." or
// empty level resolved); a file whose real path cannot be told is Unknown.
TFileCheck CheckFile(const std::string& path, std::string* realPath = nullptr);

}  // namespace kvsys
