/*
 * Checks LookUpDocument, which maps a request path onto a file under a document folder and answers
 * Found with the file's canonical path, or NotFound or Forbidden with an empty file. The fixture
 * builds a fresh temporary tree: the root holds plain files, folders with and without a default
 * document, and symbolic links that lead inside and outside it, and other files lie beyond the
 * root. Each table row gives a request path and its expected result, and a found file is compared
 * with the canonical path of the file it should resolve to. PathLeavesRoot is also checked against
 * dot segments written in percent-encoded form.
 */
#include "http/DocumentLookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// base/secret.txt lies outside the document folder base/root; links inside point out of it.
class DocumentLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the pattern must be a writable array, and each
        // run gets its own tree.
        char pattern[] = "/tmp/kvhttp-docs-XXXXXX";
        FBase = mkdtemp(pattern);
        FRoot = FBase / "root";
        fs::create_directories(FRoot / "sub");
        fs::create_directories(FRoot / "empty");
        fs::create_directories(FBase / "outside");
        Write(FBase / "secret.txt");
        Write(FBase / "outside" / "index.html");
        Write(FRoot / "index.html");
        Write(FRoot / "a b+c.txt");
        Write(FRoot / "sub" / "index.html");
        Write(FRoot / "sub" / "page.html");
        // Three links aim out of the root: one at a file, one at a folder, and one standing as a
        // folder's default document. inner-link stays inside.
        fs::create_symlink(FBase / "secret.txt", FRoot / "secret-link");
        fs::create_symlink(FBase / "outside", FRoot / "outside-link");
        fs::create_symlink(FRoot / "sub" / "page.html", FRoot / "inner-link");
        fs::create_symlink(FBase / "outside" / "index.html", FRoot / "empty" / "index.html");
    }
    void TearDown() override { fs::remove_all(FBase); }

    static void Write(const fs::path& file) { std::ofstream(file) << file.filename().native(); }

    fs::path FBase;
    fs::path FRoot;
};

struct TLookupCase {
    std::string Path;
    TDocumentLookup::TResult Result;
    std::string File;  // relative to the root when found
};

}  // namespace

TEST_F(DocumentLookupTest, ServesFilesInsideTheRootOnly) {
    // %20 is decoded while + stays a plus. A slash after a file name gives NotFound. An encoded
    // NUL, or a .. segment whether plain or percent-encoded (even with an encoded slash), gives
    // Forbidden.
    const TLookupCase cases[] = {
        {"/", TDocumentLookup::Found, "index.html"},
        {"", TDocumentLookup::Found, "index.html"},
        {"/sub", TDocumentLookup::Found, "sub/index.html"},
        {"/sub/", TDocumentLookup::Found, "sub/index.html"},
        {"/sub/page.html", TDocumentLookup::Found, "sub/page.html"},
        {"//sub//./page.html", TDocumentLookup::Found, "sub/page.html"},
        {"/a%20b+c.txt", TDocumentLookup::Found, "a b+c.txt"},
        {"/inner-link", TDocumentLookup::Found, "sub/page.html"},
        {"/missing.html", TDocumentLookup::NotFound, ""},
        {"/index.html/", TDocumentLookup::NotFound, ""},
        {"/sub/page.html%00.txt", TDocumentLookup::Forbidden, ""},
        {"/../secret.txt", TDocumentLookup::Forbidden, ""},
        {"/sub/../../secret.txt", TDocumentLookup::Forbidden, ""},
        {"/%2e%2e/secret.txt", TDocumentLookup::Forbidden, ""},
        {"/%2E%2E%2Fsecret.txt", TDocumentLookup::Forbidden, ""},
        {"/sub/..%2f..%2fsecret.txt", TDocumentLookup::Forbidden, ""},
        {"/..", TDocumentLookup::Forbidden, ""},
        {"/secret-link", TDocumentLookup::Forbidden, ""},
        {"/outside-link/index.html", TDocumentLookup::Forbidden, ""},
        {"/outside-link/", TDocumentLookup::Forbidden, ""},
        {"/empty/", TDocumentLookup::Forbidden, ""},  // its default document links out
    };
    for (const TLookupCase& c : cases) {
        const TDocumentLookup found = LookUpDocument(FRoot.native(), c.Path, "index.html");
        EXPECT_EQ(found.Result, c.Result) << c.Path;
        if (c.Result == TDocumentLookup::Found) {
            // Links are resolved in the answer, so /inner-link reports the real path of
            // sub/page.html.
            EXPECT_EQ(found.File, fs::canonical(FRoot / c.File).native()) << c.Path;
        } else {
            EXPECT_TRUE(found.File.empty()) << c.Path;
        }
    }
}

TEST_F(DocumentLookupTest, FindsNothingWithoutAUsableRootOrDefaultDocument) {
    EXPECT_EQ(LookUpDocument((FBase / "none").native(), "/", "index.html").Result,
              TDocumentLookup::NotFound);
    EXPECT_EQ(LookUpDocument(FRoot.native(), "/sub/", "default.htm").Result,
              TDocumentLookup::NotFound);
    EXPECT_TRUE(PathLeavesRoot("/a/%2E%2e"));
    EXPECT_FALSE(PathLeavesRoot("/a/..b/c.."));  // dots inside names are fine
}
