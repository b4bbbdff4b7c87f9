/*
 * Tests the file-list transfer on its own, with a loopback host in place of the instrument.
 * StartFileTransfer takes the list from TDeviceInfo and writes the first line through
 * host.FileWrite. The host feeds that line to a simulated receiver and posts one 10010 command per
 * completed line into the shared TEvents queue. Draining the queue makes the transfer write its
 * next line, until it calls FileTransferDone or FileTransferFailed. Each test switches the working
 * directory to a scratch directory so that relative list entries resolve there.
 */
#include "app/FileList.h"
#include "ToolLoop.h"
#include "device/DeviceInfo.h"
#include "sim/FileReceiver.h"
#include "tests/support/ProcessWide.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace
{

// The instrument end: every write goes to the receiver; each completed line
// is acknowledged with 10010, as the answer parser would post it.
struct LoopbackHost : TFileListHost {
    TEvents* events = nullptr;
    sim::FileReceiver receiver;
    std::vector<std::string> lines; // each write as sent
    std::vector<std::string> log;
    int done = 0, failed = 0;
    int maxSeen = -1, position = 0;

    // Acknowledgements are only queued here, not dispatched; the transfer's next write happens
    // when a test drains or dispatches the queue. The receiver must consume the whole write, so
    // each write has to end on a boundary it accepts.
    void FileWrite(const char* data, int length) override
    {
        lines.emplace_back(data, static_cast<size_t>(length));
        int acks = 0;
        std::string rest = receiver.Feed(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length), acks);
        EXPECT_TRUE(rest.empty()) << rest;
        for (int i = 0; i < acks; ++i)
            PostCommand(events, 10010, nullptr);
    }
    void FileProgress(int kind, int value) override
    {
        // Kind 2 records the maximum, kind 1 sets the position and kind 20 adds to it; other kinds
        // are ignored.
        if (kind == 2)
            maxSeen = value;
        if (kind == 1)
            position = value;
        if (kind == 20)
            position += value;
    }
    void FileLog(const std::string& line) override { log.push_back(line); }
    void FileTransferDone() override { ++done; }
    void FileTransferFailed() override { ++failed; }
};

class FileListTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        host.events = &events;
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        // Zeroing the record starts FileCount at 0 with every list slot empty.
        std::memset(&info, 0, sizeof info);
    }
    void TearDown() override { std::filesystem::current_path(old); }
    // Appends one entry at the next free slot; the order of the calls is the order of the files on
    // the wire.
    void Add(const char* entry) { std::strcpy(info.FileList[info.FileCount++], entry); }
    void Drain()
    {
        int depth = 0;
        // Runs the queued events, including each acknowledgement the host posts while they are
        // handled, so one call carries a transfer to its end.
        ProcessEventsLoop(&events, depth);
    }

    ToolAwareLoop loop;
    ScratchDir dir;
    TEvents events;
    LoopbackHost host;
    TDeviceInfo info;
    // Declared after events and host, which its constructor takes, because members are built in
    // declaration order.
    TFileListTransfer transfer{&events, host};
    std::filesystem::path old;
    testsupport::ScopedLoop current{&loop};
};

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    // With the odd factor 7, any 256 consecutive indices hit each byte value once. For example, i
    // = 0 gives 13 (CR), and i = 219 gives 7 * 219 + 13 = 1546, which is 10 (LF) after masking.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 13) & 0xFF); // every byte value, CR and LF among them
    return s;
}

} // namespace

TEST_F(FileListTest, SendsEveryFileInBlocksOneLinePerAcknowledgement)
{
    std::filesystem::create_directory(dir.path / "FW");
    dir.Write("EMPTY.DAT", "");
    dir.Write("FW/B255.BIN", Pattern(255));
    dir.Write("C600.TXT", Pattern(600));
    Add("EMPTY.DAT");
    Add("FW\\B255.BIN");
    Add("C600.TXT");
    transfer.StartFileTransfer(info, 0);
    Drain();

    EXPECT_EQ(host.done, 1);
    EXPECT_EQ(host.failed, 0);
    EXPECT_FALSE(transfer.Active());
    EXPECT_EQ(host.receiver.Order(), "empty.dat;fw\\b255.bin;c600.txt;");
    const auto& files = host.receiver.Files();
    EXPECT_EQ(files.at("empty.dat"), "");
    EXPECT_EQ(files.at("fw\\b255.bin"), Pattern(255));
    EXPECT_EQ(files.at("c600.txt"), Pattern(600));

    // The wire: an empty file has no block; 255 is one block; 600 is 255, 255, 90.
    std::vector<std::string> heads;
    for (const std::string& l : host.lines)
        heads.push_back(l.compare(0, 8, "A.12010#") == 0 ? "block" + std::to_string(static_cast<uint8_t>(l[8])) : l);
    // An empty file is only its opening and closing line, and 600 bytes split as 255 + 255 + 90.
    // Names go out in lower case with the backslash kept.
    EXPECT_EQ(heads, (std::vector<std::string>{"A.12000#empty.dat\r\n", "A.12030\r\n", "A.12000#fw\\b255.bin\r\n",
                                               "block255", "A.12030\r\n", "A.12000#c600.txt\r\n", "block255",
                                               "block255", "block90", "A.12030\r\n"}));
    EXPECT_EQ(host.position, 0);
}

TEST_F(FileListTest, OkKeyIsSwallowedWhileTransferRuns)
{
    dir.Write("A.DAT", "abc");
    Add("A.DAT");
    transfer.StartFileTransfer(info, 0);
    int depth = 0;
    // Hold the acknowledgement back: the OK key comes first.
    TEventRecord ack = PopEvent(&events);
    PostKey(&events, 13);
    TEventRecord key = PopEvent(&events);
    // While the transfer is active, the key 13 is consumed and comes back as EV_NONE.
    EXPECT_EQ(DispatchEvent(&events, &events, key).Kind, EV_NONE);
    DispatchEvent(&events, &events, ack);
    ProcessEventsLoop(&events, depth);
    EXPECT_EQ(host.done, 1);
    PostKey(&events, 13); // afterwards the key travels on
    key = PopEvent(&events);
    EXPECT_EQ(DispatchEvent(&events, &events, key).Kind, EV_KEY);
}

TEST_F(FileListTest, UnreadableEntryEndsBeforeAnythingIsSentAndIsNamed)
{
    dir.Write("A.DAT", "abc");
    Add("A.DAT");
    Add("MISSING.DAT");
    transfer.StartFileTransfer(info, 1);
    Drain();
    // A.DAT is readable, yet nothing at all is written: the entries are checked before the first
    // line goes out, and the single log line names the missing one.
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(host.done, 0);
    EXPECT_EQ(host.failed, 1);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_NE(host.log[0].find("MISSING.DAT"), std::string::npos);
    EXPECT_FALSE(transfer.Active());
}

// List entries as the configuration writes them (upper case, '\') find the
// files as the bundle holds them; a FIFO among them ends the transfer before
// anything is sent, without waiting for a writer.
TEST_F(FileListTest, EntriesAreFoundAsTheBundleHoldsThemAndMustBeFiles)
{
    std::filesystem::create_directory(dir.path / "Data");
    dir.Write("Data/extra.dat", "xyz");
    dir.Write("Notes.Bin", "n");
    Add("DATA\\EXTRA.DAT");
    Add("NOTES.BIN");
    transfer.StartFileTransfer(info, 0);
    Drain();
    EXPECT_EQ(host.done, 1);
    EXPECT_EQ(host.receiver.Order(), "data\\extra.dat;notes.bin;");
    EXPECT_EQ(host.receiver.Files().at("data\\extra.dat"), "xyz");

    ASSERT_EQ(::mkfifo((dir.path / "PIPE.DAT").c_str(), 0600), 0);
    host.lines.clear();
    // The earlier two entries stay in info, so this second run lists them and PIPE.DAT, and the
    // FIFO still keeps all three from being sent. failed is 1 and the log holds one line because
    // the first run added neither.
    Add("PIPE.DAT");
    transfer.StartFileTransfer(info, 1);
    Drain();
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(host.failed, 1);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_NE(host.log[0].find("PIPE.DAT"), std::string::npos) << host.log[0];
    EXPECT_NE(host.log[0].find("FIFO"), std::string::npos) << host.log[0];
}
