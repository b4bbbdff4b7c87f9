// The WinCE file copy against the simulated WinCE instrument in virtual
// time: blocks and check characters, the announcement variants, the end of
// the list, repeat requests, silence, and files refused before anything is
// sent. Every job ends by comparing what the instrument stored with the files.
#include "BslFixture.h"

#include "programmers/WinCE_Unit.h"
#include "sim/SimInstrument.h"
#include "sim/WinCeInstrument.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using namespace bsltest;

namespace
{

// Pattern bytes turned into a string, so they can be written to files and compared with stored
// data.
std::string Bytes(size_t n, uint32_t seed)
{
    const std::vector<uint8_t> v = Pattern(n, seed);
    return std::string(v.begin(), v.end());
}

// The window as the loader sees it, with bundle names found without regard
// to case (the window's resolver does that).
class CaseBlindHost : public TProgrammerHost
{
  public:
    // Passes every call on to the fixture's host, except Language, which always answers 1, and
    // ResolveFile.
    explicit CaseBlindHost(Host& inner) : inner_(inner) {}
    void Progress(int kind, int value) override { inner_.Progress(kind, value); }
    void TraceLine(const char* text) override { inner_.TraceLine(text); }
    TEventRecord ProcessEvents() override { return inner_.ProcessEvents(); }
    const char* FindProgDefFile(int32_t p) const override { return inner_.FindProgDefFile(p); }
    const char* ErrorText(int kind) const override { return inner_.ErrorText(kind); }
    int Language() const override { return 1; }
    std::string ResolveFile(const char* name) const override
    {
        std::error_code ec;
        // Returns the first entry in the current directory whose name equals name when case is
        // ignored, so "MAIN.EXE" finds "main.exe". With no match, or when the directory cannot be
        // read, name comes back unchanged.
        for (const auto& e : std::filesystem::directory_iterator(".", ec)) {
            const std::string have = e.path().filename().string();
            // The length check comes first so that std::equal never reads past the end of name.
            if (have.size() == std::strlen(name) && std::equal(have.begin(), have.end(), name, [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                }))
                return have;
        }
        return name;
    }

  private:
    Host& inner_;
};

class WinCe : public BslFixture
{
  protected:
    void SetUp() override
    {
        // The instrument runs at 19200 baud and opens its dialogue on "A.1000". The WinCE store is
        // attached before connecting, so it sees every line from the start.
        BslFixture::SetUp();
        instrument.personality().baud = 19200;
        instrument.personality().startCommand = "A.1000"; // the loader's first line opens the dialogue
        sim::AddWinCe(instrument, store);
        Connect(&instrument);
    }

    void List(const std::vector<std::string>& names)
    {
        // The names are copied with snprintf, which cuts any name longer than its slot.
        info.FileCount = static_cast<int32_t>(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            std::snprintf(info.FileList[i], sizeof info.FileList[i], "%s", names[i].c_str());
    }

    bool Run(const char* file = "MAIN.EXE")
    {
        // Each call builds a fresh loader, so state from an earlier Run never carries over. It
        // uses the case-blind host when caseBlind is set and measures the job in the loop's
        // virtual ticks.
        TLoaderContext context = Context();
        if (caseBlind)
            context.Form = &blindHost;
        prog = std::make_unique<TWinCEProg>(context);
        const uint32_t t0 = loop.TickCount();
        const bool ok = prog->Program(file);
        elapsedMs = loop.TickCount() - t0;
        return ok;
    }

    // The instrument holds the file as it is on disk, with its date.
    void ExpectStored(const std::string& name, const std::string& onDisk)
    {
        // The date compares against the file's local modification time packed as a DOS date: year
        // - 1980 at bit 25, month at bit 21, day at bit 16, hour at bit 11, minute at bit 5, and
        // seconds halved in the low bits.
        const auto it = store.files.find(name);
        ASSERT_NE(it, store.files.end()) << name << " did not arrive";
        std::string want;
        {
            std::ifstream in(onDisk, std::ios::binary);
            want.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        EXPECT_EQ(it->second.size, want.size()) << name;
        EXPECT_TRUE(it->second.data == want) << name << ": content differs";
        struct stat st {
        };
        ASSERT_EQ(::stat(onDisk.c_str(), &st), 0);
        std::tm tm{};
        localtime_r(&st.st_mtime, &tm);
        const uint32_t dos = static_cast<uint32_t>((tm.tm_year - 80) << 25 | (tm.tm_mon + 1) << 21 | tm.tm_mday << 16 |
                                                   tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
        EXPECT_EQ(it->second.date, dos) << name;
    }

    void ExpectLeftAsFound()
    {
        // After every job the host side must be back at 19200 8N1, the handler chain must hold
        // only seq, and no timer may still be lent.
        EXPECT_EQ(line->HostSettings(), (platform::SimLineSettings{19200, 'N', 8, 1}));
        EXPECT_EQ(events.Handlers->Owner, &seq);
        EXPECT_EQ(events.Handlers->Next, nullptr);
        EXPECT_TRUE(NoTimerLent());
    }

    // Another device on the line (kept until the line is gone).
    void Reconnect(std::unique_ptr<platform::SimDevice> device)
    {
        // The old port goes first and the simulated port name is unregistered before the new
        // device is connected. The device is kept in other so that it outlives the line.
        port.reset();
        platform::UnregisterSimulatedPort("sim:bsl");
        other = std::move(device);
        Connect(other.get());
    }

    int Headers() const
    {
        // Counts each "D." pair the host sent, one per data block header and one more for each
        // block sent again.
        const std::vector<uint8_t>& sent = line->HostSent();
        int n = 0;
        for (size_t i = 0; i + 1 < sent.size(); ++i)
            n += sent[i] == 'D' && sent[i + 1] == '.';
        return n;
    }

    sim::SimInstrument instrument;
    sim::WinCeStore store;
    std::unique_ptr<platform::SimDevice> other;
    std::unique_ptr<TWinCEProg> prog;
    bool caseBlind = false;
    CaseBlindHost blindHost{host};
    uint32_t elapsedMs = 0;
};

} // namespace

TEST(WinCeCheck, CrcAndItsSubstitutions)
{
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The standard CRC-8 check string gives 0xB4.
    EXPECT_EQ(TWinCEProg::Crc8(digits, sizeof digits), 0xB4);
    // Two-byte blocks whose CRC-8 is each of the four values that are never sent.
    std::map<uint8_t, uint8_t> found;
    // Searches two-byte blocks until one has been found for each of the four CRC values 0, 'D',
    // ',' and '#'. The expected map shows each value replaced by the next character: 0 by 1, '#'
    // by '$', ',' by '-' and 'D' by 'E'.
    for (unsigned v = 0; v < 65536 && found.size() < 4; ++v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        const uint8_t crc = TWinCEProg::Crc8(b, 2);
        if ((crc == 0 || crc == 'D' || crc == ',' || crc == '#') && !found.count(crc)) {
            found[crc] = TWinCEProg::CheckCharacter(b, 2);
            // The instrument's own reckoning agrees.
            EXPECT_EQ(sim::WinCeCheckCharacter(std::string(b, b + 2)), found[crc]);
        }
    }
    EXPECT_EQ(found, (std::map<uint8_t, uint8_t>{{0, 1}, {'#', '$'}, {',', '-'}, {'D', 'E'}}));
    // Block lengths run from 1 to 1 + 49 * 37 = 1814 bytes.
    for (uint32_t seed = 0; seed < 50; ++seed) {
        const std::string block = Bytes(1 + seed * 37, seed);
        EXPECT_EQ(TWinCEProg::CheckCharacter(reinterpret_cast<const uint8_t*>(block.data()), block.size()),
                  sim::WinCeCheckCharacter(block));
    }
    // A data block is "D.", the byte count, a comma, the check character, '#' and the data.
    EXPECT_EQ(TWinCEProg::DataBlock(reinterpret_cast<const uint8_t*>("abc"), 3),
              std::string("D.3,") + static_cast<char>(sim::WinCeCheckCharacter("abc")) + "#abc");
}

TEST(WinCeCheck, DosDateTimeOfLocalTime)
{
    std::tm tm{};
    // 2021-06-15 13:45:31 packs as year 41, month 6 (tm_mon + 1), day 15, hour 13, minute 45 and
    // 31 / 2 = 15. tm_isdst of -1 leaves the choice of daylight time to mktime.
    tm.tm_year = 2021 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    EXPECT_EQ(TWinCEProg::DosDateTime(t), (41u << 25 | 6u << 21 | 15u << 16 | 13u << 11 | 45u << 5 | 15u));
    // A time before 1980 packs as 1980-01-01 00:00, which is year 0, month 1 and day 1.
    tm.tm_year = 1975 - 1900;
    EXPECT_EQ(TWinCEProg::DosDateTime(std::mktime(&tm)), (1u << 21 | 1u << 16)); // 1980-01-01 00:00
}

TEST_F(WinCe, FileOf4500BytesGoesInThreeBlocksAtTheFastRate)
{
    // 4500 bytes go as blocks of 2000, 2000 and 500, which makes three headers. Before them the
    // instrument sees the start command and the switch to 38400.
    WriteFile("MAIN.EXE", Bytes(4500, 1));
    ASSERT_TRUE(Run()) << prog->FailureReason();
    ExpectStored("MAIN.EXE", "MAIN.EXE");
    EXPECT_EQ(instrument.Commands(), (std::vector<std::string>{"A.1000", "A.1300#38400"}));
    const std::vector<std::string> lines = store.lines;
    ASSERT_EQ(lines.size(), 5u);
    // The announcement carries the name and ends with the byte count. The last store line returns
    // the rate to 19200.
    EXPECT_EQ(lines[1].rfind("A.1205#MAIN.EXE,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].rfind(',')), ",4500");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"A.1202", "A.1203", "A.1300#19200"}));
    EXPECT_EQ(store.blocksAccepted, 3);
    EXPECT_EQ(Headers(), 3);
    const std::string sent(line->HostSent().begin(), line->HostSent().end());
    EXPECT_NE(sent.find("D.2000,"), std::string::npos);
    EXPECT_NE(sent.find("D.500,"), std::string::npos);
    ExpectLeftAsFound();
    EXPECT_TRUE(dialogs.boxes.empty());
    // A percent of -1 is what the host holds once the job is over.
    EXPECT_EQ(host.percent, -1);
}

TEST_F(WinCe, ListFilesFollowTheProgramAndEndTheList)
{
    WriteFile("MAIN.EXE", Bytes(100, 1));
    WriteFile("EMPTY.DAT", "");
    WriteFile("TWO.DAT", Bytes(2000, 2));
    WriteFile("BIG.DAT", Bytes(4500, 3));
    // The program goes first, then the list in its own order. The empty file gets a header line
    // but no block, so the headers are 1 + 0 + 1 + 3 = 5.
    List({"EMPTY.DAT", "TWO.DAT", "BIG.DAT"});
    ASSERT_TRUE(Run()) << prog->FailureReason();
    for (const char* name : {"MAIN.EXE", "EMPTY.DAT", "TWO.DAT", "BIG.DAT"})
        ExpectStored(name, name);
    EXPECT_EQ(store.order, (std::vector<std::string>{"MAIN.EXE", "EMPTY.DAT", "TWO.DAT", "BIG.DAT"}));
    EXPECT_EQ(store.blocksAccepted, 1 + 0 + 1 + 3); // the empty file has no block
    EXPECT_EQ(Headers(), 5);
    ExpectLeftAsFound();
}

TEST_F(WinCe, AnnouncementByStartupComponentAndConfirmation)
{
    struct Case {
        int32_t kalmir;
        bool confirmed;
        const char* prefix;
    } cases[] = {{0, false, "A.1205#"}, {105, false, "A.1205#"}, {106, false, "A.1201#"}, {1060, true, "A.1205#"}};
    WriteFile("MAIN.EXE", Bytes(10, 1));
    for (const Case& c : cases) {
        // The store is cleared before each run, so find_if sees only this run's lines, and the
        // files are sent anew.
        store.lines.clear();
        store.files.clear();
        info.DeviceKalmirVersion = c.kalmir;
        info.UpdateConfirmed = c.confirmed;
        ASSERT_TRUE(Run()) << prog->FailureReason();
        const auto announced = std::find_if(store.lines.begin(), store.lines.end(),
                                            [](const std::string& l) { return l.rfind("A.120", 0) == 0; });
        ASSERT_NE(announced, store.lines.end());
        EXPECT_EQ(announced->substr(0, 7), c.prefix) << c.kalmir << " " << c.confirmed;
    }
}

TEST_F(WinCe, InstrumentSkipsAFileItHoldsAlready)
{
    WriteFile("MAIN.EXE", Bytes(10, 1));
    WriteFile("SAME.DAT", Bytes(3000, 2));
    List({"SAME.DAT"});
    info.DeviceKalmirVersion = 106;
    ASSERT_TRUE(Run());
    // The first run stores both files; its block count is the baseline the second run must not
    // raise.
    const int blocks = store.blocksAccepted;
    // The second copy: the instrument answers 260 for both files.
    ASSERT_TRUE(Run()) << prog->FailureReason();
    EXPECT_EQ(store.skipped, 2);
    EXPECT_EQ(store.blocksAccepted, blocks);
    EXPECT_EQ(store.lines.back(), "A.1300#19200");
    ExpectLeftAsFound();
}

TEST_F(WinCe, RepeatedBlockIsSentAgainAndArrivesWhole)
{
    WriteFile("MAIN.EXE", Bytes(4500, 1));
    // Block 2 is asked for three more times, so the headers are three first sends plus three
    // repeats.
    store.repeatBlock = 2;
    store.repeatTimes = 3;
    ASSERT_TRUE(Run()) << prog->FailureReason();
    ExpectStored("MAIN.EXE", "MAIN.EXE");
    EXPECT_EQ(store.repeatsAsked, 3);
    EXPECT_EQ(Headers(), 6);
}

TEST_F(WinCe, EndlessRepeatRequestsEndTheJobWithAReason)
{
    WriteFile("MAIN.EXE", Bytes(4500, 1));
    store.repeatBlock = 2;
    store.repeatTimes = 1000;
    EXPECT_FALSE(Run());
    // The request after the last permitted resend ends the job. Block 1 and the first send of
    // block 2 account for the 2 in the header count, and the file is never stored.
    EXPECT_EQ(store.repeatsAsked, TWinCEProg::kMaxBlockRepeats + 1);
    EXPECT_EQ(Headers(), 2 + TWinCEProg::kMaxBlockRepeats);
    EXPECT_NE(prog->FailureReason().find("block 2 of MAIN.EXE again 10 times"), std::string::npos)
        << prog->FailureReason();
    EXPECT_EQ(store.files.count("MAIN.EXE"), 0u);
    ExpectLeftAsFound();
}

// A byte of the second block is changed on the way: the instrument's check
// finds it and asks for the block again.
TEST_F(WinCe, CorruptedBlockIsAskedForAgain)
{
    class Flip : public LineTap
    {
      public:
        using LineTap::LineTap;
        // The "D." count runs across OnReceive calls because last_ keeps the final byte of the
        // previous chunk.
        int headers = 0;
        bool done = false;
        void OnReceive(const uint8_t* data, size_t n) override
        {
            std::vector<uint8_t> copy(data, data + n);
            for (size_t i = 0; i < n; ++i) {
                if (last_ == 'D' && copy[i] == '.')
                    ++headers;
                last_ = copy[i];
                // Counting starts at the '.' of the second header, so byte 500 falls inside block
                // 2's data and is flipped just once. Only the copy is changed before it goes to
                // the instrument.
                if (headers == 2 && !done && ++seen_ == 500) {
                    copy[i] ^= 0x10;
                    done = true;
                }
            }
            inner_->OnReceive(copy.data(), n);
        }

      private:
        uint8_t last_ = 0;
        int seen_ = 0;
    };
    auto tap = std::make_unique<Flip>(&instrument);
    Flip& flip = *tap;
    Reconnect(std::move(tap));
    WriteFile("MAIN.EXE", Bytes(4500, 1));
    ASSERT_TRUE(Run()) << prog->FailureReason();
    EXPECT_TRUE(flip.done);
    EXPECT_EQ(store.badBlocks, 1);
    EXPECT_EQ(store.repeatsAsked, 1);
    ExpectStored("MAIN.EXE", "MAIN.EXE");
}

TEST_F(WinCe, SilentInstrumentEndsTheJobAfterEightSeconds)
{
    WriteFile("MAIN.EXE", Bytes(4500, 1));
    // Block 2 gets no answer, so the job must fail naming the 8 s wait, and it must end within the
    // stated bound of virtual time.
    store.silentBlock = 2;
    EXPECT_FALSE(Run());
    EXPECT_NE(prog->FailureReason().find("within 8 s to block 2 of MAIN.EXE"), std::string::npos)
        << prog->FailureReason();
    EXPECT_LT(elapsedMs, 2100u + 8000u + 2000u);
    ExpectLeftAsFound(); // the port is back at its own rate
}

// A half line left in the instrument by noise or a job broken off swallows
// the first "A.1000"; after its time-out the second one opens the dialogue.
// An instrument that stays silent ends the job after the second time-out.
TEST_F(WinCe, StartCommandGoesOnceMoreAfterItsTimeOut)
{
    WriteFile("MAIN.EXE", Bytes(300, 2));
    // This leaves a partial command in the instrument before the loader sends anything.
    const std::string halfLine = "A.10\x81";
    instrument.OnReceive(reinterpret_cast<const uint8_t*>(halfLine.data()), halfLine.size());
    ASSERT_TRUE(Run()) << prog->FailureReason();
    ExpectStored("MAIN.EXE", "MAIN.EXE");
    // The literal is split because "\x81A" would otherwise continue the hex escape. The instrument
    // sees the half line joined to the first "A.1000", then a second "A.1000" after the first
    // time-out.
    EXPECT_EQ(instrument.Commands(), (std::vector<std::string>{"A.10\x81"
                                                               "A.1000",
                                                               "A.1000", "A.1300#38400"}));
    EXPECT_GE(elapsedMs, 8000u);

    // This instrument never answers "A.1000", so both waits run out. The job takes at least 16 s
    // and less than 18 s.
    auto mute = std::make_unique<sim::SimInstrument>();
    mute->personality().baud = 19200;
    mute->personality().startCommand = "A.1111"; // never opens its dialogue to "A.1000"
    Reconnect(std::move(mute));
    EXPECT_FALSE(Run());
    EXPECT_NE(prog->FailureReason().find("within 8 s to A.1000"), std::string::npos) << prog->FailureReason();
    EXPECT_GE(elapsedMs, 16000u);
    EXPECT_LT(elapsedMs, 16000u + 2000u);
    ExpectLeftAsFound();
}

TEST_F(WinCe, QuestionAnswerEndsByTheTimeOutAndIsNamed)
{
    // Without the WinCE side, the instrument answers the rate command with "?", and the failure
    // reason must quote that answer.
    auto plain = std::make_unique<sim::SimInstrument>(); // no WinCE side: "A.1300#38400" is unknown to it
    plain->personality().baud = 19200;
    plain->personality().startCommand = "A.1000";
    Reconnect(std::move(plain));
    WriteFile("MAIN.EXE", Bytes(10, 1));
    EXPECT_FALSE(Run());
    EXPECT_NE(prog->FailureReason().find("answered with \"?\""), std::string::npos) << prog->FailureReason();
    ExpectLeftAsFound();
}

TEST_F(WinCe, FilesAreCheckedBeforeAnythingIsSent)
{
    // The cases are a missing file, a file one byte over kImageBytes, a directory, and a name
    // containing a comma. Each must be refused with nothing on the line, no timer lent and the
    // handler chain restored.
    WriteFile("MAIN.EXE", Bytes(10, 1));
    WriteFile("A.DAT", Bytes(10, 2));
    WriteFile("HUGE.DAT", std::string(TWinCEProg::kImageBytes + 1, 'x'));
    std::filesystem::create_directory("DIR.DAT");
    struct Case {
        std::vector<std::string> list;
        const char* named;
    } cases[] = {
        {{"A.DAT", "GONE.DAT"}, "GONE.DAT"},
        {{"HUGE.DAT", "A.DAT"}, "HUGE.DAT"},
        {{"A.DAT", "DIR.DAT"}, "DIR.DAT"},
        {{"A,B.DAT"}, "A,B.DAT"},
    };
    for (const Case& c : cases) {
        List(c.list);
        EXPECT_FALSE(Run()) << c.named;
        EXPECT_NE(prog->FailureReason().find(c.named), std::string::npos) << prog->FailureReason();
        EXPECT_TRUE(line->HostSent().empty()) << c.named;
        EXPECT_TRUE(NoTimerLent());
        EXPECT_EQ(events.Handlers->Next, nullptr);
    }
    // After the loop the reason is from the last case, which must mention the comma.
    EXPECT_NE(prog->FailureReason().find("comma"), std::string::npos);
}

TEST_F(WinCe, BundleNamesAreFoundWithoutRegardToCase)
{
    caseBlind = true;
    // The files on disk are lower case while the loader asks for upper case. The instrument stores
    // them under the upper-case names, and their contents are compared with the lower-case files.
    WriteFile("main.exe", Bytes(300, 1));
    WriteFile("extra.dat", Bytes(2500, 2));
    List({"EXTRA.DAT"});
    ASSERT_TRUE(Run("MAIN.EXE")) << prog->FailureReason();
    ExpectStored("MAIN.EXE", "main.exe");
    ExpectStored("EXTRA.DAT", "extra.dat");
}

TEST_F(WinCe, AbsoluteProgramPathIsAnnouncedByItsName)
{
    WriteFile("MAIN.EXE", Bytes(30, 1));
    // An absolute path is announced and stored under its bare file name.
    const std::string full = std::filesystem::absolute("MAIN.EXE").string();
    ASSERT_TRUE(Run(full.c_str())) << prog->FailureReason();
    ExpectStored("MAIN.EXE", "MAIN.EXE");
}
