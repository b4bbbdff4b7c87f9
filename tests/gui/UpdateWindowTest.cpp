// The real window (TUpdateForm) drawn by Qt: built from the model, OK, the
// hidden keys, the language switch and message boxes, on the offscreen
// platform with a scratch configuration and no serial ports.
#include "QtTestApp.h"

#include "app/UpdateMain.h"
#include "events/Events.h"
#include "gui/FormView.h"
#include "gui/QtDialogs.h"
#include "gui/QtMessageLoop.h"
#include "gui/RunWindow.h"
#include "platform/PortTable.h"
#include "platform/SimSerial.h"
#include "sim/SimInstrument.h"
#include "tests/support/ProcessWide.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace
{

// Binary mode writes the \r\n line ends byte for byte.
void WriteFile(const QString& path, const std::string& bytes)
{
    std::ofstream f(path.toStdString(), std::ios::binary);
    f << bytes;
}

// One message box as the answer hook saw it, before the hook returned the preset answer.
struct SeenBox {
    QString caption, text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

// Records every record that passes the chain (it sits nearest the tail, so
// it sees them first) and passes them on.
struct ChainSpy {
    std::vector<TEventRecord> seen;
    // Returning the record unchanged lets it go on along the chain after being noted.
    TEventRecord Handle(TEvents*, TEventRecord e)
    {
        seen.push_back(e);
        return e;
    }
};

// An instrument that listens and never answers.
struct SilentDevice : platform::SimDevice {
    // It ignores its line end, so it can never answer anything it receives.
    void Attach(platform::SimLineEnd*) override {}
    void OnReceive(const uint8_t*, size_t) override {}
};

class UpdateWindow : public ::testing::Test
{
  protected:
    // The port table the window starts with (none unless a test adds some).
    virtual std::vector<std::string> Ports() { return {}; }

    // The configuration files are written and the temporary directory made current before the form
    // is built, so the form starts from this scratch setup.
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(dir.isValid());
        oldDir = QDir::currentPath();
        // Language=0 starts in German, Version=2.17 shows up in the version box, and Baud=3 is the
        // 9600 that the instrument test expects.
        WriteFile(dir.filePath("Update.ini"), "Language=0\r\nVersion=2.17\r\nBaud=3\r\nCom=\r\nException=\r\n");
        // DeviceName and DeviceNr later form the name label "78030.000  [Rur 780x]". ProgFile2 is
        // the file the instrument fixture writes, and StarttextD is the memo's first line. Its
        // literal is split after \xDF because the next letter e is a hex digit that the escape
        // would swallow.
        WriteFile(dir.filePath("ProgDevice.ini"),
                  "DevStartCmd=1\r\nDeviceNrDef=78000\r\nDeviceNr=78030\r\nDeviceName=Rur 780x\r\nProgFile1=\r\n"
                  "ProgFile2=RUR780X.MOT\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=\r\nSWKenn3=\r\nBootLoadKenn=\r\n"
                  "FlashErase1=\r\nFlashErase2=\r\nFlashErase3=\r\nProgDefFile=\r\nProzTyp=0\r\n\r\n"
                  "StarttextD=Ger\xE4t anschlie\xDF"
                  "en\r\nStarttextE=Connect the instrument\r\n"
                  "AbbruchtextD=Abbruch\r\nAbbruchtextE=Aborted\r\n");
        // Each entry maps a component's German text to English after :=, as the language test
        // expects: the group box's Gerät becomes Instrument and &Sprache becomes &Language.
        WriteFile(dir.filePath("Update.Eng"), "[UpdateGroupBox]Ger\xE4t:=Instrument\r\n[Sprache]&Sprache:=&Language\r\n"
                                              "[Englisch]&Englisch:=&English\r\n");
        WriteFile(dir.filePath("Update.Deu"), "");
        QDir::setCurrent(dir.path());
        // Ports is virtual and called here in SetUp rather than in a constructor, so the
        // subclasses' overrides run and can register their simulated ports before the form is
        // built.
        platform::SetPortTableOverride(Ports());

        // The loop is the program-wide one. The fixture never frees it, and TearDown only ends the
        // scope that made it current.
        loop = &TestLoop();
        current.emplace(loop, &dialogs);
        // Every message box is answered by this hook without waiting for a user; it records what
        // was shown and returns boxAnswer.
        dialogs.answerBox = [this](QMessageBox& box) {
            boxes.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons()});
            return boxAnswer;
        };
        form = std::make_unique<TUpdateForm>(dir.path().toStdString());
        // An ASSERT in SetUp only leaves SetUp, so a window that ended itself during construction
        // fails here before the view is built.
        ASSERT_FALSE(form->Terminated);
        view = std::make_unique<gui::TFormView>(*form);
        // The view is drawn from the form first and then wired to it, and the dialogs get the view
        // as parent only once it exists.
        gui::AttachUpdateForm(*view, *form);
        dialogs.SetParent(view.get());
        view->show();
    }
    void TearDown() override
    {
        // The view goes first because it was built from the form. form may be null when SetUp
        // stopped early, hence the check before Close.
        view.reset();
        if (form)
            form->Close();
        form.reset();
        current.reset();
        // The port table override and the current directory are undone here, before QTemporaryDir
        // removes the directory when the fixture is destroyed.
        platform::SetPortTableOverride(std::nullopt);
        QDir::setCurrent(oldDir);
    }
    // A second window, as if the test started anew.
    void NewWindow()
    {
        // The directory stays the same, so the files are rewritten and the new window starts from
        // the same configuration.
        TearDown();
        SetUp();
    }
    template <class W> W* Widget(const char* name) { return qobject_cast<W*>(view->WidgetOf(name)); }
    QString Label(const char* name) { return Widget<QLabel>(name)->text(); }

    QTemporaryDir dir;
    QString oldDir;
    gui::QtMessageLoop* loop = nullptr;
    gui::QtDialogs dialogs;
    std::optional<testsupport::ScopedLoop> current;
    std::vector<SeenBox> boxes;
    QMessageBox::StandardButton boxAnswer = QMessageBox::Ok;
    std::unique_ptr<TUpdateForm> form;
    std::unique_ptr<gui::TFormView> view;
};

TEST_F(UpdateWindow, ShowsTheModelsCaptionsPanelsAndMenuStates)
{
    // Only the first ten characters are compared, since the title can carry more after the
    // caption.
    EXPECT_EQ(view->windowTitle().left(10), QString("Download :"));
    EXPECT_EQ(view->Client()->size(), QSize(547, 494));
    EXPECT_EQ(Widget<QGroupBox>("UpdateGroupBox")->title(), QString::fromUtf8("Gerät"));
    EXPECT_EQ(Label("NameLabel"), QString("Name:"));
    EXPECT_EQ(Label("SerLabel"), QString("Seriennummer:"));
    EXPECT_EQ(Label("PCBLabel"), QString("PCB Nummer :"));
    EXPECT_EQ(Label("SWLabel"), QString("Version:"));
    EXPECT_TRUE(Widget<QLabel>("NameStaticText")->autoFillBackground()) << "info-tip background";
    EXPECT_FALSE(view->WidgetOf("DLListBox")->isVisible());
    EXPECT_FALSE(view->WidgetOf("InfoStaticText")->isVisible());
    EXPECT_FALSE(view->WidgetOf("WaitPanel")->isVisible());
    EXPECT_FALSE(view->WidgetOf("StopPanel")->isVisible());
    EXPECT_EQ(Label("WaitPanel"), QString("Bitte warten ..."));
    EXPECT_EQ(Label("StopPanel"), QString("Update wird beendet ..."));
    EXPECT_EQ(Widget<QProgressBar>("WaitProgressBar")->maximum(), 40);
    // The first memo line is StarttextD, with its Windows-1252 bytes decoded.
    EXPECT_EQ(Widget<QPlainTextEdit>("UpdateMemo")->toPlainText().section(QLatin1Char('\n'), 0, 0),
              QString::fromUtf8("Gerät anschließen"));
    const int widths[] = {200, 50, 50, 120, 80};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(view->StatusPanel(i)->width(), widths[i]);

    // The action named Bearbeiten shows &Datei, because actions are found by component name and
    // not by text.
    EXPECT_EQ(view->ActionOf("Bearbeiten")->text(), QString("&Datei"));
    EXPECT_FALSE(view->ActionOf("TG780xProgramming")->isVisible());
    EXPECT_FALSE(view->ActionOf("LoadProgFile")->isVisible());
    EXPECT_EQ(view->ActionOf("LoadProgFile")->text(), QString::fromUtf8("Programm-Datei öffnen ..."));
    EXPECT_EQ(view->ActionOf("UpdateEnd")->text(), QString("&Beenden"));
    EXPECT_TRUE(view->ActionOf("Deutsch")->isChecked());
    EXPECT_FALSE(view->ActionOf("Englisch")->isChecked());
    EXPECT_EQ(view->ActionOf("Readme")->text(), QString("&Read me ..."));
    EXPECT_EQ(view->ActionOf("SWVersion")->text(), QString("&Version ..."));
}

TEST_F(UpdateWindow, HiddenKeysWorkWhateverHasTheFocus)
{
    QWidget* memo = view->WidgetOf("UpdateMemo");
    QApplication::setActiveWindow(view.get());
    memo->setFocus();
    auto* info = Widget<QLabel>("InfoStaticText");

    // Ctrl+F1 toggles DebugMode. The first release turns it on and shows Debug-Mode; the second
    // turns it off and hides the label.
    QTest::keyRelease(memo, Qt::Key_F1, Qt::ControlModifier);
    EXPECT_TRUE(form->DebugMode);
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(info->text(), QString("Debug-Mode"));
    QTest::keyRelease(memo, Qt::Key_F1, Qt::ControlModifier);
    EXPECT_FALSE(form->DebugMode);
    EXPECT_FALSE(info->isVisible());

    Widget<QPushButton>("OkBitBtn")->setFocus();
    // Ctrl+Alt+F12 sets AnyFile and reveals the LoadProgFile item, here with the focus on the OK
    // button.
    QTest::keyRelease(view->WidgetOf("OkBitBtn"), Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(form->AnyFile);
    EXPECT_EQ(info->text(), QString::fromUtf8("beliebige Datei öffnen"));
    EXPECT_TRUE(view->ActionOf("LoadProgFile")->isVisible());

    QTest::keyRelease(view->WidgetOf("OkBitBtn"), Qt::Key_F1); // no Ctrl: nothing
    EXPECT_FALSE(form->DebugMode);
}

TEST_F(UpdateWindow, SwitchingTheLanguageTranslatesWidgetsAndMenu)
{
    view->ActionOf("Englisch")->trigger();
    EXPECT_EQ(form->Language, 1);
    EXPECT_EQ(Widget<QGroupBox>("UpdateGroupBox")->title(), QString("Instrument"));
    EXPECT_EQ(view->ActionOf("Sprache")->text(), QString("&Language"));
    EXPECT_EQ(view->ActionOf("Englisch")->text(), QString("&English"));
    EXPECT_TRUE(view->ActionOf("Englisch")->isChecked());
    EXPECT_FALSE(view->ActionOf("Deutsch")->isChecked());
    // The whole memo is replaced by StarttextE, not appended to.
    EXPECT_EQ(Widget<QPlainTextEdit>("UpdateMemo")->toPlainText(), QString("Connect the instrument"));
}

TEST_F(UpdateWindow, BoxesShowTheirCaptionIconAndButtonsAndReturnTheAnswer)
{
    view->ActionOf("SWVersion")->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QString("Info"));
    // The box text is compared exactly: the version line from Update.ini followed by 27 spaces.
    EXPECT_EQ(boxes[0].text, QString("     Version 2.17") + QString(27, QLatin1Char(' ')));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    boxAnswer = QMessageBox::No;
    // The literal is split after \xFC because the next letter b is a hex digit. The box's No and
    // Yes come back as platform::IdNo and platform::IdYes.
    EXPECT_EQ(dialogs.MessageBox("Trotzdem \xFC"
                                 "berschreiben?",
                                 "Info", platform::MsgButtons::YesNo, platform::MsgIcon::Question),
              platform::IdNo);
    boxAnswer = QMessageBox::Yes;
    EXPECT_EQ(dialogs.MessageBox("?", "Info", platform::MsgButtons::YesNo, platform::MsgIcon::Question),
              platform::IdYes);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].text, QString::fromUtf8("Trotzdem überschreiben?"));
    EXPECT_EQ(boxes[1].buttons, QMessageBox::Yes | QMessageBox::No);
}

TEST_F(UpdateWindow, TheExitItemAndTheWindowsCloseButtonBothEndTheProgram)
{
    view->ActionOf("UpdateEnd")->trigger();
    EXPECT_TRUE(form->Terminated);
    EXPECT_TRUE(Widget<QLabel>("StopPanel")->isVisible()) << "shown while the window closes";
    // Processing the queued events lets the view follow the model's close before it is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->isVisible()) << "the model closed itself, so the view closes";

    // A fresh window tests the other path, closing the view directly.
    NewWindow();
    view->close();
    EXPECT_TRUE(form->Terminated) << "closing the window runs the model's closing";
}

TEST_F(UpdateWindow, TheProgramFileDialogStartsInTheProgramDirectoryAndGivesAnEightBitName)
{
    // The name holds Ä so that the chosen path must come back with the single byte \xC4 below.
    WriteFile(dir.filePath(QString::fromUtf8("Programm-Ä.mot")), "S9030000FC\r\n");
    QApplication::setActiveWindow(view.get());
    view->WidgetOf("UpdateMemo")->setFocus();
    // The program file item stays hidden until Ctrl+Alt+F12 reveals it.
    QTest::keyRelease(view->WidgetOf("UpdateMemo"), Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(view->ActionOf("LoadProgFile")->isVisible());

    QString startDir;
    dialogs.answerFile = [&](QFileDialog& d) {
        startDir = d.directory().absolutePath();
        d.selectFile(dir.filePath(QString::fromUtf8("Programm-Ä.mot")));
        static_cast<QDialog&>(d).accept(); // the file dialog's own accept checks the choice
    };
    view->ActionOf("LoadProgFile")->trigger();
    EXPECT_EQ(startDir, QDir(dir.path()).absolutePath());
    EXPECT_EQ(form->ChosenFile, QDir(dir.path()).absolutePath().toStdString() + "/Programm-\xC4.mot");

    // A rejected dialog leaves ChosenFile at the earlier choice.
    dialogs.answerFile = [](QFileDialog& d) { d.reject(); };
    view->ActionOf("LoadProgFile")->trigger();
    EXPECT_EQ(form->ChosenFile, QDir(dir.path()).absolutePath().toStdString() + "/Programm-\xC4.mot")
        << "cancelling changes nothing";
}

class UpdateWindowOnASimulatedPort : public UpdateWindow
{
  protected:
    std::vector<std::string> Ports() override
    {
        // The simulated port is registered before SetUp builds the form, so the form finds it in
        // the port table; line is kept to inspect what the host side sent.
        line = platform::RegisterSimulatedPort("sim:gui-ok", &device);
        return {"sim:gui-ok"};
    }
    void TearDown() override
    {
        // The base teardown closes the form before the port it used is unregistered.
        UpdateWindow::TearDown();
        platform::UnregisterSimulatedPort("sim:gui-ok");
    }
    SilentDevice device;
    platform::SimSerialLine* line = nullptr;
};

// OK starts a search only with a port to search on.
TEST_F(UpdateWindowOnASimulatedPort, OkIsTheDefaultWithTheFocusAndFieldsShowTheirWholeText)
{
    auto* ok = Widget<QPushButton>("OkBitBtn");
    EXPECT_TRUE(ok->isDefault());
    QApplication::setActiveWindow(view.get());
    EXPECT_EQ(view->focusProxy(), ok);
    // On the offscreen platform the focus may be unset, so the check accepts no focus widget as
    // well as OK.
    EXPECT_TRUE(ok->hasFocus() || QApplication::focusWidget() == nullptr || QApplication::focusWidget() == ok);
    ChainSpy spy;
    // The spy sits on the form's event chain, so any record caused by Enter is noted.
    RegisterHandler<&ChainSpy::Handle>(form->Events, &spy);
    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_FALSE(spy.seen.empty()) << "Enter presses OK";
    UnregisterHandler<&ChainSpy::Handle>(form->Events, &spy);

    // A 31-character device name and the closing caption of the status bar.
    form->NameStaticText.Caption = "21050.000  [Zudiz 7800 Demo XL]";
    auto* name = Widget<QLabel>("NameStaticText");
    // The label must be wide enough for the whole text, measured with its own font.
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
    form->UpdateStatusBar[4].Text = "Update [beendet]";
    QLabel* panel = view->StatusPanel(4);
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()), panel->width());
}

TEST_F(UpdateWindowOnASimulatedPort, OkPostsTheSearchKeyAndLocksTheLanguage)
{
    ChainSpy spy;
    RegisterHandler<&ChainSpy::Handle>(form->Events, &spy);
    QTest::mouseClick(Widget<QPushButton>("OkBitBtn"), Qt::LeftButton);
    ASSERT_FALSE(spy.seen.empty());
    EXPECT_EQ(spy.seen[0].Kind, EV_KEY);
    // Code 13 is the carriage return, the key OK posts to start the search; afterwards the
    // language menu is disabled.
    EXPECT_EQ(spy.seen[0].Code, 13);
    EXPECT_FALSE(view->ActionOf("Sprache")->isEnabled());
    UnregisterHandler<&ChainSpy::Handle>(form->Events, &spy);
}

TEST_F(UpdateWindowOnASimulatedPort, OkSendsTheStartCommandToThePort)
{
    ASSERT_TRUE(line->HostOpen()) << "the window opens COM1 at start";
    QTest::mouseClick(Widget<QPushButton>("OkBitBtn"), Qt::LeftButton);
    auto sent = [this] { return std::string(line->HostSent().begin(), line->HostSent().end()); };
    const uint32_t start = loop->TickCount();
    // Loop messages are pumped until the start command appears in what the host sent, for at most
    // 3 s.
    while (sent().find("A.1111\r\n") == std::string::npos && loop->TickCount() - start < 3000) {
        loop->ProcessMessages();
        loop->WaitMessage(50);
    }
    EXPECT_NE(sent().find("A.1111\r\n"), std::string::npos) << "the start command of DevStartCmd 1, sent: " << sent();
}

class UpdateWindowWithAnInstrument : public UpdateWindow
{
  protected:
    std::vector<std::string> Ports() override
    {
        // RUR780X.MOT matches ProgFile2 in ProgDevice.ini.
        WriteFile(dir.filePath("RUR780X.MOT"), "S00600004844521B\r\n"); // the firmware file it asks for
        sim::Personality p;
        p.baud = 9600; // Baud=3
        // The device number matches DeviceNr=78030 in the written configuration.
        p.deviceNumber = "78030.000";
        p.serialNumber = "4711";
        instrument = std::make_unique<sim::SimInstrument>(p);
        platform::RegisterSimulatedPort("sim:gui-instrument", instrument.get());
        return {"sim:gui-instrument"};
    }
    void TearDown() override
    {
        UpdateWindow::TearDown();
        platform::UnregisterSimulatedPort("sim:gui-instrument");
    }
    std::unique_ptr<sim::SimInstrument> instrument;
};

// Notes what the window's label showed each time the model changed a
// device field (the view hears of the change first).
struct FieldWatch : ui::TObserver {
    gui::TFormView* view = nullptr;
    std::vector<std::pair<std::string, QString>> shown;
    void Changed(ui::TComponent& c, ui::Change what, int) override
    {
        // Only non-empty caption changes of the two device fields count, and the label's text is
        // read, so what is recorded is what the view shows.
        if (what == ui::Change::Caption && (c.Name == "NameStaticText" || c.Name == "SerStaticText"))
            if (auto* l = qobject_cast<QLabel*>(view->WidgetOf(&c)); l && !l->text().isEmpty())
                shown.emplace_back(c.Name, l->text());
    }
};

TEST_F(UpdateWindowWithAnInstrument, OkFindsTheInstrumentAndTheWindowShowsIt)
{
    FieldWatch watch;
    watch.view = view.get();
    form->AddObserver(&watch);
    QTest::mouseClick(Widget<QPushButton>("OkBitBtn"), Qt::LeftButton);
    const uint32_t start = loop->TickCount();
    // The loop is pumped until both fields were shown, for at most 10 s.
    while (watch.shown.size() < 2 && loop->TickCount() - start < 10000) {
        loop->ProcessMessages();
        loop->WaitMessage(100);
    }
    // The observer is removed before any ASSERT can leave the test, so the form never keeps a
    // pointer to the destroyed watch.
    form->RemoveObserver(&watch);
    ASSERT_EQ(watch.shown.size(), 2u) << "the instrument was not identified";
    // The name label joins the device number, two spaces and DeviceName in brackets.
    EXPECT_EQ(watch.shown[0], std::make_pair(std::string("NameStaticText"), QString("78030.000  [Rur 780x]")));
    EXPECT_EQ(watch.shown[1], std::make_pair(std::string("SerStaticText"), QString("4711")));
    // Status panels 1 and 2 show the port and the baud rate found.
    EXPECT_EQ(view->StatusPanel(1)->text(), QString("Com1"));
    EXPECT_EQ(view->StatusPanel(2)->text(), QString("9600"));
}

} // namespace
