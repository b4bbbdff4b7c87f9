// The Basic-Loader terminal programmer on its own: what arrives is scripted
// (one arrival per receive event), what it writes is recorded chunk by
// chunk, in virtual time.
#include "events/CommandCodes.h"
#include "programmers/Termprogmain.h"
#include "tests/programmers/BslFixture.h"
#include "tests/programmers/SRecordFiles.h"

#include <algorithm>
#include <deque>

namespace
{

// Replaces the port I/O. ReadSome hands out up to count bytes from waiting and removes them.
// WriteChunk logs each offered length and answers with the scripted result for that chunk, or with
// the full length; only a fully taken chunk is appended to sent.
class ScriptedTermProg : public TTermProg
{
  public:
    std::string waiting;        // bytes the port holds
    std::vector<int> writes;    // length of every chunk offered
    // Keys are zero-based chunk indices, so results[1] scripts the second chunk.
    std::map<int, int> results; // write result by chunk number (default: all taken)
    std::string sent;

  protected:
    int ReadSome(char* buffer, int count) override
    {
        const int n = std::min<int>(count, static_cast<int>(waiting.size()));
        std::memcpy(buffer, waiting.data(), static_cast<size_t>(n));
        waiting.erase(0, static_cast<size_t>(n));
        return n;
    }
    int WriteChunk(const char* data, int length) override
    {
        const int index = static_cast<int>(writes.size());
        writes.push_back(length);
        const auto it = results.find(index);
        const int r = it == results.end() ? length : it->second;
        if (r == length)
            sent.append(data, static_cast<size_t>(length));
        return r;
    }
};

// A host that keeps log lines, progress texts with their values and every file name asked for;
// names resolve inside the test directory.
class TermHost : public bsltest::Host
{
  public:
    std::vector<std::string> log;
    std::vector<std::pair<std::string, double>> status;
    std::vector<std::string> asked;
    std::string dir;
    void LogLine(const std::string& text) override { log.push_back(text); }
    void ProgressText(const char* prefix, double value) override { status.emplace_back(prefix, value); }
    std::string ResolveFile(const char* name) const override
    {
        // ResolveFile is const in the interface, so recording the asked name needs the cast.
        const_cast<TermHost*>(this)->asked.emplace_back(name);
        return dir + "/" + name;
    }
};

// Each pair is copied into the window whole; the tests look only for the [1] entries in the log.
const char* const kPreparing[2] = {"Vorbereitung", "Preparing"};
const char* const kProgramming[2] = {"Programmierung", "Programming"};
const char* const kDone[2] = {"Fertig", "Done"};
const char* const kTransmit[2] = {"Uebertragungsfehler", "Transmit error"};
const char* const kAbort[2] = {"Abbruch", "Abort"};
const char* const kFileError[2] = {"Datei fehlt", "Unable to open"};
const char* const kSilent[2] = {"Stumm", "Silent"};

class TermProgTest : public bsltest::BslFixture
{
  public:
    // Recorder handler: notes the code of every command event and returns the record as it came
    // in.
    TEventRecord Record(TEvents*, TEventRecord ev)
    {
        if (ev.Kind == EV_COMMAND)
            codes.push_back(ev.Code);
        return ev;
    }

  protected:
    void SetUp() override
    {
        BslFixture::SetUp();
        host.dir = dir;
        host.events = &events;
        // Segment '0' selects L3_TermH.A37; the chunk cases below show '1' and '7' selecting
        // L3_TermL.A37.
        info.TermSegment = '0';
    }
    // The flag makes a second call a no-op, so the handler is unregistered only once.
    void StopRecording()
    {
        if (recording)
            UnregisterHandler<&TermProgTest::Record>(&events, this);
        recording = false;
    }
    void TearDown() override
    {
        // The recorder leaves the chain before the programmer is destroyed.
        StopRecording();
        prog.reset();
        BslFixture::TearDown();
    }

    // Copies the text tables into a window description, wires its callbacks to the counters here,
    // and starts the programmer with this fixture's host and the given port, which may be null.
    void Start(TComPort* port = nullptr)
    {
        TTermProgWindow w;
        auto copy = [](const char* const(&from)[2], const char*(&to)[2]) {
            to[0] = from[0];
            to[1] = from[1];
        };
        copy(kPreparing, w.Preparing);
        copy(kProgramming, w.Programming);
        copy(kDone, w.Done);
        copy(kTransmit, w.TransmitError);
        copy(kAbort, w.Abort);
        copy(kFileError, w.FileError);
        copy(kSilent, w.Silent);
        // ClearLog empties the host log and counts the calls, so a test can tell a cleared log
        // from one that was never written.
        w.ClearLog = [this] {
            host.log.clear();
            ++clears;
        };
        w.Beep = [this] { ++beeps; };
        w.Ended = [this](bool ok) { ended.push_back(ok); };
        TLoaderContext context = Context();
        context.Form = &host; // this fixture's host, which keeps the log
        context.Port = port;
        prog = std::make_unique<ScriptedTermProg>();
        prog->TermProgStart(context, w);
        // Newest handler: sees every record, consumed or not, in order.
        RegisterHandler<&TermProgTest::Record>(&events, this);
        recording = true;
    }
    // Queues the bytes, posts one receive event and lets the host run events, so the programmer
    // reads the bytes through ReadSome and posts any prompt codes before Arrive returns.
    void Arrive(const std::string& bytes)
    {
        prog->waiting += bytes;
        PostCommand(&events, CMD_RXDATA, TEventRecord::IntAsText(1));
        host.ProcessEvents();
    }
    // Posts a bare command without text and runs the events.
    void Post(int code)
    {
        PostCommand(&events, code, nullptr);
        host.ProcessEvents();
    }
    int Count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
    bool Logged(const std::string& text) const
    {
        return std::find(host.log.begin(), host.log.end(), text) != host.log.end();
    }
    // The segment file for the current segment, then the loader's request.
    void Transfer(const std::string& content)
    {
        WriteFile(TTermProg::SegmentFile(info.TermSegment), content);
        Arrive("Waiting for S-Record !\r\n");
    }

    TermHost host;
    std::unique_ptr<ScriptedTermProg> prog;
    std::vector<int> codes;
    std::vector<bool> ended;
    int clears = 0;
    int beeps = 0;
    bool recording = false;
};

} // namespace

TEST_F(TermProgTest, StartSwitchesThePortTo19200WithRtsCtsAndSendsNothing)
{
    // A device that only counts what it receives: after starting from 4800 baud, the port must be
    // at 19200 with RTS/CTS, and nothing may reach the device within a second.
    struct Silent : platform::SimDevice {
        void Attach(platform::SimLineEnd*) override {}
        void OnReceive(const uint8_t*, size_t) override { ++heard; }
        int heard = 0;
    } device;
    Connect(&device);
    port->ChangeBaudrate(B__4800);
    Start(port.get());
    EXPECT_EQ(line->HostSettings().baud, 19200u);
    EXPECT_TRUE(port->LoadV24Parameter().rtsCts);
    loop.Advance(1000);
    EXPECT_EQ(device.heard, 0);
}

TEST_F(TermProgTest, EachPromptGivesItsCode)
{
    Start();
    // Every prompt in the table, with noise before it and a line end after it, must post its own
    // code right after the receive event and be cut out of the received text.
    for (const TBasicLoaderPrompt& p : BasicLoaderPrompt) {
        SCOPED_TRACE(std::string(p.Text, p.Length));
        codes.clear();
        Arrive(std::string("..") + std::string(p.Text, p.Length) + "\r\n");
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes[1], p.Code); // [0] is the receive event
        EXPECT_EQ(std::string(prog->RxText(), static_cast<size_t>(prog->RxCount())).find(p.Text, 0, p.Length),
                  std::string::npos);
        prog->TermProgStop(); // no transfer starts from "Waiting"
    }
}

TEST_F(TermProgTest, OneArrivalWithTwoPromptsPostsThemInTableOrderAndCutsThemOut)
{
    Start();
    // Erasing arrives first but Waiting is posted first, because the codes follow the prompt
    // table's order; both prompts are removed and only their line ends stay.
    Arrive("Erasing Flash-Memory (1) !\r\nWaiting for S-Record !\r\n");
    const std::vector<int> expected{CMD_RXDATA, CMD_TERM_WAITING, CMD_TERM_ERASING};
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(std::string(prog->RxText()), "\r\n\r\n");
    // The answer parser at the tail never got the bytes.
    EXPECT_TRUE(seq.pending.empty());
}

TEST_F(TermProgTest, PromptSplitOverTwoArrivalsIsFoundWhenComplete)
{
    Start();
    // Stopped first so the Waiting prompt starts no transfer, while detection must still work.
    prog->TermProgStop();
    // Half a prompt posts nothing; the second arrival completes it, and the text around it stays
    // as "noise \r\n".
    Arrive("noise Waiting for S-");
    EXPECT_EQ(Count(CMD_TERM_WAITING), 0);
    Arrive("Record !\r\n");
    EXPECT_EQ(Count(CMD_TERM_WAITING), 1);
    EXPECT_EQ(std::string(prog->RxText()), "noise \r\n");
}

TEST_F(TermProgTest, FullBufferDropsItsOldestBytesAndStillSeesTheNewestPrompt)
{
    Start();
    prog->TermProgStop();
    // 40 arrivals of 150 bytes, 6000 in all, overflow the receive buffer; it must hold kRxSize - 1
    // bytes, the last of them from arrival 39, letter 'n' (39 % 26 = 13).
    for (int i = 0; i < 40; ++i)
        Arrive(std::string(150, static_cast<char>('a' + i % 26)));
    EXPECT_EQ(prog->RxCount(), static_cast<int>(TTermProg::kRxSize) - 1);
    EXPECT_EQ(prog->RxText()[prog->RxCount() - 1], 'a' + 39 % 26); // the newest bytes stayed
    // A prompt that arrives into the full buffer is still detected.
    Arrive("Flash-Memory erased !");
    EXPECT_EQ(Count(CMD_TERM_ERASED), 1);
}

TEST_F(TermProgTest, SegmentFileGoesOutIn2000ByteChunksPacedByTheQueue)
{
    struct Case {
        char segment;
        size_t size;
        std::vector<int> chunks;
        int chunkEvents; // 106 events handled
        const char* file;
        const char* status;
    };
    // Segment '0' sends the H file in chunks of 2000, 2000 and 500 with the status prefix "H  ";
    // '1' and '7' send the L file. 4000 bytes see three chunk events, as 4500 do, and one byte
    // sees one; progress ends at 100 of a maximum of 100.
    const Case cases[] = {
        {'0', 4500, {2000, 2000, 500}, 3, "L3_TermH.A37", "H  "},
        {'1', 4000, {2000, 2000}, 3, "L3_TermL.A37", "L  "},
        {'7', 1, {1}, 1, "L3_TermL.A37", "L  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        info.TermSegment = c.segment;
        host.asked.clear();
        host.status.clear();
        codes.clear();
        Start();
        const std::string content(c.size, 'S');
        Transfer(content);
        ASSERT_EQ(host.asked, std::vector<std::string>{c.file});
        EXPECT_EQ(prog->writes, c.chunks);
        EXPECT_EQ(prog->sent, content);
        EXPECT_EQ(Count(CMD_TERM_NEXT_CHUNK), c.chunkEvents);
        ASSERT_FALSE(host.status.empty());
        EXPECT_EQ(host.status.back().first, c.status);
        EXPECT_DOUBLE_EQ(host.status.back().second, 100.0);
        EXPECT_EQ(host.progressMax, 100);
        EXPECT_EQ(host.progressPos, 100);
        EXPECT_TRUE(Logged(kProgramming[1]));
        // A further chunk event finds nothing left: nothing written or shown.
        const size_t shown = host.status.size();
        Post(CMD_TERM_NEXT_CHUNK);
        EXPECT_EQ(prog->writes.size(), c.chunks.size());
        EXPECT_EQ(host.status.size(), shown);
        // Start registers the recorder again in the next case, so this case leaves the chain now.
        StopRecording();
    }
}

TEST_F(TermProgTest, ProgrammedPromptAfterTheWholeFileIsTheSuccessWithOneBeep)
{
    Start();
    // 2500 bytes go out before the prompt arrives; the success must leave only the Done line in
    // the log, one beep, the finished-title value -1000 and a single ended(true).
    Transfer(std::string(2500, 'x'));
    Arrive("Flash-Memory (1) programmed !\r\n");
    EXPECT_EQ(host.log, std::vector<std::string>{kDone[1]});
    EXPECT_EQ(beeps, 1);
    EXPECT_DOUBLE_EQ(host.status.back().second, -1000.0); // the finished title
    EXPECT_EQ(ended, std::vector<bool>{true});
    EXPECT_TRUE(NoTimerLent());
}

TEST_F(TermProgTest, ProgrammedPromptBeforeAnyTransferIsNoSuccess)
{
    Start();
    // A programmed prompt before any transfer must neither end the run, beep nor log Done.
    Arrive("Flash-Memory programmed\r\n");
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(beeps, 0);
    EXPECT_FALSE(Logged(kDone[1]));
}

TEST_F(TermProgTest, DefectReportAbortsAndLaterChunkEventsSendNothing)
{
    Start();
    // The default segment '0' names this file; results[1] = 2000 lets the second chunk be taken in
    // full.
    WriteFile("L3_TermH.A37", std::string(9000, 'r'));
    prog->results[1] = 2000;
    // Both prompts come in one arrival, so the defect report ends the transfer before all 9000
    // bytes are out.
    Arrive("Waiting for S-Record !\r\nS-Record defect!\r\n");
    // Table order: the transfer began, then the report stopped it.
    EXPECT_TRUE(Logged(kTransmit[1]));
    EXPECT_TRUE(Logged(kAbort[1]));
    EXPECT_TRUE(prog->IsStopped());
    const size_t written = prog->writes.size();
    // After the abort a chunk event writes nothing more, and the run ended once, with false.
    Post(CMD_TERM_NEXT_CHUNK);
    EXPECT_EQ(prog->writes.size(), written);
    EXPECT_LT(prog->sent.size(), 9000u);
    EXPECT_EQ(ended, std::vector<bool>{false});
    // A late "programmed" is no success.
    Arrive("Flash-Memory (1) programmed !\r\n");
    EXPECT_EQ(ended, std::vector<bool>{false});
    EXPECT_EQ(beeps, 0);
}

TEST_F(TermProgTest, WriteErrorShowsTAndTakesTheAbortPath)
{
    Start();
    // The second chunk reports V24_SHORT_WRITE, so it is offered but not counted as sent; the
    // status turns to "HT ", the run takes the abort path and later chunk events write nothing.
    prog->results[1] = V24_SHORT_WRITE;
    Transfer(std::string(9000, 'w'));
    EXPECT_EQ(prog->writes, (std::vector<int>{2000, 2000}));
    EXPECT_EQ(prog->sent.size(), 2000u);
    ASSERT_FALSE(host.status.empty());
    EXPECT_EQ(host.status.back().first, "HT ");
    EXPECT_TRUE(Logged(kAbort[1]));
    EXPECT_TRUE(prog->IsStopped());
    EXPECT_EQ(ended, std::vector<bool>{false});
    Post(CMD_TERM_NEXT_CHUNK);
    EXPECT_EQ(prog->writes.size(), 2u);
}

TEST_F(TermProgTest, MissingOrOversizedSegmentFileIsRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* what;
        bool write;
        size_t size;
        const char* reason;
    };
    // Missing, empty and oversized files each give one " Error " box that starts with the
    // file-error text and names the reason and L3_TermL.A37, and each ends the run with false
    // before any write.
    const Case cases[] = {
        {"missing", false, 0, "No such file"},
        {"empty", true, 0, "empty"},
        {"too large", true, TTermProg::kImageSize + 1, "larger than 2500000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.boxes.clear();
        ended.clear();
        std::filesystem::remove("L3_TermL.A37");
        info.TermSegment = '1';
        Start();
        if (c.write)
            WriteFile("L3_TermL.A37", std::string(c.size, 'S'));
        Arrive("Waiting for S-Record !\r\n");
        EXPECT_TRUE(prog->writes.empty());
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].caption, " Error ");
        EXPECT_EQ(dialogs.boxes[0].text.rfind(kFileError[1], 0), 0u) << dialogs.boxes[0].text;
        EXPECT_NE(dialogs.boxes[0].text.find(c.reason), std::string::npos) << dialogs.boxes[0].text;
        EXPECT_NE(dialogs.boxes[0].text.find("L3_TermL.A37"), std::string::npos);
        EXPECT_EQ(ended, std::vector<bool>{false});
        // Leaves the chain before the next case registers the recorder again.
        StopRecording();
    }
}

TEST_F(TermProgTest, LoaderThatFallsSilentEndsTheRunAfterItsTimeOut)
{
    Start();
    Transfer(std::string(3000, 's'));
    // kSilenceMs alone does not end the run; two more seconds must end it with the silent and
    // abort lines, ended(false) and no timer lent.
    loop.Advance(TTermProg::kSilenceMs);
    EXPECT_TRUE(ended.empty()); // the 3000 bytes may still be on their way (1.6 s)
    loop.Advance(2000);
    EXPECT_TRUE(Logged(kSilent[1]));
    EXPECT_TRUE(Logged(kAbort[1]));
    EXPECT_EQ(ended, std::vector<bool>{false});
    EXPECT_TRUE(NoTimerLent());
}

TEST_F(TermProgTest, AbortEventAndStopBlockFurtherChunks)
{
    Start();
    // An abort before any transfer stops the programmer, so a later Waiting prompt, with a segment
    // file present, writes nothing.
    Post(CMD_ABORT);
    EXPECT_TRUE(Logged(kAbort[1]));
    EXPECT_TRUE(prog->IsStopped());
    Transfer(std::string(100, 'a'));
    EXPECT_TRUE(prog->writes.empty());
}

TEST_F(TermProgTest, ErasePromptClearsTheLogAndSaysPreparing)
{
    Start();
    host.log.push_back("old line");
    // The erase prompt calls ClearLog once, which drops the old line, and then logs Preparing.
    Arrive("\r\nErasing Flash-Memory (2) !\r\n");
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(host.log, std::vector<std::string>{kPreparing[1]});
}

TEST_F(TermProgTest, LeavesTheChainWhenDestroyed)
{
    // Counts the handlers in the event chain before Start; once the recorder has left and the
    // programmer is destroyed, the count must be the same again.
    int before = 0;
    for (const TEventHandler* h = events.Handlers.get(); h; h = h->Next.get())
        ++before;
    Start();
    StopRecording();
    prog.reset();
    int after = 0;
    for (const TEventHandler* h = events.Handlers.get(); h; h = h->Next.get())
        ++after;
    EXPECT_EQ(after, before);
    EXPECT_TRUE(NoTimerLent());
}
