#include "language/Sprachdlg.h"

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

class TMyLabel : public ui::TLabel
{
  public:
    using ui::TLabel::TLabel;
};

struct Form : ui::TForm {
    Form() : ui::TForm("UpdateForm")
    {
        Caption = "Download :";
        NameLabel.Caption = "Name:";
        OkBitBtn.Caption = "OK";
        OkBitBtn.Hint = "Start";
        Derived.Caption = "Derived";
        Memo.Lines.Add("log");
        Datei.Caption = "&Datei";
        Beenden.Caption = "&Beenden";
        Beenden.Hint = "Ende";
    }
    ui::TLabel NameLabel{this, "NameLabel"};
    ui::TBitBtn OkBitBtn{this, "OkBitBtn"};
    TMyLabel Derived{this, "Derived"};
    ui::TMemo Memo{this, "Memo"};
    ui::TLabel Empty{this, "Empty"};
    ui::TMainMenu Menu{this, "Menu"};
    ui::TMenuItem Datei{this, "Datei", &Menu.Items};
    ui::TMenuItem Beenden{this, "Beenden", &Datei};
};

class Language : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/dl-lang-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        lang_.SetDialogfile(dir_ + "/test.lng");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void Write(const std::string& bytes)
    {
        std::string error;
        ASSERT_TRUE(platform::WriteFileAtomic(lang_.Dialogfile(), bytes, error)) << error;
    }
    std::string Read()
    {
        std::string bytes;
        platform::ReadWholeFile(lang_.Dialogfile(), bytes);
        return bytes;
    }

    std::string dir_;
    Form form_;
    TLanguage lang_{nullptr, "Lang"};
};

TEST_F(Language, CaptionLinesAsTranslatorsWriteThem)
{
    struct Case {
        const char* line;
        const char* caption;
    } cases[] = {
        {"[NameLabel]Name::=Wort", "Wort"},              // the colon belongs to the source text
        {"[NameLabel]Name::=", "Name:"},                 // no translation: the stored source
        {"[NameLabel]a=b:=c", "b:=c"},                   // the value starts after the first '='
        {"[NameLabel]Zeile\\\\zwei:=", "Zeile\r\nzwei"}, // \\ is a line break
        {"[NameLabel]x:=eins\\\\zwei", "eins\r\nzwei"},
        {"[NameLabel]=", "Name:"}, // collected, not yet translated: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        lang_.FTable = {c.line};
        EXPECT_EQ(lang_.TranslateText("NameLabel", "Name:"), c.caption);
    }
}

TEST_F(Language, TranslatesByExactClassAndLeavesOthersAlone)
{
    Write("[UpdateForm]Download ::=Herunterladen\r\n[NameLabel]Name::=Nom\r\n[Derived]Derived:=Abgeleitet\r\n"
          "[Memo]log:=x\r\n[Datei]&Datei:=&File\r\n[Beenden]&Beenden:=E&xit\r\n[Hint][Beenden]Ende:=Quit\r\n"
          "[OkBitBtn]OK:=Los\r\n");
    lang_.TranslateDialog(&form_, false);
    EXPECT_EQ(form_.Caption(), "Herunterladen");
    EXPECT_EQ(form_.NameLabel.Caption(), "Nom");
    EXPECT_EQ(form_.Derived.Caption(), "Derived"); // a derived class is not a TLabel
    EXPECT_EQ(form_.Memo.Lines[0], "log");
    EXPECT_EQ(form_.Datei.Caption(), "&File");
    EXPECT_EQ(form_.Beenden.Caption(), "E&xit");
    EXPECT_EQ(form_.Beenden.Hint(), "Quit");
    EXPECT_EQ(form_.OkBitBtn.Caption(), "Los");
    EXPECT_EQ(form_.OkBitBtn.Hint(), ""); // a hint the file does not list is cleared
    EXPECT_EQ(form_.Empty.Caption(), "");
    // Captions the file did not know are appended for the translator.
    std::string file = Read();
    EXPECT_NE(file.find("[UpdateForm]"), std::string::npos);
    EXPECT_EQ(file.find("[Empty]"), std::string::npos); // an empty caption adds nothing
}

// Keys are whole keys at the start of a line: the hint line of OkBitBtn
// holds "[OkBitBtn]" too, but it is no caption line.
TEST_F(Language, KeysAreMatchedAsWholeKeys)
{
    Write("[Hint][OkBitBtn]Start:=Druck\r\n [NameLabel]Name::=Nom\r\nx[Datei]&Datei:=&File\r\n");
    lang_.TranslateDialog(&form_, false);
    EXPECT_EQ(form_.OkBitBtn.Caption(), "OK");
    EXPECT_EQ(form_.OkBitBtn.Hint(), "Druck");
    EXPECT_EQ(form_.NameLabel.Caption(), "Nom"); // blanks before the key are fine
    EXPECT_EQ(form_.Datei.Caption(), "&Datei");  // text before it is not
    const std::string file = Read();
    EXPECT_NE(file.find("\r\n[OkBitBtn]OK:=\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\r\n[Datei]&Datei:=\r\n"), std::string::npos) << file;
}

TEST_F(Language, MissingCaptionIsAppendedOnceOverTwoRuns)
{
    Write("[UpdateForm]Download ::=\r\n");
    lang_.TranslateDialog(&form_, false);
    lang_.TranslateDialog(&form_, false);
    std::string file = Read();
    size_t first = file.find("[NameLabel]Name::=\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(file.find("[NameLabel]", first + 1), std::string::npos);
    EXPECT_TRUE(lang_.FModified);
}

TEST_F(Language, DisabledOrTaggedComponentsStayAsTheyAre)
{
    Write("[NameLabel]Name::=Nom\r\n[Datei]&Datei:=&File\r\n");
    const std::string before = Read();
    lang_.Enabled = false;
    lang_.TranslateDialog(&form_, false);
    EXPECT_EQ(form_.NameLabel.Caption(), "Name:");
    EXPECT_EQ(Read(), before);

    lang_.Enabled = true;
    lang_.TagNoTranslate = 7;
    form_.NameLabel.Tag = 7;
    form_.Menu.Tag = 7;
    lang_.TranslateDialog(&form_, false);
    EXPECT_EQ(form_.NameLabel.Caption(), "Name:");
    EXPECT_EQ(form_.Datei.Caption(), "&Datei"); // no item of a skipped menu
}

TEST_F(Language, MissingFileIsCollectedFromTheWindow)
{
    lang_.TranslateDialog(&form_, false);
    EXPECT_TRUE(lang_.FNewFile);
    EXPECT_EQ(form_.NameLabel.Caption(), "Name:");
    EXPECT_EQ(form_.OkBitBtn.Hint(), "");
    std::string file = Read();
    EXPECT_NE(file.find("[NameLabel]=\r\n"), std::string::npos);
    EXPECT_NE(file.find("[Hint][OkBitBtn]Start:=\r\n"), std::string::npos);
    EXPECT_NE(file.find("[Hint][Beenden]Ende:=\r\n"), std::string::npos);
    // The collected file is there now: the next translation reads it,
    // keeps the window's texts and adds nothing.
    lang_.TranslateDialog(&form_, false);
    EXPECT_FALSE(lang_.FNewFile);
    EXPECT_EQ(form_.NameLabel.Caption(), "Name:");
    EXPECT_EQ(Read(), file);
    // The next start reads the collected file and keeps the window's texts.
    TLanguage next{nullptr, "Next"};
    next.SetDialogfile(lang_.Dialogfile());
    next.TranslateDialog(&form_, false);
    EXPECT_EQ(form_.NameLabel.Caption(), "Name:");
    EXPECT_EQ(form_.Caption(), "Download :");
}

TEST_F(Language, ByteOrderMarkFileIsReadAndWrittenInItsEncoding)
{
    Write("\xEF\xBB\xBF[NameLabel]Name::=Gr\xC3\xB6\xC3\x9F"
          "e\r\n");
    lang_.TranslateDialog(&form_, false);
    EXPECT_EQ(form_.NameLabel.Caption(), "Gr\xF6\xDF"
                                         "e");
    std::string file = Read();
    ASSERT_EQ(file.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_NE(file.find("Gr\xC3\xB6\xC3\x9F"
                        "e"),
              std::string::npos);
    EXPECT_NE(file.find("[UpdateForm]Download ::="), std::string::npos);

    Write(std::string("\xFF\xFE[\0N\0a\0m\0e\0L\0a\0b\0e\0l\0]\0=\0\xE4\0", 28));
    lang_.TranslateDialog(&form_, false);
    EXPECT_EQ(form_.NameLabel.Caption(), "\xE4");
}

// A translator's file in UTF-8 or UTF-16 holds characters Windows-1252 has
// not: the texts it lacks are appended in its encoding, and every byte it
// had stays.
TEST_F(Language, MissingTextsAreAppendedInTheFilesOwnEncoding)
{
    const std::string utf8Line = "[NameLabel]Name::=\xCE\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xC3\xA4\r\n";
    std::u16string wide = u"[NameLabel]Name::=\u03A9 \u4E2D\u6587 \u00E4\r\n";
    auto bytes16 = [&](bool be) {
        std::string out = be ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t u : wide) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            out += be ? hi : lo;
            out += be ? lo : hi;
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string file;
        std::string appendedOk; // "[OkBitBtn]OK:=" CR LF as the file writes it
    } cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8Line, "[OkBitBtn]OK:=\r\n"},
        {"UTF-8", utf8Line, "[OkBitBtn]OK:=\r\n"},
        {"UTF-16LE", bytes16(false), std::string("[\0O\0k\0B\0i\0t\0B\0t\0n\0]\0O\0K\0:\0=\0\r\0\n\0", 30)},
        {"UTF-16BE", bytes16(true), std::string("\0[\0O\0k\0B\0i\0t\0B\0t\0n\0]\0O\0K\0:\0=\0\r\0\n", 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.file);
        TLanguage lang{nullptr, "Lang"};
        lang.SetDialogfile(lang_.Dialogfile());
        lang.TranslateDialog(&form_, false);
        EXPECT_EQ(form_.NameLabel.Caption(), "? ?? \xE4"); // the window shows what 1252 can
        const std::string after = Read();
        ASSERT_GT(after.size(), c.file.size());
        EXPECT_EQ(after.compare(0, c.file.size(), c.file), 0) << "the file's own bytes changed";
        EXPECT_NE(after.find(c.appendedOk, c.file.size()), std::string::npos);
        // Read back, the appended lines are found: nothing more is added.
        TLanguage again{nullptr, "Again"};
        again.SetDialogfile(lang_.Dialogfile());
        again.TranslateDialog(&form_, false);
        EXPECT_EQ(Read(), after);
    }
}

// A UTF-16 file cut inside a code unit: the unit is completed before the
// missing texts, so they are found when the file is read again.
TEST_F(Language, UnitCutUtf16FileGetsReadableAppendedLines)
{
    for (const std::string& file : {std::string("\xFE\xFF\0[\0N\0a\0m\0e\0L\0a\0b\0e\0l\0]\0=\0W\0\r\0", 31),
                                    std::string("\xFF\xFE[\0N\0a\0m\0e\0L\0a\0b\0e\0l\0]\0=\0W\0\r", 29)}) {
        Write(file);
        TLanguage lang{nullptr, "Lang"};
        lang.SetDialogfile(lang_.Dialogfile());
        lang.TranslateDialog(&form_, false);
        const std::string after = Read();
        EXPECT_EQ(after.compare(0, file.size(), file), 0) << "the file's own bytes changed";
        TLanguage again{nullptr, "Again"};
        again.SetDialogfile(lang_.Dialogfile());
        again.TranslateDialog(&form_, false);
        EXPECT_EQ(Read(), after) << "the appended lines were not found again";
        EXPECT_EQ(form_.OkBitBtn.Caption(), "OK");
    }
}

// A missing first file (Update.Deu) must not keep the component collecting:
// the next file that is there translates, and stays as it is.
TEST_F(Language, AMissingFileDoesNotStopTheNextOneFromTranslating)
{
    const std::string complete = "[UpdateForm]Download ::=Fetch\r\n[NameLabel]Name::=Label\r\n[OkBitBtn]OK:=Go\r\n"
                                 "[Hint][OkBitBtn]Start:=Begin\r\n[Datei]&Datei:=&File\r\n[Beenden]&Beenden:=E&xit\r\n"
                                 "[Hint][Beenden]Ende:=Quit\r\n";
    Write(complete);
    const std::string english = lang_.Dialogfile();
    lang_.SetDialogfile(dir_ + "/missing.lng");
    lang_.TranslateDialog(&form_, false);
    EXPECT_TRUE(lang_.FNewFile);
    lang_.SetDialogfile(english);
    lang_.TranslateDialog(&form_, false);
    EXPECT_FALSE(lang_.FNewFile);
    EXPECT_EQ(form_.OkBitBtn.Caption(), "Go");
    EXPECT_EQ(form_.Beenden.Hint(), "Quit");
    EXPECT_EQ(Read(), complete);

    // And the other way: a file collected anew holds this window's texts
    // only, not the lines of the file read before.
    lang_.SetDialogfile(dir_ + "/new.lng");
    lang_.TranslateDialog(&form_, false);
    std::string collected;
    platform::ReadWholeFile(dir_ + "/new.lng", collected);
    EXPECT_EQ(collected.find(":=Go"), std::string::npos) << collected;
    EXPECT_NE(collected.find("[OkBitBtn]=\r\n"), std::string::npos) << collected;
}

TEST_F(Language, AFifoUnderTheFilesNameIsNeitherWaitedForNorReplaced)
{
    ASSERT_EQ(::mkfifo(lang_.Dialogfile().c_str(), 0600), 0);
    try {
        lang_.TranslateDialog(&form_, false);
        ADD_FAILURE() << "no report";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("FIFO"), std::string::npos) << e.what();
    }
    struct stat st {
    };
    ASSERT_EQ(::stat(lang_.Dialogfile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(form_.NameLabel.Caption(), "Name:");
}

TEST_F(Language, UnwritableFileIsReportedToTheCaller)
{
    lang_.SetDialogfile(dir_ + "/no/such/dir/x.lng");
    EXPECT_THROW(lang_.TranslateDialog(&form_, false), std::runtime_error);
}

} // namespace
