#include "language/Sprachdlg.h"

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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

TEST_F(Language, CaptionKeyInsideAHintLineIsFoundToo)
{
    Write("[Hint][OkBitBtn]OK:=Druck\r\n");
    lang_.TranslateDialog(&form_, false);
    EXPECT_EQ(form_.OkBitBtn.Caption(), "Druck");
    EXPECT_EQ(form_.OkBitBtn.Hint(), "Druck");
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
    // The collecting state stays: the next window is collected as well.
    lang_.TranslateDialog(&form_, false);
    EXPECT_TRUE(lang_.FNewFile);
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

TEST_F(Language, UnwritableFileIsReportedToTheCaller)
{
    lang_.SetDialogfile(dir_ + "/no/such/dir/x.lng");
    EXPECT_THROW(lang_.TranslateDialog(&form_, false), std::runtime_error);
}

} // namespace
