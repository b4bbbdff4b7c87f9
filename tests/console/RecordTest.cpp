// The pieces of the run record: SHA-256, the hex dump of the line trace,
// the report's JSON, the per-port names of the service bench.
#include "console/Bundle.h"
#include "console/EachPort.h"
#include "console/RunRecord.h"
#include "platform/Sha256.h"

#include "ReportSchema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

// Known digests for the empty string, a short text, 56 bytes and a million 'a's, then the same
// million fed in pieces.
TEST(Sha256, KnownVectors)
{
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::Sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
    // Fed in pieces that straddle the blocks: the same digest.
    platform::Sha256 pieces;
    const std::string text(1000000, 'a');
    // 37 does not divide 64, so the pieces keep crossing block edges; 37 × 27027 = 999999, so the
    // last piece is 1 byte, and min keeps it inside the text.
    for (size_t at = 0; at < text.size(); at += 37)
        pieces.Update(text.data() + at, std::min<size_t>(37, text.size() - at));
    EXPECT_EQ(pieces.HexDigest(), cases[3].digest);
}

TEST(LineTrace, HexDumpWithSettingsAndDirection)
{
    console::TLineTrace trace;
    platform::SerialLineState s;
    s.baudRate = 4800;
    s.parity = platform::SerialParity::Even;
    // The length 20 is given so that the embedded zero byte and what follows it are kept; the
    // literal alone would stop at \x00.
    const std::string bytes("A.1111\r\n\x00\xff"
                            "0123456789",
                            20);
    // Port number 1 prints as COM1 and true as sent; 8E1 follows from the even parity set above on
    // an otherwise default state, which prints as 9600 8N1 in the second record.
    trace.Record(1, "/dev/pts/3", true, bytes.data(), bytes.size(), s);
    // An empty device path prints as "-", and a single byte is written "1 byte".
    trace.Record(2, "", false, "!", 1, platform::SerialLineState{});
    const std::string text = trace.Text();
    // "hh:mm:ss.mmm  COM1 /dev/pts/3  4800 8E1  sent 20 bytes"
    EXPECT_NE(text.find("  COM1 /dev/pts/3  4800 8E1  sent 20 bytes\n"
                        "  0000  41 2e 31 31 31 31 0d 0a  00 ff 30 31 32 33 34 35  A.1111....012345\n"
                        "  0010  36 37 38 39                                       6789\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  COM2 -  9600 8N1  received 1 byte\n  0000  21"), std::string::npos) << text;
    // Position 2 is the colon after the hours, so each record starts with its time.
    EXPECT_EQ(text[2], ':');
    // The counters add up the payload sizes for each direction: 20 sent, 1 received.
    EXPECT_EQ(trace.BytesSent(), 20u);
    EXPECT_EQ(trace.BytesReceived(), 1u);
}

TEST(RunReport, FollowsTheSchemaFilledAndEmpty)
{
    console::TRunReport r;
    r.program = "download";
    // First check: with only the basics set, the unset fields must still appear with a type the
    // schema allows.
    r.started = r.finished = console::TimeStamp();
    r.result = "waiting";
    r.exitCode = 3;
    reportschema::Check(r.ToJson(), DL_SOURCE_DIR "/docs/report-schema.md");
    // The parser rejects raw control characters, so getting this text back exactly shows ToJson
    // escaped the quote, backslash, tab, newline and bell.
    r.failureReason = "quote \" backslash \\ tab \t newline \n bell \a";
    r.port = "COM1";
    r.devicePath = "/dev/ttyUSB0";
    // The UTF-8 bytes of an umlaut must come back unchanged.
    r.instrumentName = "Ger\xC3\xA4t";
    r.programFileSha256 = platform::Sha256Hex("x");
    // 5000000000 does not fit in 32 bits; the parser keeps the digits as written, so the
    // comparison is exact.
    r.bytesSent = 5000000000ull;
    reportschema::Check(r.ToJson(), DL_SOURCE_DIR "/docs/report-schema.md");
    const minijson::Value v = minijson::Parse(r.ToJson());
    EXPECT_EQ(v.members.at("failure_reason").text, *r.failureReason);
    EXPECT_EQ(v.members.at("instrument_name").text, "Ger\xC3\xA4t");
    EXPECT_EQ(v.members.at("bytes_sent").text, "5000000000");
}

TEST(EachPort, WorkersGetTheirPortAndTheirOwnFiles)
{
    // The port goes before the last extension of the file name only; a dot in a folder name or the
    // leading dot of a hidden file is not taken as an extension.
    EXPECT_EQ(console::PerPortName("/tmp/run.json", "COM2"), "/tmp/run-COM2.json");
    EXPECT_EQ(console::PerPortName("trace", "COM1"), "trace-COM1");
    EXPECT_EQ(console::PerPortName("/tmp/a.b/trace", "COM1"), "/tmp/a.b/trace-COM1");
    EXPECT_EQ(console::PerPortName(".hidden", "COM1"), ".hidden-COM1");
    const char* argv[] = {"download",    "--each-port", "--port", "/dev/a", "--port=/dev/b", "--report", "r.json",
                          "--log=l.txt", "--trace",     "t",      "--yes",  "--console",     "BUNDLE"};
    // Index 2 gives COM2; --each-port and both --port forms are dropped, the names of report, log
    // and trace get the suffix in either option form, and --console and the worker's own --port
    // come last.
    EXPECT_EQ(console::WorkerArguments(13, const_cast<char**>(argv), "/dev/b", 2),
              (std::vector<std::string>{"download", "--report", "r-COM2.json", "--log=l-COM2.txt", "--trace", "t-COM2",
                                        "--yes", "BUNDLE", "--console", "--port", "/dev/b"}));
}

TEST(Bundle, TheLastFolderIsRememberedInTheUserConfiguration)
{
    char tmpl[] = "/tmp/dl-bundle-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // XDG_CONFIG_HOME is pointed into the temp folder and restored at the end, so the user's own
    // remembered folder is neither read nor overwritten.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    EXPECT_EQ(console::LastBundleFile(), dir + "/config/download/last-bundle");
    EXPECT_EQ(console::LastBundle(), "");
    EXPECT_FALSE(console::HasConfiguration(dir));
    // The upper-case name still counts as the configuration.
    std::ofstream(dir + "/UPDATE.INI") << "Language=0\r\n"; // named as on Windows
    EXPECT_TRUE(console::HasConfiguration(dir));
    std::string error;
    ASSERT_TRUE(console::RememberBundle(dir, error)) << error;
    EXPECT_EQ(console::LastBundle(), dir);
    // A remembered folder that is gone is no answer.
    ASSERT_TRUE(console::RememberBundle(dir + "/gone", error)) << error;
    EXPECT_EQ(console::LastBundle(), "");
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
}
