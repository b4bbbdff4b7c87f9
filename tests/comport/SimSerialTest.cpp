// The simulated line and TComPort on it, in virtual time: pacing, garbling,
// line errors, and the reader's notification logic driven by the line.
#include "SerialTestUtil.h"

#include "comport/ComPort.h"
#include "platform/PortTable.h"
#include "platform/RealMessageLoop.h"
#include "platform/SimSerial.h"
#include "platform/VirtualMessageLoop.h"
#include "tests/support/ProcessWide.h"

#include <gtest/gtest.h>

#include <memory>

using namespace serialtest;

namespace
{

// Records what arrives and when; can answer.
class EchoDevice : public platform::SimDevice
{
  public:
    // The stored end is the one Say sends on and the one OnReceive reads the virtual clock from.
    void Attach(platform::SimLineEnd* l) override { line = l; }
    // Each delivery appends its bytes and one timestamp, so ticks gets one entry per delivery, not
    // per byte. More than one entry means a block arrived in pieces.
    void OnReceive(const uint8_t* data, size_t n) override
    {
        got.insert(got.end(), data, data + n);
        ticks.push_back(line->Now());
    }
    std::string Got() const { return std::string(got.begin(), got.end()); }
    void Say(const std::string& s) { line->Send(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

    platform::SimLineEnd* line = nullptr;
    std::vector<uint8_t> got;
    std::vector<uint32_t> ticks;
};

// Builds a three-slot port table over a virtual loop: sim:a, an empty slot, then sim:b. Port index
// 0 is therefore sim:a and index 2 is sim:b in every test here.
class SimSerial : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The returned line is the host-side handle used for HangUp, error injection and the host
        // settings checks. The device gets its own end through Attach.
        line = platform::RegisterSimulatedPort("sim:a", &device);
        platform::RegisterSimulatedPort("sim:b", &other);
        platform::SetPortTableOverride(std::vector<std::string>{"sim:a", "", "sim:b"});
        port = std::make_unique<TComPort>();
        port->V24()->Record().RXTimeOutproChar = 1; // as the main window sets it
        platform::SimLineSettings s;
        s.baud = 9600;
        // Only the device end is set here. The host end takes its settings when the port opens, so
        // a test can make the two ends disagree.
        device.line->SetDeviceSettings(s);
    }
    void TearDown() override
    {
        // The port is released before its lines are unregistered, so it closes while the simulated
        // port still exists.
        port.reset();
        platform::UnregisterSimulatedPort("sim:a");
        platform::UnregisterSimulatedPort("sim:b");
        platform::SetPortTableOverride(std::nullopt);
    }
    void OpenAt(BaudTag baud, ParitaetTag parity = NoParity)
    {
        port->V24()->Record().Baudrate = baud;
        port->V24()->Record().Paritaet = parity;
        // Open takes baud rate and parity from the record, so they are written there first. Index
        // 0 is sim:a.
        ASSERT_NE(port->Open(&owner, 0, 0, false), kInvalidV24Handle);
    }

    platform::VirtualMessageLoop loop;
    ScriptedDialogs dialogs;
    EchoDevice device, other;
    platform::SimSerialLine* line = nullptr;
    Recorder owner;
    std::unique_ptr<TComPort> port;
    // Declared last, so it is built after the loop and dialogs and torn down before them.
    testsupport::ScopedLoop current{&loop, &dialogs};
};

TEST_F(SimSerial, BytesTakeTheirTimeAtTheBaudRate)
{
    struct Case {
        BaudTag baud;
        ParitaetTag parity;
        char simParity;
        uint32_t ms; // 96 bytes
    };
    // The expected times fit 10 bits per byte without parity and 11 with it: 96 x 10 / 9600 s =
    // 100 ms, 96 x 11 / 9600 s = 110 ms, and 96 x 10 / 1200 s = 800 ms.
    for (const Case c :
         {Case{B__9600, NoParity, 'N', 100}, Case{B__9600, Even, 'E', 110}, Case{B__1200, NoParity, 'N', 800}}) {
        SCOPED_TRACE(c.ms);
        platform::SimLineSettings s;
        s.baud = BaudTagToRate(c.baud);
        s.parity = c.simParity;
        // Both ends are set alike in each case, so only the pacing is under test.
        device.line->SetDeviceSettings(s);
        OpenAt(c.baud, c.parity);
        device.got.clear();
        device.ticks.clear();
        const uint32_t start = loop.TickCount();
        const std::string block(96, 'p');
        EXPECT_EQ(port->Write(block.data(), 96, false), 96);
        loop.RunUntil([&] { return device.got.size() == 96; });
        EXPECT_EQ(device.Got(), block);
        // Measured to the last delivery, so the time covers the whole block.
        EXPECT_EQ(device.ticks.back() - start, c.ms);
        EXPECT_GT(device.ticks.size(), 1u); // the bytes trickle in
        port->Close();
    }
}

TEST_F(SimSerial, DisagreeingEndsGarbleAndReportLineErrors)
{
    OpenAt(B__4800); // the device stays at 9600
    EXPECT_EQ(port->Write("A.1000\r\n", -1, false), 8);
    loop.RunUntil([&] { return device.got.size() == 8; });
    // With the ends disagreeing, the device still receives eight bytes, just not the ones written.
    EXPECT_NE(device.Got(), "A.1000\r\n");

    device.Say("I.12\r\n");
    // Bytes arriving at the wrong rate raise a framing note and are still handed to Read.
    loop.RunUntil([&] { return owner.Count(V24_MSG_FRAMING) == 1; });
    char buf[16];
    ASSERT_EQ(port->Read(buf, 15), 6);
    EXPECT_NE(std::string(buf, 6), "I.12\r\n");

    // Same rate, other parity: parity errors, still garbled.
    port->ChangeV24Parameter(B__9600, S_1, Even, false);
    device.Say("I.12\r\n");
    loop.RunUntil([&] { return owner.Count(V24_MSG_PARITY) == 1; });
    ASSERT_EQ(port->Read(buf, 15), 6);
    EXPECT_NE(std::string(buf, 6), "I.12\r\n");

    // Agreeing again: clean.
    port->ChangeV24Parameter(B__9600, S_2, NoParity, false);
    EXPECT_EQ(line->HostSettings().stopBits, 2);
    device.Say("I.12\r\n");
    // The third RXDATA note belongs to this reply; each garbled reply before it counted as well.
    loop.RunUntil([&] { return owner.Count(V24_MSG_RXDATA) == 3; });
    // std::string(buf) needs a NUL after the six bytes, which is why only 15 of the 16 bytes are
    // requested.
    ASSERT_EQ(port->Read(buf, 15), 6);
    EXPECT_EQ(std::string(buf), "I.12\r\n");
}

TEST_F(SimSerial, HungUpLineIsReportedOnceAndOpensAgainAfterReconnect)
{
    OpenAt(B__9600);
    device.Say("I.1"); // a notification outstanding when the line goes
    loop.RunUntil([&] { return owner.Count(V24_MSG_RXDATA) == 1; });
    // The partial reply already raised a notification that is still unanswered when the line
    // drops. The checks below show it is not repeated.
    line->HangUp();
    device.Say("2\r\n"); // lost with the line
    loop.Advance(10000);
    // Ten seconds of virtual time give any retries room to fire. There is still exactly one LOST
    // note, for COM1, and no further RXDATA.
    EXPECT_EQ(owner.Count(V24_MSG_LOST), 1u);
    EXPECT_EQ(owner.notes.back().com, 1u);
    EXPECT_EQ(owner.Count(V24_MSG_RXDATA), 1u);
    EXPECT_TRUE(port->Lost());
    char buf[16];
    // A lost port refuses reads and writes with V24_NOT_OPEN.
    EXPECT_EQ(port->Read(buf, 15), V24_NOT_OPEN);
    EXPECT_EQ(port->Write("A.1000\r\n", -1, false), V24_NOT_OPEN);

    port->Close();
    EXPECT_EQ(port->Reopen(), kInvalidV24Handle); // still unplugged
    EXPECT_TRUE(port->Lost());
    line->Reconnect();
    // Once the line is back, the same port object opens again and Lost clears.
    ASSERT_NE(port->Reopen(), kInvalidV24Handle);
    EXPECT_FALSE(port->Lost());
    device.got.clear();
    EXPECT_EQ(port->Write("A.1000\r\n", -1, false), 8);
    loop.RunUntil([&] { return device.got.size() == 8; });
    EXPECT_EQ(device.Got(), "A.1000\r\n");
    device.Say("!\r\n");
    // The count continues from the note raised before the hang-up.
    loop.RunUntil([&] { return owner.Count(V24_MSG_RXDATA) == 2; });
    ASSERT_EQ(port->Read(buf, 15), 3);
    EXPECT_EQ(std::string(buf), "!\r\n");
    // Reconnecting adds no second LOST note.
    EXPECT_EQ(owner.Count(V24_MSG_LOST), 1u);
}

TEST_F(SimSerial, InjectedErrorsArePostedInTableOrder)
{
    OpenAt(B__9600);
    struct Case {
        unsigned errors;
        std::vector<uint32_t> msgs;
    };
    // Whatever the bit order, notes come as framing, then overrun, then parity. An event with no
    // bits still counts as framing, while queue overflow and break post nothing.
    const Case cases[] = {
        {platform::kLineFraming | platform::kLineOverrun, {V24_MSG_FRAMING, V24_MSG_OVERRUN}},
        {platform::kLineParity | platform::kLineOverrun | platform::kLineFraming,
         {V24_MSG_FRAMING, V24_MSG_OVERRUN, V24_MSG_PARITY}},
        {0, {V24_MSG_FRAMING}}, // an error event with an empty word
        {platform::kLineQueueOverflow, {}},
        {platform::kLineBreak, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errors);
        // Notes are cleared for each case, so each comparison sees only this injection.
        owner.notes.clear();
        line->InjectLineErrors(c.errors);
        loop.ProcessMessages();
        std::vector<uint32_t> got;
        for (const Note& n : owner.notes)
            got.push_back(n.msg);
        EXPECT_EQ(got, c.msgs);
        // Every note names COM1, the port at table index 0.
        for (const Note& n : owner.notes)
            EXPECT_EQ(n.com, 1u);
    }
}

TEST_F(SimSerial, NotificationFlowRunsTheSameLogicInVirtualTime)
{
    OpenAt(B__9600);
    device.Say("abc");
    // The first bytes on a quiet line are notified at once. The next bytes get no note of their
    // own until a read.
    loop.RunUntil([&] { return owner.Count(V24_MSG_RXDATA) == 1; });
    device.Say("d"); // seen
    loop.Advance(500);
    device.Say("e"); // the watchdog starts
    loop.Advance(10);
    // The clock starts 10 ms after 'e'. The accepted window of 5000 to 6100 ms is counted from
    // that point.
    const uint32_t started = loop.TickCount();
    EXPECT_EQ(owner.Count(V24_MSG_RXDATA), 1u);
    // No read has happened, so the second note can only come from the watchdog.
    loop.RunUntil([&] { return owner.Count(V24_MSG_RXDATA) == 2; });
    const uint32_t after = owner.notes.back().tick - started;
    EXPECT_GT(after, 5000u);
    EXPECT_LE(after, 6100u);

    // A read re-arms; with nothing left nothing more comes, and the loop
    // is not kept busy (a wait with nothing to come fails at once).
    char buf[16];
    // All five bytes, abc, d and e, are waiting together and come back in one read.
    EXPECT_EQ(port->Read(buf, 15), 5);
    loop.Advance(3000);
    EXPECT_EQ(owner.Count(V24_MSG_RXDATA), 2u);
    EXPECT_THROW(loop.WaitMessage(platform::kInfinite), platform::StuckLoopError);
}

TEST_F(SimSerial, NotificationPauseLetsBytesCollect)
{
    // RXNotification is set before Open, and the open port reports it through
    // GetRXNotificationTime.
    port->V24()->Record().RXNotification = 200;
    OpenAt(B__9600);
    EXPECT_EQ(port->GetRXNotificationTime(), 200);
    device.Say("ab");
    loop.RunUntil([&] { return owner.Count(V24_MSG_RXDATA) == 1; });
    char buf[16];
    port->Read(buf, 15);
    device.Say("c");
    loop.Advance(100);
    EXPECT_EQ(owner.Count(V24_MSG_RXDATA), 1u); // still pausing
    loop.RunUntil([&] { return owner.Count(V24_MSG_RXDATA) == 2; });
    // The pause is measured between the ticks of the two notes.
    EXPECT_GE(owner.notes.back().tick - owner.notes.front().tick, 200u);
}

TEST_F(SimSerial, PortListsAndOpenRules)
{
    // Table: sim:a (COM1), nothing (COM2), sim:b (COM3), b held elsewhere.
    platform::FindSimulatedPort("sim:b")->SetHeldElsewhere(true);
    // Check_AllV24 rebuilds both lists. The device list holds the table slots with a line behind
    // them; the useable list holds only those that can be opened now.
    port->Check_AllV24();
    ASSERT_EQ(port->GetMaxV24Devices(), 2);
    EXPECT_EQ(port->Get_DeviceV24(0), 0);
    EXPECT_EQ(port->Get_DeviceV24(1), 2);
    ASSERT_EQ(port->GetMaxV24Useable(), 1);
    EXPECT_EQ(port->Get_UseableV24(0), 0);

    // COM3 is held elsewhere and COM2 is an empty slot, so both opens fail. With the last argument
    // true, each failure shows a dialog, giving two texts in that order.
    EXPECT_EQ(port->Open(&owner, 0, 2, true), kInvalidV24Handle);
    EXPECT_EQ(port->Open(&owner, 0, 1, true), kInvalidV24Handle);
    ASSERT_EQ(dialogs.texts.size(), 2u);
    EXPECT_EQ(dialogs.texts[0].rfind("COM3 konnte nicht ge\xF6"
                                     "ffnet werden!",
                                     0),
              0u);
    EXPECT_EQ(dialogs.texts[1].rfind("COM2 konnte nicht ge\xF6"
                                     "ffnet werden!",
                                     0),
              0u);
    EXPECT_EQ(port->V24()->Record().Schnittstelle, Com__1); // a failed open stores nothing

    // AutoSearch starts at COM1 whatever was asked.
    port->AutoSearch = true;
    // With AutoSearch on, the request for index 2 is ignored and COM1 is opened. PortNumber counts
    // from 1.
    ASSERT_NE(port->Open(&owner, 0, 2, false), kInvalidV24Handle);
    EXPECT_EQ(port->PortNumber(), 1);
    port->Check_AllV24();
    EXPECT_EQ(port->GetMaxV24Useable(), 0); // our own open port is held too
    EXPECT_EQ(port->GetMaxV24Devices(), 2);
}

TEST_F(SimSerial, SettingsAndTimeOutsWhileOpen)
{
    V24ParameterTag& r = port->V24()->Record();
    r.RXTimeOut = 0;
    r.RXTimeOutproChar = 0;
    r.TXTimeOut = 10000;
    r.TXTimeOutproChar = 1;
    OpenAt(B__4800);
    // The read and write timeouts come from the record and the baud rate. The write values copy
    // TXTimeOut and TXTimeOutproChar.
    V24TimeOuts t = port->LoadV24TimeOut();
    EXPECT_EQ(t.readInterval, 20u);
    EXPECT_EQ(t.readConstant, 1u); // never 0
    EXPECT_EQ(t.writeConstant, 10000u);
    EXPECT_EQ(t.writeMultiplier, 1u);

    // As the checks show, -1 leaves a value as it is. The fourth argument sets TXTimeOutproChar in
    // both the port and the record.
    port->ChangeV24TimeOut(-1, -1, -1, 0);
    t = port->LoadV24TimeOut();
    EXPECT_EQ(t.readConstant, 1u);
    EXPECT_EQ(t.writeConstant, 10000u);
    EXPECT_EQ(t.writeMultiplier, 0u);
    EXPECT_EQ(r.TXTimeOutproChar, 0);
    EXPECT_EQ(r.TXTimeOut, 10000);
    EXPECT_EQ(r.RXTimeOut, 0);

    // Baud rate changes only the port; the full change also the record.
    port->SaveLastV24Parameter();
    port->ChangeBaudrate(B128000);
    EXPECT_EQ(port->LoadV24Parameter().baudRate, 128000u);
    EXPECT_EQ(r.Baudrate, B__4800);
    // The last argument sets KeinNullZeichen in the record.
    port->ChangeV24Parameter(B_38400, S_2, Even, true);
    EXPECT_EQ(r.Baudrate, B_38400);
    EXPECT_EQ(r.Paritaet, Even);
    EXPECT_TRUE(r.KeinNullZeichen);
    EXPECT_EQ(line->HostSettings().baud, 38400u);
    EXPECT_EQ(line->HostSettings().parity, 'E');
    port->LoadLastV24Parameter();
    EXPECT_EQ(line->HostSettings().baud, 4800u);

    // Handshake modes replace each other: choosing XON/XOFF clears rtsCts.
    port->ChangeHandShake(RTS_CTS);
    EXPECT_TRUE(port->LoadV24Parameter().rtsCts);
    port->ChangeHandShake(VXO_XonXoff);
    EXPECT_TRUE(port->LoadV24Parameter().outXonXoff);
    EXPECT_FALSE(port->LoadV24Parameter().rtsCts);
}

TEST_F(SimSerial, DiscardedNulBytesAndWritesOfTheVxoFrame)
{
    port->V24()->Record().KeinNullZeichen = true;
    port->V24()->Record().Handshake = VXO_XonXoff;
    OpenAt(B__9600);
    // With KeinNullZeichen set, both NULs are dropped on receipt and Read returns just the two
    // letters.
    device.Say(std::string("a\0b\0", 4));
    loop.RunUntil([&] { return owner.Count(V24_MSG_RXDATA) == 1; });
    char buf[16];
    EXPECT_EQ(port->Read(buf, 15), 2);
    EXPECT_STREQ(buf, "ab");

    // With VXO_XonXoff set and the third argument true, the text goes out between two flow-control
    // bytes, and the count includes them. A length of -1 means up to the terminating NUL.
    EXPECT_EQ(port->Write("hi", -1, true), 4);
    // An empty string sends nothing, so HostSent holds only the four bytes of the framed write.
    EXPECT_EQ(port->Write("", -1, false), 0);
    const std::vector<uint8_t> want = {0x13, 'h', 'i', 0x11};
    EXPECT_EQ(line->HostSent(), want);
}

TEST_F(SimSerial, ReadWaitsWithinItsTimeOutsOnTheLoopClock)
{
    platform::SimLineSettings s;
    s.baud = 1200; // 8.33 ms a byte: within the 20 ms between two bytes
    device.line->SetDeviceSettings(s);
    OpenAt(B__1200);
    char buf[128];
    uint32_t t = loop.TickCount();
    // Nothing arrives, so Read returns 0 after its full timeout, counted on the loop's virtual
    // clock.
    EXPECT_EQ(port->Read(buf, 100), 0);
    EXPECT_EQ(loop.TickCount() - t, 100u); // RXTimeOutproChar 1 x 100 bytes

    device.Say("0123456789");
    loop.RunUntil([&] { return owner.Count(V24_MSG_RXDATA) == 1; });
    // The clock is read once the first note is in, so the bytes still to come set how long the
    // read takes.
    t = loop.TickCount();
    EXPECT_EQ(port->Read(buf, 100), 10);
    EXPECT_STREQ(buf, "0123456789");
    // Ends 20 ms after the last byte, which came 9 x 8.33 ms after the first.
    EXPECT_NEAR(static_cast<double>(loop.TickCount() - t), 75.0 + 20.0, 2.0);
}

TEST_F(SimSerial, WithoutAWindowThreadMessagesGoToTheRegisteredTarget)
{
    // There is no owner window, so the second argument, 77, is the thread target the notes are
    // addressed to.
    ASSERT_NE(port->Open(nullptr, 77, 0, false), kInvalidV24Handle);
    device.Say("x");
    loop.Advance(50); // nobody registered: nothing posted, nothing retried
    EXPECT_THROW(loop.WaitMessage(platform::kInfinite), platform::StuckLoopError);

    // Once the target is registered, notes reach owner under the _ID codes, so plain
    // V24_MSG_RXDATA stays at zero.
    SetThreadMessageTarget(77, &owner);
    device.Say("y");
    loop.RunUntil([&] { return owner.Count(V24_MSG_RXDATA_ID) == 1; });
    line->InjectLineErrors(platform::kLineParity);
    loop.ProcessMessages();
    EXPECT_EQ(owner.Count(V24_MSG_PARITY_ID), 1u);
    EXPECT_EQ(owner.Count(V24_MSG_RXDATA), 0u);
    // Cleared so the target stops pointing at owner before the fixture destroys it.
    SetThreadMessageTarget(77, nullptr);
}

TEST_F(SimSerial, ConfigPathGetsItsSeparator)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"C:\\Daten", "C:\\Daten\\"}, {"C:\\Daten\\", "C:\\Daten\\"}};
    for (const auto& c : cases) {
        port->SetNewConfigPath(c.in);
        EXPECT_EQ(port->ConfigPath(), c.out);
    }
}

} // namespace

namespace
{

// The same line in real time (the loop of the console front end).
TEST(SimSerialRealTime, BytesArriveInRealTime)
{
    // Same line with the real loop. Pacing runs on the wall clock, so the waits go through
    // PumpUntil instead of RunUntil.
    platform::RealMessageLoop loop;
    const testsupport::ScopedLoop current(&loop);
    EchoDevice device;
    platform::SimSerialLine* line = platform::RegisterSimulatedPort("sim:rt", &device);
    platform::SetPortTableOverride(std::vector<std::string>{"sim:rt"});
    {
        Recorder owner;
        TComPort port;
        port.V24()->Record().Baudrate = B__9600;
        ASSERT_NE(port.Open(&owner, 0, 0, false), kInvalidV24Handle);
        EXPECT_EQ(port.Write("ping", -1, false), 4);
        ASSERT_TRUE(PumpUntil([&] { return device.got.size() == 4; }, 2000));
        device.Say("pong");
        ASSERT_TRUE(PumpUntil([&] { return owner.Count(V24_MSG_RXDATA) == 1; }, 2000));
        // HostSent counts only what the host wrote, not the device's reply.
        EXPECT_EQ(line->HostSent().size(), 4u);
        device.Say("late"); // still on its way when everything goes away
    }
    // The port went with the inner scope, so the line is unregistered only after the port has
    // closed.
    platform::UnregisterSimulatedPort("sim:rt");
    platform::SetPortTableOverride(std::nullopt);
}

} // namespace
