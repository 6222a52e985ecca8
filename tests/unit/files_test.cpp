// File operations, with the lock on loaded libraries that hot update relies on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "system/DynLib.h"
#include "system/FileCheck.h"
#include "system/Files.h"

namespace fs = std::filesystem;

namespace {

// Fixture libraries come from the build-supplied KORVO_FIXTURE_DIR; the hot-copy test tells them
// apart by their kvVersion export, which gives 1 for this one and 2 for cVersion2.
const std::string cVersion1 = std::string(KORVO_FIXTURE_DIR) + "/versionlib_v1.dll";
const std::string cVersion2 = std::string(KORVO_FIXTURE_DIR) + "/versionlib_v2.dll";

// Reads the whole file as bytes through its stream buffer, so zero bytes inside it survive; a file
// that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Returns the nanosecond modification time so tests can compare seconds and nanoseconds
// separately; because the struct starts zeroed, a failed stat gives a zero time.
timespec WriteTimeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mtim;
}

// utimensat takes the access time first and the modification time second, so UTIME_OMIT in the
// first slot changes only the write time; as a POSIX side effect, the change time moves to now.
// The ASSERT returns only from this helper.
void SetWriteTime(const fs::path& path, timespec time) {
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each test gets a fresh private folder, so EntryCount sees only the entries that the test made.
class FilesTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the template lives in a
        // writable std::string and is passed through data().
        std::string folder = (fs::temp_directory_path() / "kv-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        FFolder = folder;
    }
    // remove_all deletes the folder and everything left in it, even after a failed test.
    void TearDown() override { fs::remove_all(FFolder); }
    // Creates or truncates the file in binary mode; the temporary ofstream is closed and flushed
    // at the end of the statement, before the path is returned.
    std::string Write(const std::string& name, const std::string& content) {
        const fs::path path = FFolder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    // Counts direct entries only; tests use it to show that no temporary or partial file was left
    // beside their own.
    size_t EntryCount() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(FFolder), {}));
    }

    fs::path FFolder;
};

// While the library is loaded, both deleting it and copying over it must fail and leave its bytes
// unchanged; reading and copying it out still work. After FreeLibrary, both write operations
// succeed.
TEST_F(FilesTest, LoadedLibraryCannotBeDeletedOrOverwrittenUntilFreed) {
    const std::string app = (FFolder / "app.dll").string();
    ASSERT_TRUE(kvsys::CopyFile(cVersion1, app));
    const kvsys::ModuleHandle handle = kvsys::LoadLibrary(app);
    ASSERT_GT(handle, 32u) << kvsys::LastLoadError();
    const std::string content = ReadAll(app);

    EXPECT_FALSE(kvsys::DeleteFile(app));
    // The lock must also hold when the path spells the file with a "." component.
    EXPECT_FALSE(kvsys::DeleteFile((FFolder / "." / "app.dll").string()));
    EXPECT_FALSE(kvsys::CopyFile(cVersion2, app));
    EXPECT_EQ(ReadAll(app), content);
    // Reading it is fine: a loaded copy may be copied elsewhere.
    EXPECT_TRUE(kvsys::CopyFile(app, (FFolder / "app__1.dll").string()));
    // The two entries are app.dll and app__1.dll, so the refused copy over app.dll left nothing of
    // its own.
    EXPECT_EQ(EntryCount(), 2u) << "no temporary file is left behind";

    ASSERT_TRUE(kvsys::FreeLibrary(handle));
    EXPECT_TRUE(kvsys::CopyFile(cVersion2, app));
    EXPECT_TRUE(kvsys::DeleteFile(app));
    EXPECT_FALSE(kvsys::FileExists(app));
}

// A newer copy while pages still use the base library: the copy serves new pages from its own
// file and stays; once the base library is free the copy goes over it, keeping its time.
TEST_F(FilesTest, HotCopyServesNewPagesUntilTheBaseLibraryIsFree) {
    using PkvVersion = int (*)();
    // Looks up kvVersion in a loaded module and calls it, which tells which fixture a handle was
    // loaded from.
    const auto versionOf = [](kvsys::ModuleHandle handle) {
        return reinterpret_cast<PkvVersion>(kvsys::GetProcAddress(handle, "kvVersion"))();
    };
    const std::string base = (FFolder / "app.dll").string();
    const std::string copy = (FFolder / "app__1.dll").string();
    ASSERT_TRUE(kvsys::CopyFile(cVersion1, base));
    const kvsys::ModuleHandle oldPage = kvsys::LoadLibrary(base);
    ASSERT_GT(oldPage, 32u) << kvsys::LastLoadError();
    ASSERT_TRUE(kvsys::CopyFile(cVersion2, copy));

    // oldPage keeps the base loaded, so the base cannot be deleted.
    EXPECT_FALSE(kvsys::DeleteFile(base));
    // New pages load the copy under its own name, so both versions run side by side: 2 from the
    // copy and 1 from the base.
    const kvsys::ModuleHandle newPage = kvsys::LoadLibrary(copy);
    ASSERT_GT(newPage, 32u) << kvsys::LastLoadError();
    EXPECT_EQ(versionOf(newPage), 2);
    EXPECT_EQ(versionOf(oldPage), 1);
    // Once loaded, the copy is locked too.
    EXPECT_FALSE(kvsys::DeleteFile(copy));

    // Freeing the last user of the base unlocks it; only then can it be deleted and replaced by
    // the copy, and the check that follows shows that the write time carries over.
    ASSERT_TRUE(kvsys::FreeLibrary(oldPage));
    ASSERT_TRUE(kvsys::DeleteFile(base));
    ASSERT_TRUE(kvsys::CopyFile(copy, base));
    EXPECT_EQ(kvsys::FileLastWriteTime(base), kvsys::FileLastWriteTime(copy));
    // Although it has the same bytes as the copy, the reloaded base gets its own handle, and each
    // handle has a load count of one, so the two are separate modules.
    const kvsys::ModuleHandle laterPage = kvsys::LoadLibrary(base);
    ASSERT_GT(laterPage, 32u) << kvsys::LastLoadError();
    EXPECT_NE(laterPage, newPage);
    EXPECT_EQ(versionOf(laterPage), 2);
    EXPECT_EQ(kvsys::LoadCount(newPage), 1);
    EXPECT_EQ(kvsys::LoadCount(laterPage), 1);
    // The copy stays locked while newPage uses it; after newPage is freed the copy can be deleted,
    // while the base stays locked by laterPage.
    EXPECT_FALSE(kvsys::DeleteFile(copy));

    ASSERT_TRUE(kvsys::FreeLibrary(newPage));
    EXPECT_TRUE(kvsys::DeleteFile(copy));
    EXPECT_FALSE(kvsys::DeleteFile(base));
    ASSERT_TRUE(kvsys::FreeLibrary(laterPage));
}

// A missing path and a folder both make DeleteFile fail, and the folder is left in place.
TEST_F(FilesTest, DeleteFileFailsForWhatIsNotAFile) {
    EXPECT_FALSE(kvsys::DeleteFile((FFolder / "missing").string()));
    fs::create_directory(FFolder / "folder");
    EXPECT_FALSE(kvsys::DeleteFile((FFolder / "folder").string()));
    EXPECT_TRUE(kvsys::DirectoryExists((FFolder / "folder").string()));
}

// The source starts with a zero byte and holds 200003 bytes in all, so a copy that stops at the
// zero byte or keeps any of the destination's old text would fail the content check.
TEST_F(FilesTest, CopyKeepsContentPermissionsAndExactWriteTime) {
    const std::string from = Write("from.bin", std::string("a\0b", 3) + std::string(200000, 'x'));
    ::chmod(from.c_str(), 0640);
    // The nonzero nanosecond part shows that the copy keeps the full-precision write time, not
    // only whole seconds.
    const timespec written{1600000000, 123456789};
    SetWriteTime(from, written);
    const std::string to = Write("to.bin", "older and longer content that must go");

    ASSERT_TRUE(kvsys::CopyFile(from, to));
    EXPECT_EQ(ReadAll(to), ReadAll(from));
    const timespec copied = WriteTimeOf(to);
    EXPECT_EQ(copied.tv_sec, written.tv_sec);
    EXPECT_EQ(copied.tv_nsec, written.tv_nsec);
    EXPECT_EQ(fs::status(to).permissions(), fs::perms(0640));
    EXPECT_EQ(kvsys::FileLastWriteTime(to), kvsys::FileLastWriteTime(from));
    // Two entries means the copy left no temporary file behind.
    EXPECT_EQ(EntryCount(), 2u);

    // Onto itself: nothing is lost.
    ASSERT_TRUE(kvsys::CopyFile(to, to));
    // After a copy onto itself, the content still equals the source's.
    EXPECT_EQ(ReadAll(to), ReadAll(from));
}

// A copy keeps its source's write time and gets a later change time, the marks of a file that
// its writer is done with: a source that may still be being written, whose copy could hold
// part of a build, is not copied, and the destination keeps its whole old build.
TEST_F(FilesTest, SourceStillBeingWrittenIsNotCopied) {
    // A freshly written file has its write time equal to its change time, so it counts as still
    // being written; setting the write time of to also moves its change time to now, so the two
    // differ.
    const std::string from = Write("from.dll", "a new build, still arriving");
    const std::string to = Write("to.dll", "the whole old build");
    SetWriteTime(to, {1600000000, 0});
    EXPECT_TRUE(kvsys::IsBeingWritten(from));
    EXPECT_FALSE(kvsys::IsBeingWritten(to));
    // errno is cleared first so that the EAGAIN checked afterwards can only have come from
    // CopyFile.
    errno = 0;
    EXPECT_FALSE(kvsys::CopyFile(from, to));
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(ReadAll(to), "the whole old build");
    EXPECT_EQ(EntryCount(), 2u);

    // Setting the write time moves the change time past it, which is what marks the source as
    // finished.
    SetWriteTime(from, {1600000100, 0});  // the writer is done and sets the file's time
    EXPECT_FALSE(kvsys::IsBeingWritten(from));
    ASSERT_TRUE(kvsys::CopyFile(from, to));
    EXPECT_EQ(ReadAll(to), "a new build, still arriving");
    // A destination made by CopyFile is itself ready to be copied, and a missing file is never
    // reported as being written.
    EXPECT_FALSE(kvsys::IsBeingWritten(to));
    EXPECT_FALSE(kvsys::IsBeingWritten((FFolder / "missing").string()));
}

// Neither a missing source nor a folder as source may touch the destination, and a destination in
// a folder that does not exist also fails; the final count of two (to.bin and folder) shows that
// no stray file was left.
TEST_F(FilesTest, FailedCopyLeavesTheDestinationAsItWas) {
    const std::string to = Write("to.bin", "kept");
    fs::create_directory(FFolder / "folder");
    for (const std::string& from :
         {(FFolder / "missing").string(), (FFolder / "folder").string()}) {
        EXPECT_FALSE(kvsys::CopyFile(from, to)) << from;
        EXPECT_EQ(ReadAll(to), "kept");
    }
    EXPECT_FALSE(kvsys::CopyFile(to, (FFolder / "no-folder" / "to.bin").string()));
    EXPECT_EQ(EntryCount(), 2u);
}

// A missing file gives 0. The expected value is built by FromTimeT from the same seconds and 250,
// which matches the 250000000 nanoseconds to the millisecond.
TEST_F(FilesTest, LastWriteTimeIsLocalToTheMillisecond) {
    EXPECT_EQ(kvsys::FileLastWriteTime((FFolder / "missing").string()), 0);
    const std::string file = Write("f", "");
    SetWriteTime(file, {1684318830, 250000000});
    EXPECT_DOUBLE_EQ(kvsys::FileLastWriteTime(file), kvsys::FromTimeT(1684318830, 250));
}

// The exact name wins when it exists. Otherwise the first case-insensitive match in byte order is
// returned, so "Exact.dll" finds "EXACT.dll", because upper-case ASCII sorts before lower-case.
TEST_F(FilesTest, FindFileTriesTheExactNameThenIgnoresCaseOfTheLastComponent) {
    fs::create_directory(FFolder / "Apps");
    Write("Apps/Demo.DLL", "1");
    Write("Apps/exact.dll", "2");
    Write("Apps/EXACT.dll", "3");
    fs::create_directory(FFolder / "Apps" / "folder.dll");
    const std::string apps = (FFolder / "Apps").string() + "/";
    // An empty expected result means nothing was found: the folder name folder.dll, a mismatch in
    // an earlier component and a shorter name all miss.
    const std::pair<std::string, std::string> cases[] = {
        {apps + "Demo.DLL", apps + "Demo.DLL"},
        {apps + "demo.dll", apps + "Demo.DLL"},
        {apps + "EXACT.dll", apps + "EXACT.dll"},
        {apps + "Exact.dll", apps + "EXACT.dll"},  // the first in byte order
        {apps + "missing.dll", ""},
        {apps + "Folder.dll", ""},                       // folders are not files
        {(FFolder / "apps" / "demo.dll").string(), ""},  // only the last component
        {apps + "demo.dl", ""},
    };
    for (const auto& [asked, found] : cases)
        EXPECT_EQ(kvsys::FindFileIgnoringCase(asked), found) << asked;
}

// A relative name is searched for in the current folder and comes back relative. GetCurrentDir is
// compared with the canonical form because canonical resolves any symlink in the temporary path. A
// failed SetCurrentDir leaves the current folder unchanged.
TEST_F(FilesTest, FindFileInTheCurrentFolder) {
    const std::string before = kvsys::GetCurrentDir();
    Write("Page.dll", "");
    ASSERT_TRUE(kvsys::SetCurrentDir(FFolder.string()));
    EXPECT_EQ(kvsys::FindFileIgnoringCase("page.dll"), "Page.dll");
    EXPECT_EQ(kvsys::GetCurrentDir(), fs::canonical(FFolder).string());
    ASSERT_TRUE(kvsys::SetCurrentDir(before));
    EXPECT_FALSE(kvsys::SetCurrentDir((FFolder / "missing").string()));
    EXPECT_EQ(kvsys::GetCurrentDir(), before);
}

// CreateDir makes one level, so it fails while a/b is missing, but it succeeds on a folder that
// already exists. ForceDirectories makes every level, accepts a trailing slash and succeeds again
// when all levels exist. Both fail under a regular file, ForceDirectories also fails on "", and
// FileExists is false for a folder.
TEST_F(FilesTest, FoldersAreMadeWithTheirParents) {
    const std::string nested = (FFolder / "a" / "b" / "c").string();
    EXPECT_FALSE(kvsys::CreateDir(nested));
    EXPECT_TRUE(kvsys::ForceDirectories(nested + "/"));
    EXPECT_TRUE(kvsys::DirectoryExists(nested));
    EXPECT_TRUE(kvsys::ForceDirectories(nested));
    EXPECT_TRUE(kvsys::CreateDir(nested));
    EXPECT_TRUE(kvsys::CreateDir(nested + "/d"));
    const std::string file = Write("file", "");
    EXPECT_FALSE(kvsys::ForceDirectories(file + "/sub"));
    EXPECT_FALSE(kvsys::CreateDir(file));
    EXPECT_FALSE(kvsys::ForceDirectories(""));
    EXPECT_FALSE(kvsys::FileExists(nested));
    EXPECT_TRUE(kvsys::FileExists(file));
}

// CheckFile sorts a path into File, NotAFile, Missing or Unknown, and its optional second argument
// receives the resolved path. The padded cases show that extra slashes and "./" levels past
// PATH_MAX are still followed.
TEST_F(FilesTest, CheckFileTellsAFailedCheckFromAMissingFile) {
    Write("a.txt", "a");
    fs::create_directories(FFolder / "sub");
    // loop points at itself, so resolving it never ends and gives Unknown; link reaches a.txt
    // through sub/.., so its resolved path equals the canonical one.
    fs::create_symlink("loop", FFolder / "loop");
    fs::create_symlink("sub/../a.txt", FFolder / "link");
    // canonical resolves symlinks and "." and ".." levels, which is the form CheckFile must report
    // as realPath.
    const std::string real = fs::canonical(FFolder / "a.txt").string();
    const std::string base = FFolder.string() + "/";
    struct Case {
        std::string Path;
        kvsys::TFileCheck Check;
    };
    // Padding beyond the system's path limit still names the file it pads.
    const Case cases[] = {
        {base + "a.txt", kvsys::TFileCheck::File},
        {base + "link", kvsys::TFileCheck::File},
        {base + std::string(5000, '/') + "a.txt", kvsys::TFileCheck::File},
        {base + std::string(PATH_MAX - base.size() - 1, '/') + "a.txt", kvsys::TFileCheck::File},
        {base + "sub" + std::string(9000, '/') + "../a.txt", kvsys::TFileCheck::File},
        {[&] {
             // 2500 "./" pairs add 5000 bytes that name no other folder. For comparison, the
             // PATH_MAX case above has PATH_MAX - 1 bytes before "a.txt", so the whole path is
             // PATH_MAX + 4 bytes long.
             std::string p = base;
             for (int i = 0; i < 2500; ++i)
                 p += "./";
             return p + "a.txt";
         }(),
         kvsys::TFileCheck::File},
        {base + "sub", kvsys::TFileCheck::NotAFile},
        {base + std::string(5000, '/'), kvsys::TFileCheck::NotAFile},
        {base + "none", kvsys::TFileCheck::Missing},
        {base + "a.txt/x", kvsys::TFileCheck::Missing},
        {base + std::string(300, 'n'), kvsys::TFileCheck::Missing},
        {base + std::string(5000, 'n') + "/a.txt", kvsys::TFileCheck::Missing},
        {base + "sub/" + std::string(4000, '/') + std::string(600, 'n'),
         kvsys::TFileCheck::Missing},
        {base + "loop/a.txt", kvsys::TFileCheck::Unknown},
        {base + std::string(5000, '/') + "loop", kvsys::TFileCheck::Unknown},
    };
    // Each case runs twice, without and with the realPath argument, so the result must not depend
    // on it; realPath is compared only for File cases.
    for (const Case& c : cases) {
        std::string realPath;
        EXPECT_EQ(kvsys::CheckFile(c.Path), c.Check)
            << c.Path.size() << " " << c.Path.substr(0, 80);
        EXPECT_EQ(kvsys::CheckFile(c.Path, &realPath), c.Check) << c.Path.size();
        if (c.Check == kvsys::TFileCheck::File) {
            EXPECT_EQ(realPath, real) << c.Path.size();
        }
    }
}

// The folder ends in a slash so that a file name can be appended directly; files_test is the name
// of this test binary.
TEST(ExecutableDir, IsTheFolderOfTheRunningProgram) {
    const std::string dir = kvsys::ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(kvsys::FileExists(dir + "files_test"));
}

}  // namespace

// "." and empty levels name no other file; the quick test agrees with the full one.
TEST(PlainPath, DropsOnlyWhatNamesNoOtherFile) {
    // "." levels, empty levels and leading slashes are dropped, and a trailing slash is kept when
    // a folder was named; "..x" and "a..b" are ordinary names and stay.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a.js", "a.js"},
        {"dist/a.js", "dist/a.js"},
        {"dist/", "dist/"},
        {".", ""},
        {"./", ""},
        {"/", ""},
        {"//dist//a.js", "dist/a.js"},
        {"./dist/./a.js", "dist/a.js"},
        {"dist/.", "dist/"},
        {"dist//", "dist/"},
        {".hidden/..x/a..b", ".hidden/..x/a..b"},
        {"{\"m\":\"heart\",\"i\":1}", "{\"m\":\"heart\",\"i\":1}"},
    };
    for (const auto& [path, plain] : cases) {
        EXPECT_EQ(kvsys::PlainPath(path), plain) << path;
        // IsPlainPath must be true exactly when PlainPath returns its input unchanged.
        EXPECT_EQ(kvsys::IsPlainPath(path), path == plain) << path;
    }
}
