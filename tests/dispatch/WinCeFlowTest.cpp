// Updates of WinCE instruments from OK to the end, in virtual time: the
// program and its file list copied into the simulated instrument and compared
// file by file, the start-up component's files left out when the instrument
// has them, a confirmed re-programming, and the failures with their reasons.
#include "FlowFixture.h"

#include "app/Texts.h"
#include "sim/WinCeInstrument.h"

#include <algorithm>

using flowtest::Device;
using testsupport::AsciiUtf16Le;

namespace
{

// True when part occurs anywhere in text.
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// An instrument program whose UTF-16 strings carry "FileVersion" and the version.
std::string Exe(const std::string& version, size_t bodyBytes = 3000)
{
    // Body bytes follow (i * 13 + version.size()) & 0xFF, so for "1.30" they run 4, 17, 30 and on;
    // they depend only on the position and the version's length.
    std::string body(bodyBytes, '\0');
    for (size_t i = 0; i < bodyBytes; ++i)
        body[i] = static_cast<char>((i * 13 + version.size()) & 0xFF);
    // The UTF-16 "FileVersion" is the same string WinCeBundle sets as swKenn2; four zero bytes
    // follow, then the version with a leading V, such as "V1.30", and a two-byte terminator.
    return body + std::string(2, '\0') + AsciiUtf16Le("FileVersion") + std::string(4, '\0') +
           AsciiUtf16Le("V" + version) + std::string(2, '\0');
}

std::string Data(size_t n, unsigned seed)
{
    // Filler that differs per seed: seed adds seed * 31 to each byte and i >> 8 adds one more for
    // every 256 bytes, so with seed 1 byte 0 is 31 and byte 256 is 32.
    std::string d(n, '\0');
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<char>((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    return d;
}

class WinCeFlow : public flowtest::Flow
{
  protected:
    void SetUp() override
    {
        Flow::SetUp();
        // The simulated instrument gets the WinCE behaviour, with store keeping the lines it
        // hears, the files it receives and their order.
        sim::AddWinCe(instrument, store);
    }

    // ProgFile2 with its list; every file is written into the bundle.
    void WinCeBundle(const std::vector<std::pair<std::string, std::string>>& files)
    {
        // Builds one device whose progFile2 is the comma-joined list, for example
        // "MAIN.EXE,EMPTY.DAT" for the first two names.
        Device d;
        d.progFile2.clear();
        for (const auto& [name, bytes] : files) {
            d.progFile2 += (d.progFile2.empty() ? "" : ",") + name;
            // A file with no bytes is written only when its name contains EMPTY; any other empty
            // entry, such as GONE.DAT, stays in the list but is absent from the bundle.
            if (!bytes.empty() || name.find("EMPTY") != std::string::npos)
                dir.Write(name, bytes);
        }
        d.swKenn2 = "FileVersion";
        Bundle({d});
    }

    // The store must hold exactly these files in this order, each with data and size equal to the
    // bundle's copy.
    void ExpectCopied(const std::vector<std::string>& names)
    {
        EXPECT_EQ(store.order, names);
        for (const std::string& name : names) {
            const auto it = store.files.find(name);
            ASSERT_NE(it, store.files.end()) << name;
            EXPECT_TRUE(it->second.data == dir.Read(name)) << name << " differs";
            EXPECT_EQ(it->second.size, dir.Read(name).size()) << name;
        }
    }

    std::vector<std::string> Announcements() const
    {
        // Keeps lines starting "A.120" that are longer than seven characters, cut at the first
        // comma, so "A.1205#MAIN.EXE,..." becomes "A.1205#MAIN.EXE"; short lines such as "A.1202"
        // and "A.1203" are left out.
        std::vector<std::string> out;
        for (const std::string& l : store.lines)
            if (l.rfind("A.120", 0) == 0 && l.size() > 7)
                out.push_back(l.substr(0, 7) + l.substr(7, l.find(',') - 7));
        return out;
    }

    // The instrument's WinCE side: lines heard, files received, their order, and the failure
    // settings a test sets before Start.
    sim::WinCeStore store;
};

} // namespace

TEST_F(WinCeFlow, ProgramAndThreeListFilesCopiedFromOkToTheSuccessText)
{
    // EMPTY.DAT has zero bytes, so an empty file is part of the copy.
    WinCeBundle({{"MAIN.EXE", Exe("1.30")}, {"EMPTY.DAT", ""}, {"TWO.DAT", Data(2000, 1)}, {"BIG.DAT", Data(4500, 2)}});
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    ExpectCopied({"MAIN.EXE", "EMPTY.DAT", "TWO.DAT", "BIG.DAT"});
    EXPECT_TRUE(form->WinCeRun);
    EXPECT_EQ(form->DeviceInfo.FileCount, 0); // copied already: no file-list transfer follows
    EXPECT_TRUE(Has(Log(), TxtStoring[0])) << Log();
    EXPECT_TRUE(Has(Log(), "Download erfolgreich ausgef\xfchrt")) << Log();
    // The copy at 38400, the rate restored, then the clock as a day count.
    const std::vector<std::string>& heard = store.lines;
    ASSERT_GE(heard.size(), 4u);
    EXPECT_EQ(heard.front(), "A.1300#38400");
    EXPECT_EQ(heard[heard.size() - 2], "A.1300#4800");
    EXPECT_EQ(heard.back().rfind("A.1600#", 0), 0u);
    EXPECT_NE(heard.back().find('.', 7), std::string::npos) << heard.back();
    EXPECT_EQ(Announcements(),
              (std::vector<std::string>{"A.1205#MAIN.EXE", "A.1205#EMPTY.DAT", "A.1205#TWO.DAT", "A.1205#BIG.DAT"}));
}

TEST_F(WinCeFlow, ProgramAloneEndsTheListAfterItsLastBlock)
{
    WinCeBundle({{"MAIN.EXE", Exe("1.30", 4100)}});
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    ExpectCopied({"MAIN.EXE"});
    // After the program's last block the list is closed with A.1202 and A.1203, and the rate then
    // goes back to 4800.
    const auto end = std::find(store.lines.begin(), store.lines.end(), "A.1202");
    ASSERT_NE(end, store.lines.end());
    EXPECT_EQ(std::vector<std::string>(end, end + 3), (std::vector<std::string>{"A.1202", "A.1203", "A.1300#4800"}));
}

// The list holds the lab program, the start-up component with its library,
// and a data file. An instrument whose start-up component is current gets
// only the rest.
struct StartupCase {
    // The program version the simulated instrument reports.
    const char* version;
    // The start-up component version the instrument reports; the bundle's KALMIRSTARTUP.EXE and
    // KALMIR.DLL carry 1.06.
    const char* kalmir;
    std::vector<std::string> copied;
};

class WinCeStartup : public WinCeFlow, public ::testing::WithParamInterface<StartupCase>
{
};

TEST_P(WinCeStartup, StartupComponentFilesLeftOutWhenTheInstrumentHasThem)
{
    const StartupCase& c = GetParam();
    instrument.personality().version = c.version;
    instrument.personality().kalmirVersion = c.kalmir;
    WinCeBundle({{"MAIN.EXE", Exe("1.30")},
                 {"LAB.EXE", Exe("1.30", 500)},
                 {"KALMIRSTARTUP.EXE", Exe("1.06", 700)},
                 {"KALMIR.DLL", Exe("1.06", 900)},
                 {"DATA.DAT", Data(2500, 3)}});
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    ExpectCopied(c.copied);
    // The instrument compares what it holds (start-up component from 106).
    for (const std::string& a : Announcements())
        EXPECT_EQ(a.substr(0, 7), "A.1201#");
}

// The component's two files are left out when the instrument reports 1.06 or 1.07 and copied with
// 1.05, under both program versions tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinCeStartup,
    ::testing::Values(
        StartupCase{"1.20", "1.06", {"MAIN.EXE", "LAB.EXE", "DATA.DAT"}},
        StartupCase{"1.20", "1.07", {"MAIN.EXE", "LAB.EXE", "DATA.DAT"}},
        StartupCase{"1.20", "1.05", {"MAIN.EXE", "LAB.EXE", "KALMIRSTARTUP.EXE", "KALMIR.DLL", "DATA.DAT"}},
        // Current program, older start-up component: still copied.
        StartupCase{"1.30", "1.05", {"MAIN.EXE", "LAB.EXE", "KALMIRSTARTUP.EXE", "KALMIR.DLL", "DATA.DAT"}}));

TEST_F(WinCeFlow, ConfirmedReprogrammingCopiesEverythingAgain)
{
    instrument.personality().version = "1.30";
    instrument.personality().kalmirVersion = "1.06";
    // IdYes is the answer given to the single question box the flow shows.
    dialogs.answers = {platform::IdYes};
    WinCeBundle({{"MAIN.EXE", Exe("1.30")},
                 {"LAB.EXE", Exe("1.30", 500)},
                 {"KALMIRSTARTUP.EXE", Exe("1.06", 700)},
                 {"DATA.DAT", Data(100, 3)}});
    // The instrument holds the same files already.
    for (const char* name : {"MAIN.EXE", "LAB.EXE", "DATA.DAT"}) {
        sim::WinCeFile f;
        f.name = name;
        f.data = dir.Read(name);
        f.size = static_cast<uint32_t>(f.data.size());
        // The instrument already holds identical name, data and size; store.skipped staying 0
        // below shows that none of them was left out after the yes.
        store.files[name] = f;
    }
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    ASSERT_EQ(dialogs.boxes.size(), 1u); // the already-current question
    // KALMIRSTARTUP.EXE still stays out because the instrument reports the 1.06 component; the
    // rest are sent again.
    ExpectCopied({"MAIN.EXE", "LAB.EXE", "DATA.DAT"});
    EXPECT_EQ(Announcements(), (std::vector<std::string>{"A.1205#MAIN.EXE", "A.1205#LAB.EXE", "A.1205#DATA.DAT"}));
    EXPECT_EQ(store.skipped, 0);
}

TEST_F(WinCeFlow, SilentInstrumentFailsWithItsReasonAndOkRetries)
{
    WinCeBundle({{"MAIN.EXE", Exe("1.30", 5000)}, {"TWO.DAT", Data(2000, 1)}});
    // The store gives no answer to block 2, so the log must name block 2 of MAIN.EXE and the 8 s
    // wait.
    store.silentBlock = 2;
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_FALSE(form->DownloadCompleted) << Trace();
    ASSERT_TRUE(form->OkBitBtn.Enabled());
    EXPECT_TRUE(Has(Log(), "Keine Antwort des Ger\xe4ts in 8 s auf Block 2 von MAIN.EXE")) << Log();
    EXPECT_TRUE(Has(Log(), "Abbruch Zudiz 7800")) << Log();
    // After the failure the host line is back at 4800 baud.
    EXPECT_EQ(line->HostSettings().baud, 4800u);
    // The instrument goes back to its own rate; OK copies everything again.
    loop.Advance(12000);
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    // Both files are in the store after the retry, in list order.
    ExpectCopied({"MAIN.EXE", "TWO.DAT"});
}

TEST_F(WinCeFlow, EndlessRepeatRequestsFailTheUpdate)
{
    WinCeBundle({{"MAIN.EXE", Exe("1.30", 5000)}});
    // Block 3 is asked for again 1000 times; the log shows the update giving up after 10 repeats,
    // and the store keeps no file.
    store.repeatBlock = 3;
    store.repeatTimes = 1000;
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_FALSE(form->DownloadCompleted) << Trace();
    EXPECT_TRUE(Has(Log(), "Block 3 von MAIN.EXE 10 mal erneut")) << Log();
    EXPECT_TRUE(Has(Log(), "Abbruch Zudiz 7800")) << Log();
    EXPECT_TRUE(store.files.empty());
}

TEST_F(WinCeFlow, MissingListFileFailsBeforeAnythingIsSent)
{
    // GONE.DAT has no bytes and no EMPTY in its name, so it is listed but never written.
    WinCeBundle({{"MAIN.EXE", Exe("1.30")}, {"A.DAT", Data(10, 1)}, {"GONE.DAT", ""}});
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_FALSE(form->DownloadCompleted) << Trace();
    EXPECT_TRUE(Has(Log(), "GONE.DAT")) << Log();
    EXPECT_TRUE(Has(Log(), "Abbruch Zudiz 7800")) << Log();
    // No A.1300#38400 reaches the instrument and the store hears no line at all, so the missing
    // file is found before any transfer; the last dialog box names it as well.
    const std::vector<std::string> heard = instrument.Commands();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "A.1300#38400"), 0);
    EXPECT_TRUE(store.lines.empty());
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_TRUE(Has(dialogs.boxes.back().text, "GONE.DAT"));
}

// The retry starts the WinCE path again: the list, trimmed once, stays as it is.
TEST_F(WinCeFlow, RetryAfterAFailureKeepsTheTrimmedList)
{
    // With the 1.06 component, KALMIRSTARTUP.EXE and KALMIR.DLL are trimmed from the list on the
    // first attempt.
    instrument.personality().kalmirVersion = "1.06";
    WinCeBundle({{"MAIN.EXE", Exe("1.30")},
                 {"LAB.EXE", Exe("1.30", 500)},
                 {"KALMIRSTARTUP.EXE", Exe("1.06", 700)},
                 {"KALMIR.DLL", Exe("1.06", 900)},
                 {"DATA.DAT", Data(2500, 3)},
                 {"MORE.DAT", Data(30, 4)}});
    // The first attempt stops at block 3; after 12 s of virtual time OK starts the second.
    store.silentBlock = 3;
    Start();
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_FALSE(form->DownloadCompleted) << Trace();
    loop.Advance(12000);
    PressOk();
    RunUntilDoneOrOk();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    // The second attempt delivers the rest of the list, and the component stays out.
    EXPECT_EQ(store.files.count("DATA.DAT"), 1u);
    EXPECT_EQ(store.files.count("MORE.DAT"), 1u);
    EXPECT_EQ(store.files.count("KALMIRSTARTUP.EXE"), 0u);
}
