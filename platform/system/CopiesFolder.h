// The private folder that holds a process's library copies where they cannot live in memory
// (LibraryCopies.h); part of the library loader, not of the platform interface. It is made in
// the first of $TMPDIR (or /tmp) and /var/tmp whose file system lets code run from its files:
// the loader maps the copies as code, which a folder mounted noexec refuses.
//
// A folder belongs to the process that holds an exclusive flock on it. Process numbers cannot
// tell: a process in another PID namespace that shares the temporary folder (another
// container) does not exist in this one. The lock is taken on a close-on-exec descriptor, so
// no started program keeps it, and the kernel drops it however the process ends; a process
// that loads its first library removes every copies folder whose lock can be taken.
// systemd-tmpfiles leaves such locked folders alone too.
#pragma once

#include <string>

namespace kvsys::detail {

class TCopiesFolder {
public:
    TCopiesFolder() = default;
    TCopiesFolder(const TCopiesFolder&) = delete;
    TCopiesFolder& operator=(const TCopiesFolder&) = delete;

    // Makes and locks a new folder; false with `error` set when none could be made: each place
    // tried and why it failed ("/tmp is mounted noexec; /var/tmp: Permission denied").
    bool Make(std::string& error);
    // Removes the folder (its copies must be gone) and gives up its lock.
    void Remove();
    // Empty while there is no folder.
    const std::string& Path() const { return FPath; }

private:
    bool MakeIn(const std::string& base, std::string& error);

    std::string FPath;
    int FLockFd = -1;
};

// Removes every copies folder of the places above whose maker is gone (killed processes, and
// older builds that left their copies behind when they were stopped).
void RemoveAbandonedCopiesFolders();

}  // namespace kvsys::detail
