// The private folder that holds a process's library copies, under $TMPDIR (or /tmp); part of
// the library loader, not of the platform interface.
//
// A folder belongs to the process that holds an exclusive flock on it. Process numbers cannot
// tell: a process in another PID namespace that shares the temporary folder (another
// container) does not exist in this one. The lock is taken on a close-on-exec descriptor, so
// no started program keeps it, and the kernel drops it however the process ends; making a
// folder first removes every copies folder whose lock can be taken. systemd-tmpfiles leaves
// such locked folders alone too.
#pragma once

#include <string>

namespace kvsys::detail {

class TCopiesFolder {
public:
    TCopiesFolder() = default;
    TCopiesFolder(const TCopiesFolder&) = delete;
    TCopiesFolder& operator=(const TCopiesFolder&) = delete;

    // Removes abandoned copies folders, then makes and locks a new one; false with `error`
    // set when no folder could be made.
    bool Make(std::string& error);
    // Removes the folder (its copies must be gone) and gives up its lock.
    void Remove();
    // Empty while there is no folder.
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    int FLockFd = -1;
};

}  // namespace kvsys::detail
