// Loading, counting and freeing libraries, new code for a library file replaced on disk, and
// library files that lack part of what their headers declare.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/DynLib.h"
#include "system/Files.h"

namespace fs = std::filesystem;

namespace {

using PkvVersion = int (*)();

const std::string cVersion1 = std::string(KORVO_FIXTURE_DIR) + "/versionlib_v1.dll";
const std::string cVersion2 = std::string(KORVO_FIXTURE_DIR) + "/versionlib_v2.dll";
const std::string cUnique = std::string(KORVO_FIXTURE_DIR) + "/uniquelib.dll";  // version 3

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file's write time moves a minute back, as a writer that is done sets it (rsync, cp -p):
// the file no longer counts as being written.
void SetWrittenBefore(const std::string& path) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - 60, now.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Bytes written by a writer that is done with them.
void WriteDone(const std::string& path, const std::string& bytes) {
    WriteBytes(path, bytes);
    SetWrittenBefore(path);
}

// Writes `bytes` over the file in place, a piece at a time, and cuts it to their length at the
// end, as scp -O and rsync --inplace write.
void WriteInPlace(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        const size_t piece = std::min<size_t>(4096, bytes.size() - at);
        ASSERT_EQ(::pwrite(fd, bytes.data() + at, piece, static_cast<off_t>(at)),
                  static_cast<ssize_t>(piece));
    }
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    ::close(fd);
}

// Waits until the file system's clock has moved past the file's last write, so that a change
// made now (a rename) gets a later change time than that write on any time stamp granularity.
void WaitForTheClockToPassTheLastWrite(const std::string& path) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    timespec now{};
    do {
        std::this_thread::yield();
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec < info.st_mtim.tv_sec ||
             (now.tv_sec == info.st_mtim.tv_sec && now.tv_nsec <= info.st_mtim.tv_nsec));
}

// The private copies this process holds in memory.
size_t MemoryCopies() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec).string().starts_with("/memfd:korvo:"))
            ++count;
    }
    return count;
}

// Mounts a file system of its own over `folder` in this process's mount namespace.
bool MountOver(const std::string& folder, unsigned long flags) {
    return ::mount("kv-test", folder.c_str(), "tmpfs", flags, "size=16m") == 0;
}

// Leaves this process, and the processes it starts, in a mount namespace of its own whose
// /proc is an empty folder: a memory file then cannot be named for the loader, and the copies
// go to a copies folder. False, with errno set, when that is not allowed here.
bool LeaveNoNameForMemoryFiles() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           MountOver("/proc", MS_NOSUID | MS_NODEV);
}

// Where the last loadable segment of a library of this machine ends in its file.
size_t LoadedEnd(const std::string& library) {
    Elf64_Ehdr header;
    std::memcpy(&header, library.data(), sizeof header);
    size_t end = 0;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, library.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD)
            end = std::max<size_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

// A field of `width` bytes written at `at` in the byte order `encoding`.
void Put(std::string& bytes, size_t at, uint64_t value, size_t width, unsigned char encoding) {
    for (size_t i = 0; i < width; ++i) {
        const size_t shift = encoding == ELFDATA2MSB ? width - 1 - i : i;
        bytes[at + i] = static_cast<char>((value >> (8 * shift)) & 0xff);
    }
}

struct TSegment {
    uint32_t Type;
    uint64_t Offset, Size;
};

struct TElf32 {
    using Ehdr = Elf32_Ehdr;
    using Phdr = Elf32_Phdr;
};
struct TElf64 {
    using Ehdr = Elf64_Ehdr;
    using Phdr = Elf64_Phdr;
};

// A file of `fileSize` bytes that starts with an ELF header of the class `Elf`, in the byte
// order `encoding`, whose program headers, right after it, declare `segments`; the rest is
// zeros.
template <typename Elf, typename Ehdr = typename Elf::Ehdr, typename Phdr = typename Elf::Phdr>
std::string CraftedElf(unsigned char encoding, const std::vector<TSegment>& segments,
                       size_t fileSize, size_t entrySize = sizeof(Phdr)) {
    std::string bytes(sizeof(Ehdr) + segments.size() * sizeof(Phdr), '\0');
    bytes.replace(0, SELFMAG, ELFMAG);
    bytes[EI_CLASS] = sizeof(Ehdr) == sizeof(Elf64_Ehdr) ? ELFCLASS64 : ELFCLASS32;
    bytes[EI_DATA] = static_cast<char>(encoding);
    bytes[EI_VERSION] = EV_CURRENT;
    const auto put = [&](size_t at, uint64_t value, size_t width) {
        Put(bytes, at, value, width, encoding);
    };
    put(offsetof(Ehdr, e_type), ET_DYN, sizeof(Ehdr::e_type));
    put(offsetof(Ehdr, e_version), EV_CURRENT, sizeof(Ehdr::e_version));
    put(offsetof(Ehdr, e_phoff), sizeof(Ehdr), sizeof(Ehdr::e_phoff));
    put(offsetof(Ehdr, e_ehsize), sizeof(Ehdr), sizeof(Ehdr::e_ehsize));
    put(offsetof(Ehdr, e_phentsize), entrySize, sizeof(Ehdr::e_phentsize));
    put(offsetof(Ehdr, e_phnum), segments.size(), sizeof(Ehdr::e_phnum));
    for (size_t i = 0; i < segments.size(); ++i) {
        const size_t at = sizeof(Ehdr) + i * sizeof(Phdr);
        put(at + offsetof(Phdr, p_type), segments[i].Type, sizeof(Phdr::p_type));
        put(at + offsetof(Phdr, p_offset), segments[i].Offset, sizeof(Phdr::p_offset));
        put(at + offsetof(Phdr, p_filesz), segments[i].Size, sizeof(Phdr::p_filesz));
    }
    bytes.resize(fileSize, '\0');
    return bytes;
}

int VersionOf(kvsys::ModuleHandle handle) {
    auto version = reinterpret_cast<PkvVersion>(kvsys::GetProcAddress(handle, "kvVersion"));
    return version == nullptr ? -1 : version();
}

// What a holder of a library says once it has tried to load it: its id as this process
// numbers it (-errno when it could not be started) and whether the library loaded.
struct THolderReport {
    pid_t Pid = 0;
    bool Loaded = false;
};

void WriteReport(int fd, const THolderReport& report) {
    [[maybe_unused]] const ssize_t written = ::write(fd, &report, sizeof report);
}

[[noreturn]] void HoldLibrary(const std::string& library, int reportFd) {
    WriteReport(reportFd, {::getpid(), kvsys::LoadLibrary(library) != 0});
    for (;;)
        ::pause();
}

// The holder is the first process of a new PID namespace; this one passes on its report with
// the holder's id as the test's process sees it, and ends with it.
[[noreturn]] void HoldLibraryInNewPidNamespace(const std::string& library, int reportFd) {
    int inner[2];
    if (::unshare(CLONE_NEWPID) != 0 || ::pipe(inner) != 0) {
        WriteReport(reportFd, {-errno, false});
        ::_exit(1);
    }
    const pid_t holder = ::fork();
    if (holder == 0)
        HoldLibrary(library, inner[1]);
    THolderReport report;
    if (holder > 0 && ::read(inner[0], &report, sizeof report) != sizeof report)
        report = {};
    report.Pid = holder < 0 ? -errno : holder;
    WriteReport(reportFd, report);
    if (holder > 0)
        ::waitpid(holder, nullptr, 0);
    ::_exit(0);
}

// A process that loads a library, and so holds a copies folder (it cannot name memory files
// for the loader), until it is killed: a child of the test's process, or the first process of
// a PID namespace of its own. There the numbers of the test's processes mean nothing, and its
// own number (1) is another process's here.
class THolder {
public:
    THolder(const std::string& library, bool newPidNamespace) {
        int report[2];
        if (::pipe(report) != 0)
            return;
        FChild = ::fork();
        if (FChild == 0) {
            // Copies folders are what is held here; memory copies need no one to remove them.
            if (!LeaveNoNameForMemoryFiles()) {
                WriteReport(report[1], {-errno, false});
                ::_exit(1);
            }
            if (newPidNamespace)
                HoldLibraryInNewPidNamespace(library, report[1]);
            HoldLibrary(library, report[1]);
        }
        ::close(report[1]);
        if (FChild > 0 && ::read(report[0], &FReport, sizeof FReport) != sizeof FReport)
            FReport = {};
        ::close(report[0]);
    }
    THolder(const THolder&) = delete;
    THolder& operator=(const THolder&) = delete;
    ~THolder() { End(); }

    const THolderReport& Report() const { return FReport; }
    // Kills the holder as a crash would (its copies stay), and waits until it has ended: the
    // child is the holder or waits for it.
    void End() {
        if (FChild > 0) {
            ::kill(FReport.Pid > 0 ? FReport.Pid : FChild, SIGKILL);
            ::waitpid(FChild, nullptr, 0);
        }
        FChild = -1;
        FReport.Pid = 0;
    }

private:
    pid_t FChild = -1;
    THolderReport FReport;
};

// A private folder for library files, which also serves as $TMPDIR, so that any private copy
// that the loader puts on disk can be seen and counted.
class DynLibTest : public testing::Test {
protected:
    void SetUp() override {
        std::string folder = (fs::temp_directory_path() / "kv-dynlib-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        FFolder = folder;
        fs::create_directory(FFolder / "tmp");
        const char* tmp = std::getenv("TMPDIR");
        FOldTmp = tmp == nullptr ? "" : tmp;
        ::setenv("TMPDIR", (FFolder / "tmp").c_str(), 1);
        FApp = (FFolder / "app.dll").string();
        ASSERT_TRUE(kvsys::CopyFile(cVersion1, FApp));
    }
    void TearDown() override {
        for (kvsys::ModuleHandle handle : FLoaded)
            while (kvsys::FreeLibrary(handle)) {
            }
        if (FOldTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", FOldTmp.c_str(), 1);
        fs::remove_all(FFolder);
    }
    kvsys::ModuleHandle Load(const std::string& path) {
        const kvsys::ModuleHandle handle = kvsys::LoadLibrary(path);
        if (handle != 0)
            FLoaded.push_back(handle);
        return handle;
    }
    std::set<std::string> CopiesFolders() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(FFolder / "tmp"))
            names.insert(entry.path().filename().string());
        return names;
    }
    // Files and folders that the loader left in the temporary folder.
    size_t PrivateEntries() const {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(FFolder / "tmp"))
            ++count;
        return count;
    }

    fs::path FFolder;
    std::string FApp;
    std::string FOldTmp;
    std::vector<kvsys::ModuleHandle> FLoaded;
};

TEST_F(DynLibTest, SameUnchangedFileSharesOneCountedHandle) {
    const kvsys::ModuleHandle first = Load(FApp);
    ASSERT_GT(first, 32u) << kvsys::LastLoadError();
    // Another spelling of the same path is the same file.
    const kvsys::ModuleHandle second = Load((FFolder / "." / "app.dll").string());
    EXPECT_EQ(second, first);
    EXPECT_EQ(kvsys::LoadCount(first), 2);
    EXPECT_EQ(VersionOf(first), 1);
    EXPECT_TRUE(kvsys::IsFileLoaded(FApp));
    EXPECT_EQ(MemoryCopies(), 1u);
    EXPECT_EQ(PrivateEntries(), 0u);  // nothing lies on disk

    EXPECT_TRUE(kvsys::FreeLibrary(first));
    EXPECT_EQ(kvsys::LoadCount(first), 1);
    EXPECT_TRUE(kvsys::IsFileLoaded(FApp));
    EXPECT_TRUE(kvsys::FreeLibrary(first));
    EXPECT_EQ(kvsys::LoadCount(first), 0);
    EXPECT_FALSE(kvsys::IsFileLoaded(FApp));
    EXPECT_EQ(kvsys::GetProcAddress(first, "kvVersion"), nullptr);
    EXPECT_FALSE(kvsys::FreeLibrary(first));
    EXPECT_EQ(MemoryCopies(), 0u);

    const kvsys::ModuleHandle again = Load(FApp);
    EXPECT_GT(again, first) << "handles are never reused";
    EXPECT_EQ(VersionOf(again), 1);
}

// Both ways a library file changes on disk: written over in place (same file, new content;
// the writer sets its times when it is done) and replaced by another file under its name.
enum class TReplace { InPlace, ByRename };

class DynLibReplaceTest : public DynLibTest, public testing::WithParamInterface<TReplace> {
protected:
    void ReplaceWithVersion2() {
        if (GetParam() == TReplace::InPlace) {
            fs::copy_file(cVersion2, FApp, fs::copy_options::overwrite_existing);
            SetWrittenBefore(FApp);
        } else {
            const std::string other = (FFolder / "incoming.dll").string();
            fs::copy_file(cVersion2, other);
            WaitForTheClockToPassTheLastWrite(other);
            fs::rename(other, FApp);
        }
    }
};

TEST_P(DynLibReplaceTest, NewLoadGetsTheNewCodeWhileTheOldModuleKeepsItsOwn) {
    const kvsys::ModuleHandle old = Load(FApp);
    ASSERT_GT(old, 32u) << kvsys::LastLoadError();
    auto oldVersion = reinterpret_cast<PkvVersion>(kvsys::GetProcAddress(old, "kvVersion"));
    ASSERT_NE(oldVersion, nullptr);

    ReplaceWithVersion2();
    const kvsys::ModuleHandle fresh = Load(FApp);
    ASSERT_GT(fresh, 32u) << kvsys::LastLoadError();
    EXPECT_NE(fresh, old);
    EXPECT_EQ(VersionOf(fresh), 2);
    EXPECT_EQ(VersionOf(old), 1);
    EXPECT_EQ(oldVersion(), 1);
    EXPECT_EQ(kvsys::LoadCount(old), 1);
    EXPECT_EQ(kvsys::LoadCount(fresh), 1);

    // The file is in use while either module is loaded; the unchanged file now means the new one.
    EXPECT_TRUE(kvsys::FreeLibrary(old));
    EXPECT_TRUE(kvsys::IsFileLoaded(FApp));
    EXPECT_EQ(Load(FApp), fresh);
    EXPECT_EQ(kvsys::LoadCount(fresh), 2);
    EXPECT_TRUE(kvsys::FreeLibrary(fresh));
    EXPECT_TRUE(kvsys::FreeLibrary(fresh));
    EXPECT_FALSE(kvsys::IsFileLoaded(FApp));
    EXPECT_EQ(MemoryCopies(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Replace, DynLibReplaceTest,
                         testing::Values(TReplace::InPlace, TReplace::ByRename));

TEST_F(DynLibTest, FailedLoadsGiveNoHandleAndNameTheFile) {
    const std::string missing = (FFolder / "missing.dll").string();
    const std::string text = (FFolder / "text.dll").string();
    std::ofstream(text) << "not a library";
    const std::string folder = (FFolder / "tmp").string();
    for (const std::string& path : {missing, text, folder, std::string()}) {
        EXPECT_EQ(Load(path), 0u) << path;
        const std::string error = kvsys::LastLoadError();
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(error.find("korvo-copies"), std::string::npos) << error;
        EXPECT_FALSE(kvsys::IsFileLoaded(path));
    }
    EXPECT_EQ(PrivateEntries(), 0u);
    EXPECT_EQ(kvsys::LoadCount(0), 0);
    EXPECT_FALSE(kvsys::FreeLibrary(0));
    EXPECT_EQ(kvsys::GetProcAddress(0, "kvVersion"), nullptr);
}

// A library still being written (a new build copied over the old one) holds its headers but
// not all the segments they declare: it is refused, the module loaded before goes on, and the
// file loads once it is whole.
TEST_F(DynLibTest, LibraryCutShortIsRefusedUntilItIsWhole) {
    const kvsys::ModuleHandle old = Load(FApp);
    ASSERT_GT(old, 32u) << kvsys::LastLoadError();
    const std::string whole = FileBytes(cVersion2);
    const size_t loadedEnd = LoadedEnd(whole);
    ASSERT_LT(loadedEnd, whole.size());
    for (const size_t cut : {size_t{4096}, whole.size() / 40, loadedEnd - 1}) {
        WriteDone(FApp, whole.substr(0, cut));
        EXPECT_EQ(Load(FApp), 0u) << cut;
        const std::string error = kvsys::LastLoadError();
        EXPECT_EQ(error.rfind(FApp + " is incomplete: it holds " + std::to_string(cut), 0), 0u)
            << error;
        EXPECT_EQ(error.find("korvo-copies"), std::string::npos) << error;
        EXPECT_EQ(VersionOf(old), 1) << cut;
        EXPECT_EQ(kvsys::LoadCount(old), 1) << cut;
        EXPECT_EQ(MemoryCopies(), 1u) << cut;  // the old module's copy only
    }
    // What the loader needs ends with the last loadable segment.
    WriteDone(FApp, whole.substr(0, loadedEnd));
    const kvsys::ModuleHandle fresh = Load(FApp);
    ASSERT_GT(fresh, 32u) << kvsys::LastLoadError();
    EXPECT_EQ(VersionOf(fresh), 2);
    EXPECT_EQ(VersionOf(old), 1);
    WriteDone(FApp, whole);
    EXPECT_EQ(VersionOf(Load(FApp)), 2);
}

// A new build written over the old one in place holds, while the writer is at work, the start
// of one build and the rest of the other, which looks like a whole library: it is not loaded
// until its writer is done, however the writer ends, and the loaded module goes on meanwhile.
TEST_F(DynLibTest, LibraryBeingWrittenIsNotLoadedUntilItsWriterIsDone) {
    const kvsys::ModuleHandle old = Load(FApp);
    ASSERT_GT(old, 32u) << kvsys::LastLoadError();

    WriteInPlace(FApp, FileBytes(cVersion2));
    EXPECT_EQ(Load(FApp), 0u);
    const std::string error = kvsys::LastLoadError();
    EXPECT_EQ(error.rfind(FApp + " is being written: its last write was ", 0), 0u) << error;
    EXPECT_EQ(kvsys::LibraryFileProblem(FApp), error);
    EXPECT_TRUE(kvsys::IsBeingWritten(FApp));
    EXPECT_EQ(VersionOf(old), 1);
    EXPECT_EQ(MemoryCopies(), 1u);

    // A writer that just stops: the file loads once its last write lies far enough back.
    kvsys::ModuleHandle fresh = 0;
    for (int attempt = 0; attempt < 400 && fresh == 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fresh = Load(FApp);
    }
    ASSERT_GT(fresh, 32u) << kvsys::LastLoadError();
    EXPECT_EQ(VersionOf(fresh), 2);
    EXPECT_FALSE(kvsys::IsBeingWritten(FApp));

    // A writer that sets the file's times when it is done (rsync, scp -p, cp -p).
    WriteInPlace(FApp, FileBytes(cVersion1));
    EXPECT_EQ(Load(FApp), 0u);
    SetWrittenBefore(FApp);
    EXPECT_EQ(VersionOf(Load(FApp)), 1) << kvsys::LastLoadError();

    // A build copied in under another name and renamed into place.
    const std::string incoming = (FFolder / "incoming.dll").string();
    WriteBytes(incoming, FileBytes(cVersion2));
    WaitForTheClockToPassTheLastWrite(incoming);
    fs::rename(incoming, FApp);
    EXPECT_EQ(VersionOf(Load(FApp)), 2) << kvsys::LastLoadError();
    EXPECT_EQ(VersionOf(old), 1);
}

// Copies are memory files: nothing lies on disk. A module that the dynamic loader keeps after
// its last free keeps the name it was loaded under, which the loader would hand back for any
// later library loaded under that name.
TEST_F(DynLibTest, CopiesLiveInMemoryAndAModuleThatStaysKeepsItsName) {
    const std::string unique = (FFolder / "unique.dll").string();
    ASSERT_TRUE(kvsys::CopyFile(cUnique, unique));
    const kvsys::ModuleHandle stays = Load(unique);
    ASSERT_GT(stays, 32u) << kvsys::LastLoadError();
    EXPECT_EQ(VersionOf(stays), 3);
    EXPECT_EQ(PrivateEntries(), 0u);
    EXPECT_EQ(MemoryCopies(), 1u);
    EXPECT_TRUE(kvsys::FreeLibrary(stays));
    EXPECT_FALSE(kvsys::IsFileLoaded(unique));
    EXPECT_EQ(MemoryCopies(), 1u);  // still mapped, under its name

    for (const std::string& library : {cVersion1, cVersion2, cVersion1}) {
        ASSERT_TRUE(kvsys::CopyFile(library, FApp));
        const kvsys::ModuleHandle next = kvsys::LoadLibrary(FApp);
        ASSERT_GT(next, 32u) << kvsys::LastLoadError();
        EXPECT_EQ(VersionOf(next), library == cVersion1 ? 1 : 2);
        EXPECT_TRUE(kvsys::FreeLibrary(next));
    }
    EXPECT_EQ(PrivateEntries(), 0u);
}

// Where copies go when code may not run from where they would be made. Each case runs in a
// child with a mount namespace of its own, with small file systems over $TMPDIR and /var/tmp
// (mounted noexec or not) and, where memory files cannot serve, an empty /proc.
TEST_F(DynLibTest, CopiesGoWhereCodeMayRunFromThem) {
    struct Case {
        const char* Name;
        bool MemoryFiles;
        bool TmpNoexec, VarTmpNoexec;
        const char* Where;  // "memory", "tmp", "var/tmp", or "" when nothing loads
    };
    const Case cases[] = {
        {"temporary folder noexec", true, true, true, "memory"},
        {"no memory files", false, false, false, "tmp"},
        {"no memory files, temporary folder noexec", false, true, false, "var/tmp"},
        {"nowhere", false, true, true, ""},
    };
    const std::string tmp = (FFolder / "tmp").string();
    for (const Case& c : cases) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            std::ostringstream out;
            const bool arranged =
                ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                MountOver(tmp, c.TmpNoexec ? MS_NOEXEC : 0) &&
                MountOver("/var/tmp", c.VarTmpNoexec ? MS_NOEXEC : 0) &&
                (c.MemoryFiles || MountOver("/proc", 0));
            if (!arranged) {
                out << "unarranged " << errno;
            } else {
                const kvsys::ModuleHandle handle = kvsys::LoadLibrary(FApp);
                const auto entries = [](const std::string& folder) {
                    size_t count = 0;
                    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(folder))
                        ++count;
                    return count;
                };
                out << VersionOf(handle) << ' ' << entries(tmp) << ' ' << entries("/var/tmp");
                kvsys::FreeLibrary(handle);
                out << ' ' << entries(tmp) + entries("/var/tmp") << ' ' << kvsys::LastLoadError();
            }
            const std::string text = out.str();
            [[maybe_unused]] const ssize_t written = ::write(report[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(report[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        ::close(report[0]);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        if (text == "unarranged " + std::to_string(EPERM))
            GTEST_SKIP() << "mounting needs privileges";
        std::istringstream in(text);
        int version = 0;
        size_t inTmp = 0, inVarTmp = 0, afterFree = 0;
        in >> version >> inTmp >> inVarTmp >> afterFree;
        std::string error;
        std::getline(in >> std::ws, error);
        const std::string where = std::string(c.Where);
        EXPECT_EQ(version, where.empty() ? -1 : 1) << c.Name << ": " << text;
        // A loaded copy in a folder: the folder and the copy.
        EXPECT_EQ(inTmp, where == "tmp" ? 2u : 0u) << c.Name << ": " << text;
        EXPECT_EQ(inVarTmp, where == "var/tmp" ? 2u : 0u) << c.Name << ": " << text;
        EXPECT_EQ(afterFree, 0u) << c.Name << ": " << text;
        if (where.empty()) {
            EXPECT_EQ(error.rfind(FApp + ": no place for a copy of it lets code run: ", 0), 0u)
                << error;
            EXPECT_NE(error.find(tmp + " is mounted noexec; /var/tmp is mounted noexec"),
                      std::string::npos)
                << error;
        }
    }
}

// Headers of either class and byte order, and garbage, are judged without trusting their
// numbers; a file whose headers hold together goes on to the loader, which names its own
// reason for a class or byte order that this machine does not run.
TEST_F(DynLibTest, HeadersAreJudgedInTheirOwnClassAndByteOrder) {
    constexpr uint64_t cFar = UINT64_MAX - 0xfff;  // wraps when 0x2000 is added
    struct Case {
        const char* Name;
        std::string Bytes;
        std::string Error;  // how the reason starts after the file's name; empty: the loader's
    };
    std::string unknownClass = CraftedElf<TElf64>(ELFDATA2LSB, {{PT_LOAD, 0, 64}}, 4096);
    unknownClass[EI_CLASS] = 7;
    const Case cases[] = {
        {"empty", "", "is incomplete: it holds 0 bytes"},
        {"three bytes of the magic",
         "\x7f"
         "EL",
         "is incomplete: it holds 3 bytes"},
        {"text", "not a library", "is not a library"},
        {"unknown class", unknownClass, "is not a library: unknown ELF class 7"},
        {"64-bit header cut", CraftedElf<TElf64>(ELFDATA2LSB, {}, 40),
         "is incomplete: it holds 40 bytes"},
        {"64-bit program headers cut",
         CraftedElf<TElf64>(ELFDATA2LSB, {{PT_LOAD, 0, 64}, {PT_DYNAMIC, 64, 16}}, 100),
         "is incomplete: it holds 100 bytes, and its program headers"},
        {"64-bit program headers of an odd size",
         CraftedElf<TElf64>(ELFDATA2LSB, {{PT_LOAD, 0, 64}}, 4096, 50), "is not a library"},
        {"64-bit segment past the end",
         CraftedElf<TElf64>(ELFDATA2LSB, {{PT_LOAD, 4096, 4096}}, 4096),
         "is incomplete: it holds 4096 bytes, and its segment 0"},
        {"64-bit dynamic section past the end",
         CraftedElf<TElf64>(ELFDATA2LSB, {{PT_LOAD, 0, 4096}, {PT_DYNAMIC, 4000, 200}}, 4096),
         "is incomplete: it holds 4096 bytes, and its segment 1"},
        {"64-bit segment whose end wraps",
         CraftedElf<TElf64>(ELFDATA2LSB, {{PT_LOAD, cFar, 0x2000}}, 4096), "is incomplete"},
        {"64-bit big-endian segment past the end",
         CraftedElf<TElf64>(ELFDATA2MSB, {{PT_LOAD, 0, 64}, {PT_LOAD, 4096, 8}}, 4096),
         "is incomplete: it holds 4096 bytes, and its segment 1"},
        {"64-bit big-endian whole", CraftedElf<TElf64>(ELFDATA2MSB, {{PT_LOAD, 0, 4096}}, 4096),
         ""},
        {"32-bit segment past the end",
         CraftedElf<TElf32>(ELFDATA2LSB, {{PT_LOAD, 0, 64}, {PT_LOAD, 0xfff0, 0x20}}, 4096),
         "is incomplete: it holds 4096 bytes, and its segment 1"},
        {"32-bit whole",
         CraftedElf<TElf32>(ELFDATA2LSB, {{PT_LOAD, 0, 4096}, {PT_NOTE, 52, 32}}, 4096), ""},
    };
    for (const Case& c : cases) {
        WriteDone(FApp, c.Bytes);
        EXPECT_EQ(Load(FApp), 0u) << c.Name;
        const std::string error = kvsys::LastLoadError();
        if (c.Error.empty()) {
            EXPECT_EQ(error.find(" is incomplete"), std::string::npos) << c.Name << ": " << error;
            EXPECT_EQ(error.find(" is not a library"), std::string::npos)
                << c.Name << ": " << error;
            EXPECT_NE(error.find(FApp), std::string::npos) << c.Name << ": " << error;
        } else {
            EXPECT_EQ(error.rfind(FApp + " " + c.Error, 0), 0u) << c.Name << ": " << error;
        }
        EXPECT_EQ(PrivateEntries(), 0u) << c.Name;
        EXPECT_EQ(MemoryCopies(), 0u) << c.Name;
    }
}

// A server of an older build that was killed leaves its copies in a folder named after its
// process; the next process to make a copies folder removes them, and nothing of a live
// process or of anyone else.
TEST_F(DynLibTest, CopiesOfEndedProcessesAreRemoved) {
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const fs::path tmp = FFolder / "tmp";
    const std::string endedName = "korvo-modules-" + std::to_string(ended) + "-a1b2c3";
    const std::vector<std::string> kept = {"korvo-modules-1-a1b2c3", "korvo-modules-x-1",
                                           "korvo-modules-" + std::to_string(ended),
                                           "other-" + std::to_string(ended) + "-a1b2c3"};
    for (const std::string& name : kept) {
        fs::create_directory(tmp / name);
        std::ofstream(tmp / name / "lib.dll") << "copy";
    }
    fs::create_directory(tmp / endedName);
    std::ofstream(tmp / endedName / "lib.dll") << "copy";
    std::ofstream(tmp / endedName / "other.dll") << "copy";

    ASSERT_GT(Load(FApp), 32u) << kvsys::LastLoadError();
    EXPECT_FALSE(fs::exists(tmp / endedName));
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(tmp / name / "lib.dll")) << name;
}

// Copies folders belong to the processes that hold them, whatever their numbers: a process in
// another PID namespace that shares the temporary folder does not exist here, and a process
// here may bear the number that one there had.
TEST_F(DynLibTest, CopiesFoldersAreRemovedOnceTheirHoldersEnded) {
    struct THolderCase {
        const char* Name;
        bool NewPidNamespace;
        bool Ends;
    };
    const THolderCase cases[] = {
        {"live, here", false, false},
        {"ended, here", false, true},
        {"live, in another PID namespace", true, false},
        {"ended, in another PID namespace", true, true},
    };
    std::vector<std::unique_ptr<THolder>> holders;
    std::vector<std::string> folders;
    for (const THolderCase& holderCase : cases) {
        const std::set<std::string> before = CopiesFolders();
        holders.push_back(std::make_unique<THolder>(FApp, holderCase.NewPidNamespace));
        const THolderReport& report = holders.back()->Report();
        if (report.Pid == -EPERM)
            GTEST_SKIP() << "making a namespace needs privileges";
        ASSERT_GT(report.Pid, 0) << holderCase.Name;
        ASSERT_TRUE(report.Loaded) << holderCase.Name;
        std::vector<std::string> made;
        std::ranges::set_difference(CopiesFolders(), before, std::back_inserter(made));
        ASSERT_EQ(made.size(), 1u) << holderCase.Name;
        folders.push_back(made.front());
    }
    for (size_t i = 0; i < holders.size(); ++i)
        if (cases[i].Ends)
            holders[i]->End();

    // Making a copies folder cleans up, here and in another PID namespace.
    ASSERT_GT(Load(FApp), 32u) << kvsys::LastLoadError();
    THolder cleaner(FApp, true);
    ASSERT_TRUE(cleaner.Report().Loaded);
    for (size_t i = 0; i < holders.size(); ++i)
        EXPECT_EQ(fs::exists(FFolder / "tmp" / folders[i]), !cases[i].Ends) << cases[i].Name;
}

TEST_F(DynLibTest, MissingExportIsNull) {
    const kvsys::ModuleHandle handle = Load(FApp);
    ASSERT_GT(handle, 32u) << kvsys::LastLoadError();
    EXPECT_EQ(kvsys::GetProcAddress(handle, "kvLoad"), nullptr);
    EXPECT_EQ(kvsys::GetProcAddress(handle, nullptr), nullptr);
}

}  // namespace
