// Version numbers, the version markers inside program files, and the
// air-pressure table.
#include "app/FileVersion.h"
#include "app/Pressure.h"
#include "support/TextBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Creates a unique directory under /tmp and removes it, with all contents, when it goes out of
// scope.
class TempDir
{
  public:
    TempDir()
    {
        char tmpl[] = "/tmp/dl-version-XXXXXX";
        // mkdtemp replaces the X's in the buffer and returns it, so the path must be copied before
        // the buffer is gone.
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const fs::path p = path_ / name;
        // Parent directories are created, so names such as "fw/a.hex" can be written.
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

using testsupport::AsciiUtf16Le;
using testsupport::HexPairs;

TEST(VersionNumber, TextsBecomeIntegers)
{
    struct {
        const char* text;
        int32_t number;
    } cases[] = {{"1.23", 1230},       {"1.229", 1229}, {"2.5", 2500},       {"X.XX", 0},         {"0.05", 50},
                 {" 1.20,2.05", 1200}, {"", 0},         {"1e30", INT32_MAX}, {"-1e30", INT32_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(VersionNumber(c.text), c.number) << c.text;
}

TEST(FileVersion, KindsByMarkerAndName)
{
    // The kind is taken from the marker and the extension: a marker starting "S1" makes .MOT kind
    // 1 and .BIN kind 5, .EXE and .DLL give 2, and .BIN otherwise 4.
    EXPECT_EQ(FileVersionKind("VER", "MAIN.TXT"), 0);
    EXPECT_EQ(FileVersionKind("S1094000", "MAIN.MOT"), 1);
    EXPECT_EQ(FileVersionKind("VER", "FW\\TOOL.EXE"), 2);
    EXPECT_EQ(FileVersionKind("VER", "LIB.DLL"), 2);
    EXPECT_EQ(FileVersionKind("VER", "IMAGE.BIN"), 4);
    EXPECT_EQ(FileVersionKind("S1094000", "IMAGE.BIN"), 5);
}

TEST(FileVersion, HexCodedTextBehindTheMarker)
{
    std::string text;
    // Pairs with blanks between them, ended by a zero byte.
    ASSERT_TRUE(DecodeHexVersion("@F000\r\n56 45 52 31 2E 32 33 00 41", 34, "56 45 52 ", text));
    EXPECT_EQ(text, "1.23");
    // Lower-case digits count as upper case; the end of the data ends too.
    ASSERT_TRUE(DecodeHexVersion("Mk322e3", 7, "Mk", text));
    EXPECT_EQ(text, "2.");
    EXPECT_FALSE(DecodeHexVersion("abc", 3, "zz", text));
    // Both a marker not in the data and an empty marker return false.
    EXPECT_FALSE(DecodeHexVersion("abc", 3, "", text));
}

TEST(FileVersion, ReadsEachKindOfFile)
{
    TempDir dir;
    // Kind 0: the head of a TI-TXT file.
    dir.Write("main.txt", "@FC00\r\nAA BB " + HexPairs("KENN") + HexPairs("2.05") + "00 FF\r\nq\r\n");
    // Kind 1: the tail of an S-record file.
    dir.Write("MAIN.MOT", std::string(3000, 'x') + "S1094000" + "312E3130" + "00");
    // Kind 2: UTF-16 strings at the end of an EXE.
    const std::string exe = std::string(70000, '\x01') + std::string(2, '\0') + AsciiUtf16Le("FileVersion") +
                            std::string(2, '\0') + std::string(2, '\0') + AsciiUtf16Le("V3.40") + std::string(2, '\0') +
                            AsciiUtf16Le("Tool Version 4.5") + std::string(2, '\0');
    dir.Write("TOOL.EXE", exe);
    // Kind 4: a raw image; with 0xDD as first marker byte the text starts
    // four bytes behind it.
    dir.Write("IMG.BIN", std::string(300000, '\0') + "VERS" + "_" + "6.70" + std::string(1, '\0'));
    dir.Write("IMG2.BIN", std::string(10, '\0') +
                              "\xDD"
                              "K" +
                              "abcd" + "1.50" + std::string(1, '\0'));

    const std::string d = dir.path().string();
    struct {
        const char* marker;
        const char* name;
        const char* text;
    } cases[] = {
        {"4B 45 4E 4E ", "MAIN.TXT", "2.05"}, // found although the file is main.txt
        {"S1094000", "MAIN.MOT", "1.10"},
        {"FileVersion", "TOOL.EXE", "3.40"},
        {"Tool", "TOOL.EXE", "Version 4.5"},
        {"VERS", "IMG.BIN", "6.70"},
        {"\xDD"
         "K",
         "IMG2.BIN", "1.50"},
        {"NOPE", "MAIN.TXT", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TFileVersionResult r = ReadFileVersionText(c.marker, c.name, d);
        EXPECT_TRUE(r.Opened) << r.Error;
        EXPECT_EQ(r.Text, c.text);
    }
}

TEST(FileVersion, UnreadableFileSaysWhich)
{
    const TFileVersionResult r = ReadFileVersionText("KENN", "MISSING.TXT", "/nonexistent-dir");
    EXPECT_FALSE(r.Opened);
    // The error text names the file that could not be opened.
    EXPECT_NE(r.Error.find("MISSING.TXT"), std::string::npos);
}

TEST(FileVersion, DirectoryNamesResolveWithoutRegardToCase)
{
    TempDir dir;
    dir.Write("fw/a.hex", "x");
    // "FW\\A.HEX" is split at the backslash and each part matched to the real file without regard
    // to case.
    EXPECT_EQ(ResolveProgramFile("FW\\A.HEX", dir.path().string()), (dir.path() / "fw/a.hex").string());
}

TEST(Pressure, Lookup)
{
    struct {
        const char* device;
        const char* serial;
        int32_t version;
        int index;
    } cases[] = {
        {"28154.000", "14180456", 101, kPressureNone}, // below its minimum
        {"28154.000", "14180456", 102, 36},
        {"28160.000", "99999999", 101, kPressureDefault},
        {"28101.000", "14111108", 5000, 0},
        {"28101.000", "ABC", 102, kPressureDefault},
        {"21157.000", "14111108", 5000, kPressureNone},
        {"", "", 0, kPressureNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PressureLookup(c.device, c.serial, c.version), c.index) << c.device << " " << c.serial;
    EXPECT_FLOAT_EQ(PressureValue(36), 947.0f);
    EXPECT_FLOAT_EQ(PressureValue(0), 961.7f);
    EXPECT_FLOAT_EQ(PressureValue(75), 945.1f);
    // The default entry has the same value as entry 36.
    EXPECT_FLOAT_EQ(PressureValue(kPressureDefault), 947.0f);
}

} // namespace
