/*
 * Tests the platform file helpers against a fresh temporary directory for each test. It covers
 * bundle-name lookup that ignores case and accepts either separator, refusal of missing or
 * ambiguous names, and names resolved against a given directory. It also covers readers that
 * reject anything but a regular file and read part of a file from either end. SetUp makes the
 * directory, TearDown removes the whole tree, and Write creates parent folders first, so a test
 * can lay out any tree before calling the helpers.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

class Files : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
        // rather than a string literal.
        char tmpl[] = "/tmp/dl-files-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    void Write(const std::string& rel, const std::string& bytes = "x")
    {
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the helper under test looks for them.
        std::ofstream(dir + "/" + rel, std::ios::binary) << bytes;
    }

    std::string dir;
};

// A bundle made where case does not count: the configuration's upper-case
// names with either separator find the files as they were unpacked.
TEST_F(Files, BundleNamesAreFoundWithoutRegardToCaseAndWithEitherSeparator)
{
    Write("demo.txt");
    Write("Data/extra.dat");
    Write("data2/Sub/x.BIN");
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"DEMO.TXT", "/demo.txt"},
        {"demo.txt", "/demo.txt"},
        {"DATA\\EXTRA.DAT", "/Data/extra.dat"},
        {"DATA/EXTRA.DAT", "/Data/extra.dat"},
        {"DATA", "/Data"},
        {".\\DATA2\\SUB\\X.BIN", "/data2/Sub/x.BIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Presetting a non-empty value proves that a successful lookup clears the problem text
        // instead of leaving what was there.
        std::string problem = "stale";
        EXPECT_EQ(platform::ResolveBundleFile(dir, c.name, problem), dir + c.path);
        EXPECT_EQ(problem, "");
    }
    // An absolute name is looked up from the root, case-blind as well.
    std::string problem;
    // The base directory is ignored for an absolute name; each component below the root is still
    // matched without regard to case.
    EXPECT_EQ(platform::ResolveBundleFile("/elsewhere", dir + "/DATA/Extra.Dat", problem), dir + "/Data/extra.dat");
}

TEST_F(Files, MissingOrAmbiguousBundleNamesAreRefusedWithTheirNames)
{
    Write("demo.txt");
    Write("DEMO.TXT");
    Write("Data/a.hex");
    Write("data/b.hex");

    platform::BundleFile two = platform::FindBundleFile(dir, "Demo.Txt");
    EXPECT_EQ(two.Result, platform::BundleLookup::Ambiguous);
    EXPECT_NE(two.Problem.find("\"DEMO.TXT\""), std::string::npos) << two.Problem;
    EXPECT_NE(two.Problem.find("\"demo.txt\""), std::string::npos) << two.Problem;
    // The lookup is ambiguous here because the folders Data and data match, even though only one
    // of them holds a.hex.
    EXPECT_EQ(platform::FindBundleFile(dir, "DATA\\A.HEX").Result, platform::BundleLookup::Ambiguous);

    platform::BundleFile none = platform::FindBundleFile(dir, "NOPE\\MAIN.TXT");
    EXPECT_EQ(none.Result, platform::BundleLookup::Missing);
    // A missing name still yields a path: the base plus the name with backslashes turned into
    // slashes and its case kept.
    EXPECT_EQ(none.Path, dir + "/NOPE/MAIN.TXT");
    EXPECT_NE(none.Problem.find("NOPE\\MAIN.TXT"), std::string::npos) << none.Problem;
    EXPECT_EQ(platform::FindBundleFile(dir, "").Result, platform::BundleLookup::Missing);
}

TEST_F(Files, RelativeNamesAreTakenFromTheGivenDirectoryNotTheCurrentOne)
{
    Write("prog/MAIN.TXT");
    Write("MAIN.TXT");
    std::string problem;
    EXPECT_EQ(platform::ResolveBundleFile(dir + "/prog", "main.txt", problem), dir + "/prog/MAIN.TXT");
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    // An empty base means the current directory, and the result stays relative.
    EXPECT_EQ(platform::ResolveBundleFile("", "main.txt", problem), "MAIN.TXT");
    fs::current_path(old);
}

// Reading a FIFO, a folder or a device as a file: refused at once with what
// the path is, never a blocking open.
TEST_F(Files, EveryReaderRefusesWhatIsNotARegularFile)
{
    // A FIFO with no writer could block an ordinary open; the timing check at the end catches such
    // a blocking open.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    fs::create_directory(dir + "/folder");
    struct Case {
        std::string path;
        const char* why;
    } cases[] = {
        {dir + "/fifo", "named pipe"},
        {dir + "/folder", "directory"},
        {"/dev/null", "device"},
        {dir + "/missing", "No such file"},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The output is preset so the test can show that a failed read leaves it untouched.
        std::string bytes = "kept", why;
        EXPECT_FALSE(platform::ReadWholeFile(c.path, bytes, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(bytes, "kept");
        uint64_t size = 0;
        // Cleared so that the next check sees only the message from ReadFilePart.
        why.clear();
        EXPECT_FALSE(platform::ReadFilePart(c.path, 10, true, bytes, size, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(platform::OpenRegularFile(c.path, why), -1);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(Files, PartsOfAFileFromEitherEnd)
{
    Write("f.bin", "0123456789");
    std::string bytes, why;
    uint64_t size = 0;
    // Asking for 4 bytes from the end of a 10-byte file gives "6789", and size reports the whole
    // length of 10.
    ASSERT_TRUE(platform::ReadFilePart(dir + "/f.bin", 4, true, bytes, size, why)) << why;
    EXPECT_EQ(bytes, "6789");
    EXPECT_EQ(size, 10u);
    ASSERT_TRUE(platform::ReadFilePart(dir + "/f.bin", 4, false, bytes, size, why));
    EXPECT_EQ(bytes, "0123");
    // A request of 400 exceeds the file, so the whole 10 bytes come back.
    ASSERT_TRUE(platform::ReadFilePart(dir + "/f.bin", 400, true, bytes, size, why));
    EXPECT_EQ(bytes, "0123456789");
    ASSERT_TRUE(platform::ReadWholeFile(dir + "/f.bin", bytes, why));
    EXPECT_EQ(bytes, "0123456789");
}

} // namespace
