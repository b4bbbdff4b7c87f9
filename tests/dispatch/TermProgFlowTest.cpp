// Updates of an instrument whose second processor carries the terminal
// Basic-Loader: from OK through the identification, the instrument's segment
// answer and the start event to the loader's flash, in virtual time. The
// flash is compared with srec_cat's conversion of the segment file.
#include "FlowFixture.h"

#include "app/Texts.h"
#include "events/CommandCodes.h"
#include "sim/BasicLoaderTerminal.h"
#include "tests/programmers/SRecordFiles.h"

#include <cstdlib>

using flowtest::Device;

namespace
{

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class BasicLoaderFlow : public flowtest::Flow
{
  protected:
    void SetUp() override
    {
        Flow::SetUp();
        // The main program is current; the second processor's is older.
        instrument.personality().deviceNumber = "21157.000";
        instrument.personality().version = "1.30,2.05";
    }

    // Main program 1.30, segment files of version 2.10 (the identification
    // reads the version from the low segment's file).
    void LoaderBundle(char segment, int language = 0)
    {
        Device d;
        d.nr = "21157";
        d.name = "Zudiz 7800";
        d.swKenn3 = "S0080000";
        Bundle({d}, language);
        dir.Write("MAIN.MOT", flowtest::VersionedFile("1.30"));
        high = srectest::Pattern(9000, 1);
        low = srectest::Pattern(4100, 2);
        dir.Write("L3_TermH.A37", srectest::SegmentFile("2.10", config.highBase, high));
        dir.Write("L3_TermL.A37", srectest::SegmentFile("2.10", config.lowBase, low));
        config.segment = segment;
        sim::AddBasicLoader(instrument, config, state);
    }

    void Run()
    {
        Start();
        PressOk();
        RunUntil([this] { return form->DownloadCompleted || form->DownloadFailed; });
    }

    // The segment file as srec_cat converts it, from the segment's base on.
    std::string Reference(const std::string& file, uint32_t base)
    {
        char offset[32];
        std::snprintf(offset, sizeof offset, "-0x%X", base);
        const std::string cmd =
            "srec_cat '" + dir.Dir() + file + "' -offset " + offset + " -o '" + dir.Dir() + "reference.bin' -binary";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return dir.Read("reference.bin");
    }

    void ExpectFlashHolds(const std::string& reference, uint32_t base)
    {
        ASSERT_FALSE(reference.empty());
        int wrong = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            if (state->Get(base + static_cast<uint32_t>(i)) != static_cast<uint8_t>(reference[i]) && ++wrong < 5)
                ADD_FAILURE() << std::hex << "flash 0x" << base + i << " holds 0x" << int(state->Get(base + i))
                              << ", file 0x" << int(static_cast<uint8_t>(reference[i]));
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(state->Get(base + static_cast<uint32_t>(reference.size())), 0xFF); // nothing beyond
    }

    void ProgramSegment(char segment, const char* file, uint32_t base);

    int TermProgHandlers() const
    {
        int n = 0;
        for (const TEventHandler* h = form->Events->Handlers.get(); h; h = h->Next.get())
            n += h->Owner == form->TermProg.get();
        return n;
    }

    sim::BasicLoaderConfig config;
    std::shared_ptr<sim::BasicLoaderState> state = std::make_shared<sim::BasicLoaderState>();
    std::vector<uint8_t> high, low;
};

} // namespace

void BasicLoaderFlow::ProgramSegment(char segment, const char* file, uint32_t base)
{
    LoaderBundle(segment);
    Run();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    EXPECT_FALSE(form->DownloadFailed);
    EXPECT_TRUE(state->programmed);
    EXPECT_FALSE(state->defect) << state->defectReason;
    ExpectFlashHolds(Reference(file, base), base);
    EXPECT_EQ(state->bytesReceived, dir.Read(file).size());
    EXPECT_EQ(form->DeviceInfo.TermSegment, segment);
    // The instrument was asked for its segment and opened its loader.
    const auto cmds = instrument.Commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "A.2005"), cmds.end());
    EXPECT_EQ(cmds.back(), "A.1220");
    EXPECT_EQ(line->HostSettings().baud, 19200u);
    // The end: the done text (placeholders expanded), one beep, the title.
    EXPECT_TRUE(Has(Log(), "Programm erfolgreich \xFC"
                           "berspielt !"))
        << Log();
    EXPECT_TRUE(Has(Log(), "Trennen Sie das Zudiz 7800 vom Steckernetzteil und der Schnittstelle COM 1")) << Log();
    EXPECT_EQ(form->Beeps, 1);
    EXPECT_EQ(form->UpdateStatusBar[4].Text, std::string(TxtUpdateTitle[0]));
    EXPECT_EQ(TermProgHandlers(), 1);
}

TEST_F(BasicLoaderFlow, HighSegmentIsProgrammedAsSrecCatReadsItsFile)
{
    ProgramSegment('0', "L3_TermH.A37", config.highBase);
}

TEST_F(BasicLoaderFlow, LowSegmentIsProgrammedAsSrecCatReadsItsFile)
{
    ProgramSegment('1', "L3_TermL.A37", config.lowBase);
}

TEST_F(BasicLoaderFlow, DefectiveRecordAbortsTheRunAsAFailure)
{
    config.defectAtRecord = 40;
    LoaderBundle('0', 1);
    Run();
    ASSERT_TRUE(form->DownloadFailed) << Trace();
    EXPECT_FALSE(form->DownloadCompleted);
    EXPECT_TRUE(state->defect);
    EXPECT_FALSE(state->programmed);
    EXPECT_TRUE(Has(Log(), "Transmit error !!")) << Log();
    EXPECT_TRUE(Has(Log(), "Programming abort !")) << Log();
    EXPECT_FALSE(Has(Log(), "successfully")) << Log();
    EXPECT_TRUE(form->TermProg->IsStopped());
    EXPECT_EQ(form->Beeps, 0);
}

// A data record whose type letter was hit on the line reads as a record that
// stores nothing; the loader refuses it by the format's rules instead of
// dropping its bytes. A count record that matches is taken.
struct RecordCase {
    char letter;        // the 39th data record's new type letter, or 0
    const char* insert; // a record put in before it, or nullptr
    bool ok;
};

class BasicLoaderRecords : public BasicLoaderFlow, public ::testing::WithParamInterface<RecordCase>
{
};

TEST_P(BasicLoaderRecords, DataRecordTurnedIntoAnotherTypeIsADefect)
{
    const RecordCase c = GetParam();
    LoaderBundle('0');
    std::string text = dir.Read("L3_TermH.A37");
    size_t at = 0;
    for (int l = 0; l < 39; ++l) // the header and 38 data records
        at = text.find('\n', at) + 1;
    if (c.insert)
        text.insert(at, std::string(c.insert) + "\r\n");
    else
        text[at + 1] = c.letter;
    dir.Write("L3_TermH.A37", text);
    Run();
    EXPECT_EQ(form->DownloadCompleted, c.ok) << Trace();
    EXPECT_EQ(state->defect, !c.ok) << state->defectReason;
}

INSTANTIATE_TEST_SUITE_P(TypeLetters, BasicLoaderRecords,
                         ::testing::Values(RecordCase{'0', nullptr, false}, RecordCase{'5', nullptr, false},
                                           RecordCase{'6', nullptr, false}, RecordCase{'9', nullptr, false},
                                           RecordCase{0, "S5030026D6", true}, RecordCase{0, "S5030027D5", false}));

TEST_F(BasicLoaderFlow, MissingSegmentFileIsReportedAndNothingIsSent)
{
    LoaderBundle('0');
    std::filesystem::remove(dir.path / "L3_TermH.A37");
    Run();
    ASSERT_TRUE(form->DownloadFailed) << Trace();
    EXPECT_FALSE(form->DownloadCompleted);
    ASSERT_EQ(dialogs.boxes.size(), 1u) << Trace();
    EXPECT_EQ(dialogs.boxes[0].caption, " Error ");
    EXPECT_TRUE(Has(dialogs.boxes[0].text, "L3_TermH.A37")) << dialogs.boxes[0].text;
    EXPECT_EQ(state->bytesReceived, 0u);
}

TEST_F(BasicLoaderFlow, SilentLoaderEndsTheRunAfterTheTimeOut)
{
    config.silent = true;
    LoaderBundle('1');
    Run();
    ASSERT_TRUE(form->DownloadFailed) << Trace();
    EXPECT_TRUE(Has(Log(), "antwortet seit 60 s nicht mehr")) << Log();
    EXPECT_TRUE(Has(Log(), "Programmierung abgebrochen !")) << Log();
    EXPECT_EQ(state->bytesReceived, 0u);
}

TEST_F(BasicLoaderFlow, SecondStartReplacesTheProgrammerAndItTakesTheSerialInput)
{
    LoaderBundle('0');
    Start();
    PressOk();
    RunUntil([this] { return form->TermProg != nullptr; });
    PostCommand(form->Events, CMD_START_BASIC_LOADER, nullptr);
    form->ProcessEvents();
    EXPECT_EQ(TermProgHandlers(), 1);
    RunUntil([this] { return form->DownloadCompleted || form->DownloadFailed; });
    EXPECT_TRUE(form->DownloadCompleted) << Trace();
    ExpectFlashHolds(Reference("L3_TermH.A37", config.highBase), config.highBase);
}

TEST_F(BasicLoaderFlow, ClosingTheWindowStopsTheProgrammer)
{
    LoaderBundle('0');
    Start();
    PressOk();
    RunUntil([this] { return form->TermProg != nullptr; });
    form->Close();
    EXPECT_TRUE(form->TermProg->IsStopped());
}
