// TComPort on pseudo-terminals with its real threads (real time, short).
#include "SerialTestUtil.h"

#include "comport/ComPort.h"
#include "comport/ComThreads.h"
#include "platform/PortTable.h"
#include "platform/RealMessageLoop.h"
#include "tests/support/ProcessWide.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

using namespace serialtest;

namespace
{

class ComPortPty : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (auto& p : ptys)
            ASSERT_TRUE(p.ok());
        platform::SetPortTableOverride(std::vector<std::string>{ptys[0].path(), ptys[1].path(), ptys[2].path()});
        port = std::make_unique<TComPort>();
        // A timeout of 1 ms per character, which ReadWaitingForBytesEndsWhenTheLineGoes relies on:
        // a 5000-byte read may then wait 5 s.
        port->V24()->Record().RXTimeOutproChar = 1;
    }
    void TearDown() override
    {
        // The port is closed here, before the members are destroyed. At this point the loop is
        // still current and the pty pairs still exist, so the port's threads stop against live
        // descriptors. Only then is the table override removed.
        port.reset();
        platform::SetPortTableOverride(std::nullopt);
    }

    // Pumps the real loop so that posted notifications reach the Recorder. Returns true once at
    // least n notes of msg have arrived, or false after ms.
    bool WaitNotes(uint32_t msg, size_t n, uint32_t ms = 2000)
    {
        return PumpUntil([&] { return owner.Count(msg) >= n; }, ms);
    }

    platform::RealMessageLoop loop;
    ScriptedDialogs dialogs;
    PtyPair ptys[3];
    Recorder owner;
    std::unique_ptr<TComPort> port;
    testsupport::ScopedLoop current{&loop, &dialogs};
};

TEST_F(ComPortPty, WriteAndReadWithTheTerminatingZeroRule)
{
    // Runs twice, with KeinString false and then true. The visible difference is buf[8]: a '\0'
    // appended after the 8 bytes, or the 'x' left untouched.
    for (const bool noString : {false, true}) {
        SCOPED_TRACE(noString);
        port->V24()->Record().KeinString = noString;
        ASSERT_NE(port->Open(&owner, 0, 0, true), kInvalidV24Handle);
        // A length of -1 makes Write measure the string up to its terminating zero, which is 8
        // bytes here.
        EXPECT_EQ(port->Write("A.1000\r\n", -1, false), 8);
        EXPECT_EQ(ptys[0].Read(1000, 8), "A.1000\r\n");

        ptys[0].Write("I.1234\r\n");
        ASSERT_TRUE(WaitNotes(V24_MSG_RXDATA, 1));
        // Port index 0 is reported as 1, i.e. the port number is the index plus one.
        EXPECT_EQ(owner.notes[0].com, 1u);
        char buf[32];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(port->Read(buf, 30), 8);
        EXPECT_EQ(std::string(buf, 8), "I.1234\r\n");
        EXPECT_EQ(buf[8], noString ? 'x' : '\0');
        port->Close();
        // Cleared so that the second round's WaitNotes waits for a fresh note instead of counting
        // the old one.
        owner.notes.clear();
    }
    // After Close, Read and Write report V24_NOT_OPEN and GetWriteStatus gives null.
    EXPECT_EQ(port->Read(nullptr, 0), V24_NOT_OPEN);
    EXPECT_EQ(port->Write("x", 1, false), V24_NOT_OPEN);
    EXPECT_EQ(port->GetWriteStatus(), nullptr);
}

TEST_F(ComPortPty, VxoFramingAndBlockLimit)
{
    // With this handshake, each write is framed by one byte before and one after it. The returned
    // count is therefore data plus 2: 4 becomes 6. The explicit length also carries the embedded
    // zero.
    port->V24()->Record().Handshake = VXO_XonXoff;
    ASSERT_NE(port->Open(&owner, 0, 0, false), kInvalidV24Handle);
    EXPECT_EQ(port->Write("AB\0C", 4, false), 6);
    EXPECT_EQ(ptys[0].Read(1000, 6), std::string("\x13"
                                                 "AB\0C"
                                                 "\x11",
                                                 6));

    // Two framing bytes leave room for 32766 bytes of data.
    std::string big(32767, 'z');
    // 32767 data bytes plus 2 framing bytes exceed the limit by one, so the whole block is
    // refused.
    EXPECT_EQ(port->Write(big.data(), 32767, false), V24_SHORT_WRITE);
    EXPECT_EQ(port->Write("Q", -1, false), 3); // refusing the block blocked nothing
    // The master must see exactly these three bytes, with nothing of the refused block in front of
    // them.
    EXPECT_EQ(ptys[0].Read(500, 3), "\x13Q\x11");
}

TEST_F(ComPortPty, SecondOpenIsRefusedAndThePortListedBusy)
{
    // Takes index 2, which is COM3.
    ASSERT_NE(port->Open(&owner, 0, 2, false), kInvalidV24Handle);
    TComPort other;
    // The other component sees all three devices, but only two are usable. The usable list skips
    // the busy index 2 and keeps indices 0 and 1 in order.
    EXPECT_EQ(other.GetMaxV24Devices(), 3);
    ASSERT_EQ(other.GetMaxV24Useable(), 2);
    EXPECT_EQ(other.Get_UseableV24(0), 0);
    EXPECT_EQ(other.Get_UseableV24(1), 1);

    other.SetLanguage(1);
    // The true last argument lets the refusal reach the scripted dialogs, and exactly one text is
    // recorded.
    EXPECT_EQ(other.Open(&owner, 0, 2, true), kInvalidV24Handle);
    EXPECT_FALSE(other.IsOpen());
    ASSERT_EQ(dialogs.texts.size(), 1u);
    // rfind with a start position of 0 is a prefix test.
    EXPECT_EQ(dialogs.texts[0].rfind("Cannot open COM3! ", 0), 0u) << dialogs.texts[0];
    EXPECT_NE(dialogs.texts[0].find("busy"), std::string::npos);
    EXPECT_EQ(dialogs.captions[0], "Error");

    other.SetLanguage(0);
    EXPECT_EQ(other.Open(&owner, 0, 2, true), kInvalidV24Handle);
    EXPECT_EQ(dialogs.texts[1].rfind("COM3 konnte nicht ge\xF6"
                                     "ffnet werden!",
                                     0),
              0u);
    // Opening an open component changes nothing.
    const V24Handle h = port->Handle();
    // The same handle comes back even though a different index is passed. PortNumber stays 3.
    EXPECT_EQ(port->Open(&owner, 0, 0, false), h);
    EXPECT_EQ(port->PortNumber(), 3);
}

TEST_F(ComPortPty, OneNotificationPerBurstAndANewOneAfterRead)
{
    ASSERT_NE(port->Open(&owner, 0, 0, false), kInvalidV24Handle);
    ptys[0].Write("abc");
    ASSERT_TRUE(WaitNotes(V24_MSG_RXDATA, 1));
    ptys[0].Write("def");
    // Only gives the reader time: the predicate never holds. While the first burst is unread, the
    // second burst must not raise a second notification.
    PumpUntil([] { return false; }, 400);
    EXPECT_EQ(owner.Count(V24_MSG_RXDATA), 1u);

    char buf[64];
    // One read returns both bursts, 3 + 3 = 6 bytes.
    EXPECT_EQ(port->Read(buf, 63), 6);
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(owner.Count(V24_MSG_RXDATA), 1u); // nothing left, nothing new

    ptys[0].Write("g");
    ASSERT_TRUE(WaitNotes(V24_MSG_RXDATA, 2));
    // Re-arms the notification without a read, so "h" alone produces the third note.
    port->Reset_SetAktiv();
    ptys[0].Write("h");
    ASSERT_TRUE(WaitNotes(V24_MSG_RXDATA, 3)); // re-armed without a read
}

// Restores the watchdog interval a test has shortened.
struct ShortWatchdog {
    // Resets the interval in the destructor, so a failed ASSERT that leaves the test early cannot
    // carry the short watchdog into later tests.
    explicit ShortWatchdog(uint32_t ms) { TV24Notifier::SetWatchdogMs(ms); }
    ~ShortWatchdog() { TV24Notifier::SetWatchdogMs(TV24Notifier::kWatchdogMs); }
};

TEST_F(ComPortPty, WatchdogRepostsWhenTheOwnerNeverReads)
{
    constexpr uint32_t kMs = 600;
    ShortWatchdog watchdog(kMs);
    ASSERT_NE(port->Open(&owner, 0, 0, false), kInvalidV24Handle);
    ptys[0].Write("1");
    ASSERT_TRUE(WaitNotes(V24_MSG_RXDATA, 1));
    PumpUntil([] { return false; }, 300);
    ptys[0].Write("2"); // seen
    PumpUntil([] { return false; }, 300);
    ptys[0].Write("3"); // starts the clock
    const uint32_t started = platform::GetTickCount();
    ASSERT_TRUE(WaitNotes(V24_MSG_RXDATA, 2, kMs + 2000));
    // The note's tick minus the start tick. The test accepts 600 to 1600 ms after the write of
    // "3".
    const uint32_t after = owner.notes.back().tick - started;
    EXPECT_GE(after, kMs);
    EXPECT_LE(after, kMs + 1000);
}

TEST_F(ComPortPty, CloseRestoresTheTerminalSettings)
{
    TermSnapshot before;
    // A second slave descriptor that only observes the settings. O_NOCTTY keeps it from becoming
    // the process's controlling terminal.
    const int fd = ::open(ptys[1].path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(GetTermSnapshot(fd, before));

    port->V24()->Record().Baudrate = B256000;
    port->V24()->Record().Paritaet = Mark;
    ASSERT_NE(port->Open(&owner, 0, 1, false), kInvalidV24Handle);
    EXPECT_EQ(port->LoadV24Parameter().baudRate, 256000u);
    EXPECT_EQ(port->LoadV24Parameter().parity, platform::SerialParity::Mark);
    TermSnapshot during;
    ASSERT_TRUE(GetTermSnapshot(fd, during));
    // B256000 and Mark parity must change the snapshot while the port is open; after Close it must
    // equal the first one again.
    EXPECT_NE(during, before);
    port->Close();

    TermSnapshot after;
    ASSERT_TRUE(GetTermSnapshot(fd, after));
    ::close(fd);
    EXPECT_EQ(after, before);
}

TEST_F(ComPortPty, BackgroundBlockPendingAtCloseIsSent)
{
    ASSERT_NE(port->Open(&owner, 0, 0, false), kInvalidV24Handle);
    const std::string block(3000, 'b');
    // The true last argument hands the block to the background writer, and the call returns 3000
    // at once. Close must still deliver every byte.
    EXPECT_EQ(port->Write(block.data(), -1, true), 3000);
    port->Close();
    EXPECT_EQ(ptys[0].Read(2000, 3000), block);
}

TEST_F(ComPortPty, ShortWriteBlocksUntilGetWriteStatusAndBusyWriterRefuses)
{
    // A 50 ms timeout with nothing added per character, so a write to a full pty gives up quickly.
    port->V24()->Record().TXTimeOut = 50;
    port->V24()->Record().TXTimeOutproChar = 0;
    ASSERT_NE(port->Open(&owner, 0, 0, false), kInvalidV24Handle);
    // Nobody reads the master: the pty fills up and a write runs short.
    const std::string block(30000, 's');
    int r = 0;
    // Up to 20 blocks of 30000 bytes, until the unread pty buffer fills and one write runs short.
    for (int i = 0; i < 20 && r != V24_SHORT_WRITE; ++i)
        r = port->Write(block.data(), static_cast<int>(block.size()), false);
    ASSERT_EQ(r, V24_SHORT_WRITE);
    // Once a write has run short, foreground and background writes alike keep returning
    // V24_SHORT_WRITE until GetWriteStatus is called.
    EXPECT_EQ(port->Write("x", 1, false), V24_SHORT_WRITE);
    EXPECT_EQ(port->Write("x", 1, true), V24_SHORT_WRITE);

    ASSERT_NE(port->GetWriteStatus(), nullptr);
    EXPECT_FALSE(*port->GetWriteStatus());
    // The background writer now waits on the full line: it is busy.
    port->ChangeV24TimeOut(-1, 1500, -1, -1);
    // The first background write is accepted. The second is refused while the first still waits on
    // the full line.
    EXPECT_EQ(port->Write("y", 1, true), 1);
    EXPECT_EQ(port->Write("z", 1, true), V24_WRITER_BUSY);
    // Draining the master frees room. GetWriteStatus then clears the short-write state, and
    // foreground writes are retried until one returns 1.
    ptys[0].Read(300);
    port->GetWriteStatus();
    ASSERT_TRUE(PumpUntil([&] { return port->Write("k", 1, false) == 1; }, 2000));
}

// CPU time of the whole process in ms (every thread of it).
double ProcessCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Example: 2 s and 500000 ns give 2000 + 0.5 = 2000.5 ms.
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU the process takes while the main thread sleeps: a reader that polls a
// dead port spins a whole core (300 ms in 300 ms); a parked one takes none.
double CpuWhileIdle(int ms)
{
    const double before = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return ProcessCpuMs() - before;
}

TEST_F(ComPortPty, LostLineIsReportedOnceAndTheReaderTakesNoCpu)
{
    // With and without a data notification outstanding when the line goes.
    for (const bool outstanding : {false, true}) {
        SCOPED_TRACE(outstanding);
        // Each round uses its own pty pair: the first round's pair has been hung up by then. Index
        // 0 is used without a pending notification, index 1 with one.
        const int i = outstanding ? 1 : 0;
        owner.notes.clear();
        ASSERT_NE(port->Open(&owner, 0, i, false), kInvalidV24Handle);
        if (outstanding) {
            ptys[i].Write("abc");
            ASSERT_TRUE(WaitNotes(V24_MSG_RXDATA, 1));
        }
        ptys[i].HangUp();
        ASSERT_TRUE(WaitNotes(V24_MSG_LOST, 1));
        // The loss note carries the port number, index plus one.
        EXPECT_EQ(owner.notes.back().com, static_cast<uintptr_t>(i + 1));
        EXPECT_TRUE(port->Lost());

        // The port stays open until its owner closes it: nothing may spin.
        EXPECT_LT(CpuWhileIdle(300), 30.0);
        PumpUntil([] { return false; }, 200);
        EXPECT_EQ(owner.Count(V24_MSG_LOST), 1u); // once
        char buf[16];
        // After the loss, Read and Write both refuse with V24_NOT_OPEN, although the component is
        // open until Close.
        EXPECT_EQ(port->Read(buf, 10), V24_NOT_OPEN);
        EXPECT_EQ(port->Write("A.1000\r\n", -1, false), V24_NOT_OPEN);

        port->Close();
        EXPECT_FALSE(port->IsOpen());
        EXPECT_TRUE(port->Lost()); // kept for the owner's reopen
        // The device path survives Close, which lets Reopen look up the same name.
        EXPECT_EQ(port->DevicePath(), ptys[i].path());
    }
}

TEST_F(ComPortPty, ReadWaitingForBytesEndsWhenTheLineGoes)
{
    ASSERT_NE(port->Open(&owner, 0, 0, false), kInvalidV24Handle);
    // 1 ms per byte: this read may wait 5 s for its bytes.
    std::thread pull([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ptys[0].HangUp();
    });
    const auto start = std::chrono::steady_clock::now();
    char buf[5001];
    const int n = port->Read(buf, 5000);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Joined before the checks, so the thread never outlives the fixture's pty pairs.
    pull.join();
    EXPECT_EQ(n, 0);
    EXPECT_LT(took, 2000);
    EXPECT_TRUE(WaitNotes(V24_MSG_LOST, 1));
}

TEST_F(ComPortPty, ReopenFindsTheReplugedAdapterUnderItsOldName)
{
    char tmpl[] = "/tmp/dl-replug-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    // A symlink to the slave stands for the adapter's name. The override makes it the only table
    // entry, so index 0 is COM1.
    const std::string name = (dir / "ttyADAPTER").string();
    ASSERT_EQ(::symlink(ptys[0].path().c_str(), name.c_str()), 0);
    platform::SetPortTableOverride(std::vector<std::string>{name});

    ASSERT_NE(port->Open(&owner, 0, 0, false), kInvalidV24Handle);
    EXPECT_EQ(port->DevicePath(), name);
    // Changed before the loss. After Reopen, LoadV24Parameter must still show 38400.
    port->ChangeBaudrate(B_38400); // what the search had set
    ptys[0].HangUp();
    ASSERT_TRUE(WaitNotes(V24_MSG_LOST, 1));
    port->Close();

    // Not plugged in again yet: the old name leads nowhere.
    EXPECT_EQ(port->Reopen(), kInvalidV24Handle);
    EXPECT_TRUE(port->Lost());

    PtyPair replugged;
    ASSERT_TRUE(replugged.ok());
    const std::string fresh = name + ".new";
    ASSERT_EQ(::symlink(replugged.path().c_str(), fresh.c_str()), 0);
    // The new link is made under a side name and renamed over the old one, so the name is replaced
    // in one step.
    ASSERT_EQ(std::rename(fresh.c_str(), name.c_str()), 0);

    ASSERT_NE(port->Reopen(), kInvalidV24Handle);
    EXPECT_TRUE(port->IsOpen());
    EXPECT_FALSE(port->Lost());
    EXPECT_EQ(port->PortNumber(), 1);
    EXPECT_EQ(port->LoadV24Parameter().baudRate, 38400u);
    EXPECT_EQ(port->Write("A.1000\r\n", -1, false), 8);
    EXPECT_EQ(replugged.Read(1000, 8), "A.1000\r\n");
    replugged.Write("!\r\n");
    ASSERT_TRUE(WaitNotes(V24_MSG_RXDATA, 1));
    char buf[16];
    EXPECT_EQ(port->Read(buf, 10), 3);
    EXPECT_EQ(std::string(buf, 3), "!\r\n");
    // Reopening raises no further loss note.
    EXPECT_EQ(owner.Count(V24_MSG_LOST), 1u);
    port->Close();
    std::filesystem::remove_all(dir);
}

} // namespace
