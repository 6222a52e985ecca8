// Saving a file whole, both ways: as an unnamed file that gets its name at the end, and under
// a passing name for file systems without unnamed files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "system/FileSave.h"

namespace fs = std::filesystem;

namespace {

using TSave = bool (*)(const std::string&, std::string_view, bool);

struct TWay {
    const char* Name;
    TSave Save;
};

void PrintTo(const TWay& way, std::ostream* out) {
    *out << way.Name;
}

const TWay cWays[] = {{"unnamed", kvsys::SaveFileWhole}, {"named", kvsys::detail::SaveFileNamed}};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FileSaveTest : public testing::TestWithParam<TWay> {
protected:
    void SetUp() override {
        std::string folder = (fs::temp_directory_path() / "kv-save-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        FFolder = folder;
    }
    void TearDown() override { fs::remove_all(FFolder); }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(FFolder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool Save(const std::string& name, std::string_view data, bool replace) {
        return GetParam().Save((FFolder / name).string(), data, replace);
    }

    fs::path FFolder;
};

TEST_P(FileSaveTest, NewFileHoldsTheBytesAndNothingElseIsLeft) {
    const std::string data = std::string("a\0b", 3) + std::string(100000, 'x');
    ASSERT_TRUE(Save("new.bin", data, false));
    EXPECT_EQ(ReadAll(FFolder / "new.bin"), data);
    EXPECT_EQ(Entries(), std::vector<std::string>{"new.bin"});
}

TEST_P(FileSaveTest, ExistingFileIsReplacedOnlyWhenAsked) {
    std::ofstream(FFolder / "same.bin") << "old";
    errno = 0;
    EXPECT_FALSE(Save("same.bin", "new", false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadAll(FFolder / "same.bin"), "old");
    ASSERT_TRUE(Save("same.bin", "new", true));
    EXPECT_EQ(ReadAll(FFolder / "same.bin"), "new");
    EXPECT_EQ(Entries(), std::vector<std::string>{"same.bin"});
}

TEST_P(FileSaveTest, FailureLeavesNothing) {
    // A folder that does not exist, and a name that the file system cannot hold.
    EXPECT_FALSE(Save("missing/x.bin", "data", true));
    EXPECT_FALSE(Save(std::string(300, 'n'), "data", true));
    EXPECT_EQ(Entries(), std::vector<std::string>{});
}

// A body written while it arrives: no entry in its folder until it is named, and then the
// name holds every byte, replacing a file of that name only when asked.
TEST(UnnamedFile, LeavesNoEntryUntilNamed) {
    std::string folder = (fs::temp_directory_path() / "kv-unnamed-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string data(200000, 'b');
    const int fd = kvsys::OpenUnnamedFile(folder);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(kvsys::WriteAll(fd, data));
    EXPECT_TRUE(fs::is_empty(folder));
    std::ofstream(folder + "/body.bin") << "old";
    EXPECT_FALSE(kvsys::NameUnnamedFile(fd, folder + "/body.bin", false));
    EXPECT_EQ(ReadAll(folder + "/body.bin"), "old");
    EXPECT_TRUE(kvsys::NameUnnamedFile(fd, folder + "/body.bin", true));
    ::close(fd);
    EXPECT_EQ(ReadAll(folder + "/body.bin"), data);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Ways, FileSaveTest, testing::ValuesIn(cWays),
                         [](const testing::TestParamInfo<TWay>& info) { return info.param.Name; });

}  // namespace
