// The Qt view of a window model: drawn from the model, kept in step with it,
// clicks, menu choices and keys handed back.
#include "QtTestApp.h"

#include "gui/FormView.h"
#include "gui/QtMessageLoop.h"
#include "tests/support/ProcessWide.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace
{

// A small window with one component of each kind the view draws.
struct SampleForm : ui::TForm {
    // The constructor body runs after every member below is built, so all these settings are
    // already in the model when the fixture makes the view, and the first drawing has to show
    // them.
    SampleForm() : ui::TForm("SampleForm")
    {
        Caption = "Download :";
        KeyPreview = true;
        Box.Caption = "Ger\xE4t"; // Windows-1252
        Name.Caption = "Name:";
        Value.Sunken = true;
        Value.InfoBackground = true;
        Ok.Caption = "OK";
        Wait.Caption = "Bitte warten ...";
        Wait.Visible = false;
        Wait.FontColor = 0xFF0000;
        Wait.FontSize = 32;
        Wait.FontBold = true;
        Bar.Max = 40;
        Datei.Caption = "&Datei";
        // The literal is split after \xF6 because a hex escape takes every hex digit that follows,
        // and the next letters f, f would join it; the test expects the one byte to show as ö.
        Open.Caption = "Programm-Datei \xF6"
                       "ffnen ...";
        Open.Visible = false;
        Sprache.Caption = "&Sprache";
        Deutsch.Caption = "&Deutsch";
        Englisch.Caption = "&Englisch";
        // RadioItem with a shared GroupIndex of 1 puts both items in one radio group, which is how
        // checking Englisch later unchecks Deutsch.
        for (ui::TMenuItem* item : {&Deutsch, &Englisch}) {
            item->RadioItem = true;
            item->GroupIndex = 1;
        }
        Englisch.Tag = 1;
        Deutsch.Checked = true;
    }
    // Members are built in declaration order, and each child names its parent, so Box comes before
    // Name and Value, Keys before Ok, Menu before Datei, and Datei and Sprache before their items.
    ui::TGroupBox Box{this, "Box"};
    ui::TLabel Name{this, "Name", &Box};
    ui::TStaticText Value{this, "Value", &Box};
    ui::TMemo Log{this, "Log"};
    ui::TProgressBar Bar{this, "Bar"};
    ui::TPanel Keys{this, "Keys"};
    ui::TBitBtn Ok{this, "Ok", &Keys};
    // The status bar takes its five panel widths here, and the drawing test checks each of them.
    ui::TStatusBar Status{this, "Status", {200, 50, 50, 120, 80}};
    ui::TPanel Wait{this, "Wait"};
    ui::TMainMenu Menu{this, "Menu"};
    ui::TMenuItem Datei{this, "Datei", &Menu.Items};
    ui::TMenuItem Open{this, "Open", &Datei};
    ui::TMenuItem Sprache{this, "Sprache", &Menu.Items};
    ui::TMenuItem Deutsch{this, "Deutsch", &Sprache};
    ui::TMenuItem Englisch{this, "Englisch", &Sprache};
};

class FormViewTest : public ::testing::Test
{
  protected:
    // The application must exist before any widget, and the loop is made current before the form
    // and view are built, so both find it from their first step.
    void SetUp() override
    {
        TestApp();
        loop = std::make_unique<gui::QtMessageLoop>();
        current.emplace(loop.get());
        form = std::make_unique<SampleForm>();
        view = std::make_unique<gui::TFormView>(*form);
        view->show();
    }
    // Teardown runs in reverse. The view goes before the form it was built from, and the scope
    // that made the loop current ends before the loop itself is freed.
    void TearDown() override
    {
        view.reset();
        form.reset();
        current.reset();
        loop.reset();
    }
    // qobject_cast yields nullptr when the widget drawn for name is not a W, so a wrong type here
    // shows up as a null dereference in the test.
    template <class W> W* Widget(const char* name) { return qobject_cast<W*>(view->WidgetOf(name)); }
    std::unique_ptr<gui::QtMessageLoop> loop;
    std::optional<testsupport::ScopedLoop> current;
    std::unique_ptr<SampleForm> form;
    std::unique_ptr<gui::TFormView> view;
};

TEST_F(FormViewTest, DrawsTheModelWithItsTextsDecoded)
{
    EXPECT_EQ(view->windowTitle(), QString("Download :"));
    EXPECT_EQ(Widget<QGroupBox>("Box")->title(), QString::fromUtf8("Gerät"));
    EXPECT_EQ(Widget<QLabel>("Name")->text(), QString("Name:"));
    EXPECT_EQ(Widget<QLabel>("Value")->frameShadow(), QFrame::Sunken);
    EXPECT_TRUE(Widget<QLabel>("Value")->autoFillBackground());
    // isVisibleTo asks whether Wait is hidden in its own right within the shown window, not
    // whether the window is on screen.
    EXPECT_FALSE(Widget<QLabel>("Wait")->isVisibleTo(view.get()));
    EXPECT_EQ(Widget<QLabel>("Wait")->font().pixelSize(), 32);
    EXPECT_TRUE(Widget<QLabel>("Wait")->font().bold());
    EXPECT_EQ(Widget<QProgressBar>("Bar")->maximum(), 40);
    EXPECT_EQ(view->Client()->size(), QSize(547, 494));
    const int widths[] = {200, 50, 50, 120, 80};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(view->StatusPanel(i)->width(), widths[i]) << "panel " << i;

    EXPECT_FALSE(view->ActionOf("Open")->isVisible());
    EXPECT_EQ(view->ActionOf("Open")->text(), QString::fromUtf8("Programm-Datei öffnen ..."));
    EXPECT_TRUE(view->ActionOf("Deutsch")->isChecked());
    EXPECT_FALSE(view->ActionOf("Englisch")->isChecked());
    // The mnemonic marker & stays in the action text as the model wrote it.
    EXPECT_EQ(view->ActionOf("Sprache")->text(), QString("&Sprache"));
}

// No loop is pumped between the model changes and the checks, so every change has to reach the
// widgets at once.
TEST_F(FormViewTest, FollowsEveryChangeOfTheModel)
{
    form->Caption = "Download : x";
    form->ApplicationTitle = "Update [ 25.0 %]";
    form->Name.Caption = "Seriennummer:";
    form->Wait.Visible = true;
    form->Ok.Enabled = false;
    form->Bar.Position = 12;
    form->Status[4].Text = " 25.0 %";
    form->Open.Visible = true;
    form->Sprache.Enabled = false;
    form->Englisch.Checked = true; // the radio group unchecks Deutsch

    // The title joins Caption and ApplicationTitle with two spaces: "Download : x" + "  " +
    // "Update [ 25.0 %]".
    EXPECT_EQ(view->windowTitle(), QString("Download : x  Update [ 25.0 %]"));
    EXPECT_EQ(Widget<QLabel>("Name")->text(), QString("Seriennummer:"));
    EXPECT_TRUE(Widget<QLabel>("Wait")->isVisible());
    EXPECT_FALSE(Widget<QPushButton>("Ok")->isEnabled());
    EXPECT_EQ(Widget<QProgressBar>("Bar")->value(), 12);
    EXPECT_EQ(view->StatusPanel(4)->text(), QString(" 25.0 %"));
    EXPECT_TRUE(view->ActionOf("Open")->isVisible());
    EXPECT_FALSE(view->ActionOf("Sprache")->isEnabled());
    EXPECT_TRUE(view->ActionOf("Englisch")->isChecked());
    EXPECT_FALSE(view->ActionOf("Deutsch")->isChecked());
}

TEST_F(FormViewTest, TheLogShowsEveryLineAndFollowsTheNewest)
{
    auto* log = Widget<QPlainTextEdit>("Log");
    // Sixty lines overflow the visible area, which is what makes the scroll bar's maximum greater
    // than zero below.
    for (int i = 0; i < 60; ++i)
        form->Log.Lines.Add("Zeile " + std::to_string(i));
    // The \r\n inside one added line becomes \n in the widget, and the byte \xFC shows as ü.
    form->Log.Lines.Add("zwei\r\nZeilen \xFC");
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(log->toPlainText().endsWith(QString::fromUtf8("zwei\nZeilen ü")));
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
    form->Log.Lines.Clear();
    EXPECT_TRUE(log->toPlainText().isEmpty());
}

TEST_F(FormViewTest, ClicksAndMenuChoicesReachTheModel)
{
    std::vector<std::string> clicked;
    form->Ok.OnClick = [&](ui::TComponent* c) { clicked.push_back(c->Name); };
    auto language = [&](ui::TComponent* c) {
        clicked.push_back(c->Name);
        // The handler marks the model item itself. The action's mark follows the model, so a
        // second trigger of the checked item keeps it checked.
        static_cast<ui::TMenuItem*>(c)->Checked = true;
    };
    form->Deutsch.OnClick = language;
    form->Englisch.OnClick = language;

    QTest::mouseClick(Widget<QPushButton>("Ok"), Qt::LeftButton);
    view->ActionOf("Englisch")->trigger();
    view->ActionOf("Englisch")->trigger(); // a second choice keeps the mark
    EXPECT_EQ(clicked, (std::vector<std::string>{"Ok", "Englisch", "Englisch"}));
    EXPECT_TRUE(view->ActionOf("Englisch")->isChecked());
    EXPECT_FALSE(view->ActionOf("Deutsch")->isChecked());

    // With the model's button disabled the widget is disabled too, so click() records nothing.
    form->Ok.Enabled = false;
    Widget<QPushButton>("Ok")->click();
    EXPECT_EQ(clicked.size(), 3u) << "a disabled button does nothing";
}

TEST_F(FormViewTest, TheWindowSeesKeyReleasesWhateverHasTheFocus)
{
    std::vector<std::pair<int, unsigned>> keys;
    form->OnKeyUp = [&](int key, unsigned shift) {
        if (key >= ui::VK_F1) // the modifier keys' own releases come too
            keys.emplace_back(key, shift);
    };
    // The focus is put on the log so the releases go to a child widget; the window still sees them
    // through KeyPreview.
    view->activateWindow();
    QWidget* log = view->WidgetOf("Log");
    log->setFocus();
    QApplication::setActiveWindow(view.get());

    QTest::keyRelease(log, Qt::Key_F1, Qt::ControlModifier);
    QTest::keyRelease(log, Qt::Key_F12, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    QTest::keyRelease(log, Qt::Key_F10, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(keys.size(), 3u) << "each release is seen once";
    // The Qt modifiers arrive as the model's shift flags, here Ctrl alone as ssCtrl.
    EXPECT_EQ(keys[0], std::make_pair(ui::VK_F1, unsigned(ui::ssCtrl)));
    EXPECT_EQ(keys[1], std::make_pair(ui::VK_F12, unsigned(ui::ssShift | ui::ssCtrl | ui::ssAlt)));
    EXPECT_EQ(keys[2], std::make_pair(ui::VK_F10, unsigned(ui::ssCtrl | ui::ssAlt)));

    // With KeyPreview off, the window no longer sees releases aimed at the log.
    form->KeyPreview = false;
    QTest::keyRelease(log, Qt::Key_F1, Qt::ControlModifier);
    EXPECT_EQ(keys.size(), 3u);
}

} // namespace
