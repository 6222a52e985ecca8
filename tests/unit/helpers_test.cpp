// Colours, page-wide component names, file times, shift states and the live-page search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "engine/kvHelpers.h"
#include "forms/VCL.h"

namespace fs = std::filesystem;

namespace {

// A form type registered through KV_CLASS so it reports its own class name.
class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)
public:
    using TForm::TForm;
};

// The three colour bytes are written in reverse order, low byte first: 0x123456 gives "#563412"
// and 255 gives "#FF0000".
TEST(ColorToHtml, WritesRedGreenBlueInUpperCaseHex) {
    const std::pair<TColor, std::string> cases[] = {
        {255, "#FF0000"},      {clWhite, "#FFFFFF"},   {clBlack, "#000000"},  {0x0000AB, "#AB0000"},
        {0x123456, "#563412"}, {clBtnFace, "#F0F0F0"}, {clWindow, "#FFFFFF"},
    };
    for (const auto& [color, html] : cases)
        EXPECT_EQ(kvColorToHtml(color), html) << color;
}

// The prefix is the owner's name plus "__". It is empty when the owner is main or when there is no
// owner, and an unnamed owner gives "__" alone. Full names come out in lower case.
TEST(FullName, PrefixesTheOwnerUnlessItIsTheMainForm) {
    TForm1 main(nullptr);
    main.Name = "Form1";
    TForm other(nullptr);
    other.Name = "Form2";
    TForm unnamed(nullptr);
    TPanel panel(&other);
    panel.Name = "Panel1";

    struct Case {
        TComponent* owner;
        std::string prefix, fullName;
    };
    const Case cases[] = {
        {&main, "", "button1"},
        {&other, "Form2__", "form2__button1"},
        {&panel, "Panel1__", "panel1__button1"},
        {&unnamed, "__", "__button1"},
        {nullptr, "", "button1"},
    };
    for (const auto& c : cases) {
        TButton button(c.owner);
        button.Name = "Button1";
        EXPECT_EQ(kvGetNamePrefix(&button), c.prefix);
        EXPECT_EQ(kvGetFullName(&button), c.fullName);
    }
}

class FileTime : public ::testing::Test {
protected:
    fs::path Dir;

    void SetUp() override {
        // Using the process id keeps test processes from sharing the folder, and anything left
        // from an earlier run is removed first.
        Dir = fs::temp_directory_path() / ("helpers_test_" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
    void TearDown() override { fs::remove_all(Dir); }

    // A file whose last write is at the local time given, and last access a day later.
    std::string MakeFile(const std::string& name, int hour, int minute, int second) {
        const std::string path = (Dir / name).string();
        std::ofstream(path) << "x";
        std::tm local{};
        local.tm_year = 2023 - 1900;
        // tm_mon counts from 0, so 4 is the fifth month, matching EncodeDateTime's 5 below.
        local.tm_mon = 4;
        local.tm_mday = 17;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        // -1 lets mktime decide whether daylight saving applies on that date.
        local.tm_isdst = -1;
        const std::time_t written = std::mktime(&local);
        // The access time is exactly a day later, and the write time gets 700 ms that
        // kvGetFileTime must drop.
        const timespec times[2] = {{written + 86400, 0}, {written, 700'000'000}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }
};

// Times go down to an even second: 30 and 31 both give 30, and 32 gives 32.
TEST_F(FileTime, LastWriteIsLocalTimeInTwoSecondSteps) {
    const std::string even = MakeFile("a.dll", 10, 20, 30);
    const std::string odd = MakeFile("b.dll", 10, 20, 31);
    const std::string next = MakeFile("c.dll", 10, 20, 32);
    const kvsys::TDateTime expected = kvsys::EncodeDateTime(2023, 5, 17, 10, 20, 30);
    EXPECT_DOUBLE_EQ(kvGetFileTime(even, 1), expected);
    EXPECT_DOUBLE_EQ(kvGetFileTime(odd, 1), expected);  // same step: not newer
    EXPECT_DOUBLE_EQ(kvGetFileTime(next, 1), kvsys::EncodeDateTime(2023, 5, 17, 10, 20, 32));
}

TEST_F(FileTime, KindChoosesTheTimeAndMissingFilesGiveZero) {
    const std::string file = MakeFile("app.dll", 23, 59, 59);
    const kvsys::TDateTime accessed = kvsys::EncodeDateTime(2023, 5, 18, 23, 59, 58);
    // Kinds 2 and 255 give the access time, and 23:59:59 a day later steps down to 23:59:58.
    EXPECT_DOUBLE_EQ(kvGetFileTime(file, 2), accessed);
    EXPECT_DOUBLE_EQ(kvGetFileTime(file, 255), accessed);
    EXPECT_GT(kvGetFileTime(file, 0), 0);  // creation: whenever the test made the file
    // A wildcard name reads the time of the matching file, app.dll.
    EXPECT_DOUBLE_EQ(kvGetFileTime((Dir / "app*.dll").string(), 1),
                     kvsys::EncodeDateTime(2023, 5, 17, 23, 59, 58));
    EXPECT_EQ(kvGetFileTime((Dir / "missing.dll").string(), 1), 0);
    EXPECT_EQ(kvGetFileTime((Dir / "none*.dll").string(), 1), 0);
}

// Codes 1 to 4 each have their own state; 0, 7 and -1 all fall back to ssShift.
TEST(OsToShift, MapsTheBrowserOsCode) {
    const std::pair<int, TShiftState> cases[] = {
        {1, ssAlt},   {2, ssCtrl},  {3, ssLeft},   {4, ssRight},
        {0, ssShift}, {7, ssShift}, {-1, ssShift},
    };
    for (const auto& [code, shift] : cases)
        EXPECT_EQ(kvOsToShift(code), shift) << code;
}

TEST(FormByHandle, FindsLivePagesOnly) {
    auto* form = new TForm1(nullptr);
    // other also has a handle, so the lookup must pick the right live form rather than just any
    // form.
    TForm1 other(nullptr);
    other.Handle();
    const int handle = form->Handle();
    EXPECT_EQ(kvGetFormByHandle(handle), form);
    EXPECT_EQ(kvGetFormByHandle(-1), nullptr);
    // Zero, negative values and the negation of a live handle never find a form.
    EXPECT_EQ(kvGetFormByHandle(-handle), nullptr);
    EXPECT_EQ(kvGetFormByHandle(0), nullptr);
    delete form;
    EXPECT_EQ(kvGetFormByHandle(handle), nullptr);
}

}  // namespace
