/*
 * Checks the console front end. TConsoleDialogs answers message boxes from an option, from a
 * terminal, or with No, and writes them out as text. TConsoleView turns changes on a form into
 * plain output lines. TWindowRecords keeps a log and a line trace for the window and writes both
 * when Finish is called. Output goes into temporary files, which Contents reads back from the
 * start. When DL_DOWNLOAD_EXE is defined, the built program is also run through the shell to check
 * its exit codes.
 */
#include "console/Console.h"
#include "console/WindowRecords.h"

#include "app/WindowFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace
{

// Flushes pending writes and rewinds first, so it returns everything written so far whatever the
// file position was.
std::string Contents(FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string s;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        s.append(buf.data(), n);
    return s;
}

// An anonymous temporary file, closed when it goes out of scope; each case gets fresh ones.
struct TempFile {
    FILE* f = std::tmpfile();
    ~TempFile() { std::fclose(f); }
};

} // namespace

TEST(ConsoleDialogs, QuestionsAreAnsweredByOptionTerminalOrNo)
{
    struct Case {
        console::Answer answer;
        bool interactive;
        const char* typed;
        int result;
    } cases[] = {
        {console::Answer::Yes, false, "", platform::IdYes},      {console::Answer::No, true, "y\n", platform::IdNo},
        {console::Answer::Ask, false, "y\n", platform::IdNo}, // no terminal: No
        {console::Answer::Ask, true, "x\nj\n", platform::IdYes}, {console::Answer::Ask, true, "n\n", platform::IdNo},
        {console::Answer::Ask, true, "", platform::IdNo}, // end of input
    };
    // A Yes or No option answers without reading. Ask reads only on an interactive terminal, skips
    // a line it does not accept such as x, and treats end of input as No.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TempFile out, in;
        std::fputs(c.typed, in.f);
        std::rewind(in.f);
        console::TConsoleDialogs d(out.f, in.f, c.answer, c.interactive);
        EXPECT_EQ(d.MessageBox("Weiter ?", "Info", platform::MsgButtons::YesNo, platform::MsgIcon::Question), c.result);
    }
    TempFile out;
    // A box with only an OK button returns IdOk. Both \r\n and a lone \r split the text into lines
    // printed under the bracketed caption, indented by two spaces, and the non-ASCII byte is
    // written in the form the expected text shows.
    console::TConsoleDialogs d(out.f, nullptr, console::Answer::Yes, false);
    EXPECT_EQ(
        d.MessageBox("Kein Ger\xE4t\r\nzweite\rdritte", "Fehler", platform::MsgButtons::Ok, platform::MsgIcon::Error),
        platform::IdOk);
    EXPECT_EQ(Contents(out.f), "[Fehler]\n  Kein Ger\xC3\xA4t\n  zweite\n  dritte\n");
}

TEST(ConsoleDialogs, YesOptionGivesUpOnAQuestionAskedOverAndOver)
{
    TempFile out;
    console::TConsoleDialogs d(out.f, nullptr, console::Answer::Yes, false);
    auto ask = [&d](const char* text) {
        return d.MessageBox(text, "Fehler", platform::MsgButtons::YesNo, platform::MsgIcon::Error);
    };
    // The count is kept per question text, so two questions asked in turn each get kMaxOptionYes
    // answers.
    for (int i = 0; i < console::TConsoleDialogs::kMaxOptionYes; ++i) {
        EXPECT_EQ(ask("Suche wiederholen ?"), platform::IdYes);
        EXPECT_EQ(ask("Trotzdem fortsetzen ?"), platform::IdYes); // another question counts apart
    }
    EXPECT_FALSE(d.GaveUp());
    // One more of the same question turns the answer to No, sets GaveUp and prints a note.
    EXPECT_EQ(ask("Suche wiederholen ?"), platform::IdNo);
    EXPECT_TRUE(d.GaveUp());
    EXPECT_NE(Contents(out.f).find("giving up"), std::string::npos);
}

class ConsoleView : public windowtest::Bundle
{
};

TEST_F(ConsoleView, LogAndStatusAsPlainLines)
{
    Standard();
    TUpdateForm& f = Start();
    TempFile out;
    {
        // Status bar changes become Status: lines joined with ' | '. The repeated 9600 adds
        // nothing, and not every percent gets a line, as the missing 7.1 % shows.
        console::TConsoleView view(f, out.f, false);
        view.ShowCurrent();
        f.UpdateMemo.Lines.Add("eins\r\nzwei \xFC");
        f.UpdateStatusBar[2].Text = "9600";
        f.UpdateStatusBar[2].Text = "9600";
        f.NameStaticText.Caption = "Rur 780x";
        // A visible wait panel prints one starred line.
        f.WaitPanel.Visible = true;
        for (const char* percent : {" 3.6 %", " 7.1 %", " 10.7 %"})
            f.UpdateStatusBar[4].Text = percent;
        view.Finish();
    }
    EXPECT_EQ(Contents(out.f), "Start Ger\xC3\xA4t an COM 1\nweiter\nStatus: [Com1]\neins\nzwei \xC3\xBC\n"
                               "Status: [Com1] | 9600\nName: Rur 780x\n* Bitte warten ...\n"
                               "Status: [Com1] | 9600 |  3.6 %\nStatus: [Com1] | 9600 |  10.7 %\n");
}

// The window keeps the same log and line trace as the console and writes
// them when it closes.
TEST_F(ConsoleView, WindowRecordsKeepTheLogAndTheLineTrace)
{
    Standard();
    TUpdateForm& f = Start();
    {
        // Log and trace go to the given files and are written by Finish; lines added after Finish
        // are not logged.
        console::TWindowRecords records(f, dir_ + "/run.log", dir_ + "/line.trace");
        f.UpdateMemo.Lines.Add("eins");
        f.ComIndex = 0;
        f.SendToInstrument("A.1000\r\n");
        records.Finish();
        f.UpdateMemo.Lines.Add("after the end");
    }
    const std::string log = Read("run.log");
    for (const char* part : {"Start Ger\xC3\xA4t an COM 1", "eins", "Result: not completed"})
        EXPECT_NE(log.find(part), std::string::npos) << part << " in\n" << log;
    EXPECT_EQ(log.find("after the end"), std::string::npos) << log;
    const std::string trace = Read("line.trace");
    EXPECT_NE(trace.find("COM1 sim:window1"), std::string::npos) << trace;
    // The trace lists the sent bytes as lowercase hex pairs.
    EXPECT_NE(trace.find("41 2e 31 30 30 30 0d 0a"), std::string::npos) << trace;
}

#ifdef DL_DOWNLOAD_EXE
// The command-line contract, through the program itself.
class ConsoleProgram : public windowtest::Bundle
{
  protected:
    // Runs the program through the shell with DOWNLOAD_PORTS empty, no input, and stderr merged
    // into the output. Returns the exit code, or -1 when the program could not start or did not
    // exit normally.
    int Run(const std::string& args, std::string& output)
    {
        std::string cmd = "DOWNLOAD_PORTS= '" DL_DOWNLOAD_EXE "' " + args + " </dev/null 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p)
            return -1;
        std::array<char, 4096> buf;
        size_t n;
        output.clear();
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
            output.append(buf.data(), n);
        int status = ::pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(ConsoleProgram, ExitCodesOfTheContract)
{
    std::string out;
    EXPECT_EQ(Run("--version", out), 0);
    // Bad options and a missing directory give exit code 2; a missing configuration file gives 1.
    EXPECT_EQ(Run("--console --language fr", out), 2);
    EXPECT_EQ(Run("--console --yes --no", out), 2);
    EXPECT_EQ(Run("--console --program nine", out), 2);
    EXPECT_EQ(Run("--console --dir /nonexistent/dir", out), 2);
    // An empty bundle: the first configuration file is missing.
    EXPECT_EQ(Run("--console --dir '" + dir_ + "'", out), 1);
    EXPECT_NE(out.find("Konfigurationsdatei 1 nicht vorhanden!!Programm wird beendet"), std::string::npos) << out;
    // With Update.ini present, the check moves on to the second configuration file.
    Write("Update.ini", "Language=0\r\n");
    EXPECT_EQ(Run("--console --dir '" + dir_ + "'", out), 1);
    EXPECT_NE(out.find("Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet"), std::string::npos) << out;
}
#endif
