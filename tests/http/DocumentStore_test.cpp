/*
 * Checks TDocumentStore::Open, which resolves a request path under a document folder and returns
 * the file in one of two forms: shared text in memory, or an open descriptor with its size. Either
 * way it also gives a content type, the real root and the file's name below that root. The store
 * can be given a clock, and the tests show that files it judges small and long unchanged are kept
 * in memory, with CachedBytes reporting how much. The fixture builds a temporary tree with links
 * in and out of the root and a FIFO. The tests check three things: answers stay inside the folder,
 * a kept file never outlives a change to it or to its path, and kept memory stays within a bound.
 */
#include "http/DocumentStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// base/root is the document folder; base/outside lies beyond it.
class DocumentStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kvhttp-store-XXXXXX";
        FBase = mkdtemp(pattern);
        FRoot = FBase / "root";
        fs::create_directories(FRoot / "sub");
        fs::create_directories(FRoot / "empty");
        fs::create_directories(FRoot / "linked-out");
        fs::create_directories(FBase / "outside");
        Write(FBase / "outside" / "index.html", "SECRET");
        // linked-out itself lies inside the root, but its default document is a link to a file
        // outside, so that index must be refused.
        fs::create_symlink(FBase / "outside" / "index.html", FRoot / "linked-out" / "index.html");
        Write(FRoot / "index.html", "<p>home</p>");
        Write(FRoot / "sub" / "index.html", "<p>sub</p>");
        Write(FRoot / "sub" / "page.html", "<p>page</p>");
        Write(FRoot / "a b+c.txt", "blank");
        Write(FBase / "secret.txt", "SECRET");
        fs::create_symlink(FRoot / "sub" / "page.html", FRoot / "inner-link.txt");
        // Relative link targets resolve against the folder holding the link, here the root.
        fs::create_symlink("sub/page.html", FRoot / "relative-link.txt");
        fs::create_symlink("sub", FRoot / "sub-link");
        fs::create_symlink(FBase / "secret.txt", FRoot / "secret-link");
        fs::create_symlink(FBase / "outside", FRoot / "outside-link");
        // The FIFO checks that a path to something other than a regular file is answered NotFound.
        ASSERT_EQ(::mkfifo((FRoot / "fifo").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(FBase); }

    static void Write(const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

    // The file's content as the store gives it, read from its descriptor when not whole.
    static std::string ContentOf(const TDocumentStore::TDocument& document) {
        if (document.Content) {
            return *document.Content;
        }
        // Without Content the caller owns Fd. pread at offset 0 reads Size bytes whatever the
        // descriptor's position, and the descriptor is closed here, so each found document should
        // pass through this once.
        std::string text(document.Size, '\0');
        EXPECT_EQ(::pread(document.Fd, text.data(), text.size(), 0),
                  static_cast<ssize_t>(text.size()));
        ::close(document.Fd);
        return text;
    }

    TDocumentStore::TDocument Open(TDocumentStore& store, const std::string& path) {
        return store.Open(FRoot.native(), path, "index.html");
    }

    fs::path FBase;
    fs::path FRoot;
};

// A clock far enough ahead that every file written by the test counts as long unchanged.
std::timespec Later() {
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Only whole seconds are moved, so tv_nsec stays in range.
    now.tv_sec += 60;
    return now;
}

}  // namespace

// Links are followed, and the file is judged where the opened descriptor really is: never
// one outside the folder.
TEST_F(DocumentStoreTest, ServesFilesInsideTheRootOnly) {
    struct TCase {
        std::string Path;
        TDocumentLookup::TResult Result;
        std::string Type;
        std::string Content;
    };
    // Unlike the lookup test, /empty/ has no default document here, so it is NotFound rather than
    // Forbidden; /sub/page.html/ puts a slash after a file name.
    const TCase cases[] = {
        {"/", TDocumentLookup::Found, "text/html", "<p>home</p>"},
        {"", TDocumentLookup::Found, "text/html", "<p>home</p>"},
        {"/sub", TDocumentLookup::Found, "text/html", "<p>sub</p>"},
        {"/sub/", TDocumentLookup::Found, "text/html", "<p>sub</p>"},
        {"/sub/page.html", TDocumentLookup::Found, "text/html", "<p>page</p>"},
        {"//sub//./page.html", TDocumentLookup::Found, "text/html", "<p>page</p>"},
        {"/a%20b+c.txt", TDocumentLookup::Found, "text/plain", "blank"},
        // A link is followed; the type comes from the name of the file it leads to.
        {"/inner-link.txt", TDocumentLookup::Found, "text/html", "<p>page</p>"},
        {"/relative-link.txt", TDocumentLookup::Found, "text/html", "<p>page</p>"},
        {"/sub-link/page.html", TDocumentLookup::Found, "text/html", "<p>page</p>"},
        {"/missing.html", TDocumentLookup::NotFound, "", ""},
        {"/sub/page.html/", TDocumentLookup::NotFound, "", ""},
        {"/sub/page.html%00.txt", TDocumentLookup::Forbidden, "", ""},
        {"/sub/../../secret.txt", TDocumentLookup::Forbidden, "", ""},
        {"/%2E%2E%2Fsecret.txt", TDocumentLookup::Forbidden, "", ""},
        {"/sub/..%2f..%2fsecret.txt", TDocumentLookup::Forbidden, "", ""},
        {"/..", TDocumentLookup::Forbidden, "", ""},
        {"/outside-link/index.html", TDocumentLookup::Forbidden, "", ""},
        {"/linked-out/", TDocumentLookup::Forbidden, "", ""},  // its default document links out
        {"/empty/", TDocumentLookup::NotFound, "", ""},
        {"/fifo", TDocumentLookup::NotFound, "", ""},
        {"/../secret.txt", TDocumentLookup::Forbidden, "", ""},
        {"/%2e%2e/secret.txt", TDocumentLookup::Forbidden, "", ""},
        {"/secret-link", TDocumentLookup::Forbidden, "", ""},
        {"/outside-link/", TDocumentLookup::Forbidden, "", ""},
    };
    // The clock is a plain function returning a timespec, and passing Later makes SetUp's files
    // old enough to keep at once.
    TDocumentStore store(Later);
    for (int round = 0; round < 2; ++round) {  // the second round answers from memory
        for (const TCase& c : cases) {
            const TDocumentStore::TDocument document = Open(store, c.Path);
            ASSERT_EQ(document.Result, c.Result) << c.Path;
            if (c.Result == TDocumentLookup::Found) {
                EXPECT_EQ(document.ContentType, c.Type) << c.Path;
                EXPECT_EQ(document.Size, c.Content.size()) << c.Path;
                EXPECT_EQ(ContentOf(document), c.Content) << c.Path;
                // The name judged is where the file really is, below the folder's real path.
                EXPECT_EQ(document.Root(), fs::canonical(FRoot).native()) << c.Path;
                // Reading root/Name() directly must give the same bytes, so Name is a path
                // relative to Root.
                std::ifstream real(FRoot / document.Name(), std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(real), {}), c.Content)
                    << c.Path << " " << document.Name();
            }
        }
    }
    // After two rounds over small, old files, something must have been kept.
    EXPECT_GT(store.CachedBytes(), 0u);
}

TEST_F(DocumentStoreTest, FindsNothingWithoutAUsableRootOrDefaultDocument) {
    TDocumentStore store;
    EXPECT_EQ(store.Open((FBase / "none").native(), "/", "index.html").Result,
              TDocumentLookup::NotFound);
    EXPECT_EQ(store.Open(FRoot.native(), "/sub/", "default.htm").Result, TDocumentLookup::NotFound);
    EXPECT_TRUE(PathLeavesRoot("/a/%2E%2e"));
    EXPECT_FALSE(PathLeavesRoot("/a/..b/c.."));  // dots inside names are fine
}

TEST_F(DocumentStoreTest, NeverGivesAnOldVersionOfAFile) {
    const fs::path file = FRoot / "sub" / "page.html";
    struct TCase {
        std::string Name;
        std::function<void()> Change;
        TDocumentLookup::TResult Result;
        std::string Content;
    };
    const TCase cases[] = {
        {"rewritten in place, same size and modification time",
         [&] {
             struct stat before {};
             ::stat(file.c_str(), &before);
             Write(file, "<p>PAGE</p>");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, file.c_str(), times, 0);
         },
         TDocumentLookup::Found, "<p>PAGE</p>"},
        {"grown", [&] { std::ofstream(file, std::ios::app) << "!"; }, TDocumentLookup::Found,
         "<p>page</p>!"},
        {"replaced by another file",
         [&] {
             // rename swaps a different file in under the same name, so the file changes while its
             // path does not.
             Write(FRoot / "sub" / "new.html", "<p>new</p>");
             fs::rename(FRoot / "sub" / "new.html", file);
         },
         TDocumentLookup::Found, "<p>new</p>"},
        {"deleted", [&] { fs::remove(file); }, TDocumentLookup::NotFound, ""},
        {"replaced by a link out of the folder",
         [&] {
             fs::remove(file);
             fs::create_symlink(FBase / "secret.txt", file);
         },
         TDocumentLookup::Forbidden, ""},
        // The same file, unchanged, now reached through a link that leaves the folder.
        {"its folder moved out and linked back",
         [&] {
             // The file and its times are untouched, so the answer must follow where the path now
             // leads, which is outside the root.
             fs::rename(FRoot / "sub", FBase / "outside" / "sub");
             fs::create_symlink(FBase / "outside" / "sub", FRoot / "sub");
         },
         TDocumentLookup::Forbidden, ""},
    };
    for (const TCase& c : cases) {
        // Both places are cleared because the last case leaves sub outside with a link in its
        // place. Each case then starts from a fresh store.
        fs::remove_all(FRoot / "sub");
        fs::remove_all(FBase / "outside" / "sub");
        fs::create_directories(FRoot / "sub");
        Write(file, "<p>page</p>");
        TDocumentStore store(Later);
        for (int i = 0; i < 2; ++i) {
            // The first open may fill memory and the second is served from it, as the CachedBytes
            // check below confirms.
            ASSERT_EQ(ContentOf(Open(store, "/sub/page.html")), "<p>page</p>") << c.Name;
        }
        ASSERT_GT(store.CachedBytes(), 0u) << c.Name;
        // A later change gets a later change time, also on file systems with coarse stamps.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.Change();
        const TDocumentStore::TDocument document = Open(store, "/sub/page.html");
        ASSERT_EQ(document.Result, c.Result) << c.Name;
        if (c.Result == TDocumentLookup::Found) {
            EXPECT_EQ(ContentOf(document), c.Content) << c.Name;
        }
    }
}

TEST_F(DocumentStoreTest, KeepsOnlySmallFilesThatHaveNotChangedLately) {
    // With the real clock the files were only just written, so nothing is kept even for a small
    // file.
    TDocumentStore now;  // the real clock: the files were written just now
    EXPECT_EQ(ContentOf(Open(now, "/sub/page.html")), "<p>page</p>");
    EXPECT_EQ(now.CachedBytes(), 0u);

    TDocumentStore store(Later);
    // A 300 KiB file comes back through a descriptor with null Content and adds nothing to memory.
    const std::string large(300 * 1024, 'L');
    Write(FRoot / "large.txt", large);
    const TDocumentStore::TDocument document = Open(store, "/large.txt");
    ASSERT_EQ(document.Result, TDocumentLookup::Found);
    EXPECT_EQ(document.Content, nullptr);
    EXPECT_EQ(ContentOf(document), large);
    EXPECT_EQ(store.CachedBytes(), 0u);

    // Many small files: memory stays bounded, every answer stays right.
    const std::string piece(200 * 1024, 'p');
    // Sixty pieces of just over 200 KiB come to about 11.7 MiB, more than the 8 MiB checked after
    // each open, so some must be left out or dropped. Each piece ends in its own index, so a
    // mixed-up answer would show.
    for (int i = 0; i < 60; ++i) {
        Write(FRoot / ("piece" + std::to_string(i)), piece + std::to_string(i));
    }
    for (int i = 0; i < 60; ++i) {
        const std::string path = "/piece" + std::to_string(i);
        EXPECT_EQ(ContentOf(Open(store, path)), piece + std::to_string(i)) << path;
        EXPECT_LE(store.CachedBytes(), 8u * 1024 * 1024);
    }
}
