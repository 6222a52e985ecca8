// The private copies of library files that the dynamic loader maps (part of the library
// loader, not of the platform interface).
//
// A copy is an anonymous memory file, loaded through its /proc/self/fd name: nothing of it
// lies on disk, and nothing of it outlives the process, however the process ends. Where code
// may not run from such a file (vm.memfd_noexec refuses executable memory files, /proc is not
// mounted, a security policy refuses the mapping), the copy is a file in the process's copies
// folder (CopiesFolder.h), removed with its module and at exit.
//
// The dynamic loader knows a module by the name it was loaded under before it looks at any
// file. A module that dlclose leaves mapped (one with unique symbols, say) keeps that name for
// good, so its memory file stays open: the descriptor's number, and with it the name, is
// never given to another copy. Not thread-safe.
#pragma once

#include <sys/stat.h>

#include <set>
#include <string>

#include "CopiesFolder.h"

namespace kvsys::detail {

struct TLibraryCopy {
    std::string Path;  // the name that the dynamic loader is given
    int Fd = -1;       // the copy, open for reading while it exists
    bool InFolder = false;
};

enum class TCopyResult {
    Made,
    SourceChanged,  // the library changed while it was copied: a writer is at work on it
    Failed,
};

class TLibraryCopies {
public:
    // Copies the library open as `sourceFd`, whose status `source` was taken before, into a
    // new copy named after `name`. Failed sets `error`, naming each place tried and why.
    TCopyResult Make(int sourceFd, const struct stat& source, const std::string& name,
                     TLibraryCopy& copy, std::string& error);
    // Removes a copy whose module was closed, or never loaded.
    void Remove(TLibraryCopy& copy);
    // At exit the modules stay mapped (code may still run from them while the process ends);
    // only the files of folder copies and their folder go.
    void RemoveFilesAtExit();

private:
    bool OpenInFolder(const std::string& name, TLibraryCopy& copy, std::string& error);

    TCopiesFolder FFolder;  // none while no copy lives in a folder
    std::set<std::string> FFolderFiles;
    unsigned FNextCopy = 1;
};

}  // namespace kvsys::detail
