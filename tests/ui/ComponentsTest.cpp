/*
 * Tests for the component model. TestForm builds a form from member components, and Recorder logs
 * what the form's observers hear. The tests check that each real change is reported once, in order
 * and with its index. They also check that clicks are blocked by a disabled or hidden parent, that
 * checking one radio item unchecks the rest of its group, that the form keeps components in
 * registration order, how lines are split and joined, and that a timer's tag is stored in the
 * timer.
 */
#include "ui/Components.h"

#include "platform/VirtualMessageLoop.h"
#include "tests/support/ProcessWide.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace
{

// Keeps every notification as (component name, change, index), in the order they arrive.
struct Recorder : ui::TObserver {
    std::vector<std::tuple<std::string, ui::Change, int>> seen;
    void Changed(ui::TComponent& c, ui::Change what, int index) override { seen.emplace_back(c.Name, what, index); }
};

struct TestForm : ui::TForm {
    TestForm() : ui::TForm("TestForm") {}
    ui::TPanel Panel{this, "Panel"};
    ui::TBitBtn Ok{this, "Ok", &Panel};
    ui::TMemo Memo{this, "Memo"};
    ui::TStatusBar Status{this, "Status", {200, 50}};
    ui::TMainMenu Menu{this, "Menu"};
    ui::TMenuItem Lang{this, "Lang", &Menu.Items};
    ui::TMenuItem De{this, "De", &Lang};
    ui::TMenuItem En{this, "En", &Lang};
};

TEST(Components, ObserversHearEveryChangeOnceWithItsIndex)
{
    TestForm f;
    Recorder r;
    f.AddObserver(&r);
    f.Ok.Caption = "OK";
    // Prop compares the new value before it notifies, so an unchanged value produces no entry.
    f.Ok.Caption = "OK"; // unchanged: no news
    f.Memo.Lines.Add("first");
    f.Memo.Lines.Add("second");
    f.Status[1].Text = "Com3";
    f.Memo.Lines.Clear();
    f.ApplicationTitle = "Update";
    // The panel's index comes from the Prop that TStatusBar gave it. Clear reports index -1. The
    // title change is reported under the form's own name.
    std::vector<std::tuple<std::string, ui::Change, int>> want{
        {"Ok", ui::Change::Caption, -1},      {"Memo", ui::Change::LineAdded, 0},   {"Memo", ui::Change::LineAdded, 1},
        {"Status", ui::Change::PanelText, 1}, {"Memo", ui::Change::LinesReset, -1}, {"TestForm", ui::Change::Title, -1},
    };
    EXPECT_EQ(r.seen, want);
    f.RemoveObserver(&r);
    f.Ok.Caption = "x";
    // After removal, nothing more is recorded.
    EXPECT_EQ(r.seen.size(), want.size());
}

TEST(Components, ClickNeedsTheComponentAndItsParentsEnabledAndVisible)
{
    TestForm f;
    int clicks = 0;
    f.Ok.OnClick = [&](ui::TComponent*) { ++clicks; };
    f.De.OnClick = [&](ui::TComponent*) { ++clicks; };
    EXPECT_TRUE(f.Ok.Click());
    f.Panel.Enabled = false;
    EXPECT_FALSE(f.Ok.Click());
    f.Panel.Enabled = true;
    f.Ok.Visible = false;
    EXPECT_FALSE(f.Ok.Click());
    // Reachable follows parent pointers, and De's parent is Lang.
    f.Lang.Enabled = false; // a disabled menu makes its items unreachable
    EXPECT_FALSE(f.De.Click());
    // Only the first click on Ok ran its handler.
    EXPECT_EQ(clicks, 1);
}

TEST(Components, CheckedRadioItemUnchecksItsGroup)
{
    TestForm f;
    for (ui::TMenuItem* m : {&f.De, &f.En}) {
        m->RadioItem = true;
        m->GroupIndex = 1;
    }
    f.De.Checked = true;
    // Checking En runs TMenuItem::OnChange, which clears De.
    f.En.Checked = true;
    EXPECT_FALSE(f.De.Checked());
    EXPECT_TRUE(f.En.Checked());
}

TEST(Components, FormListsComponentsInCreationOrder)
{
    TestForm f;
    std::vector<std::string> names;
    for (ui::TComponent* c : f.Components())
        names.push_back(c->Name);
    // Menu.Items is absent because it was built with no owner.
    EXPECT_EQ(names, (std::vector<std::string>{"Panel", "Ok", "Memo", "Status", "Menu", "Lang", "De", "En"}));
    EXPECT_EQ(f.FindComponent("Memo"), &f.Memo);
    EXPECT_STREQ(f.Ok.ClassName(), "TBitBtn");
}

TEST(Components, LinesSetTextSplitsOnEveryLineEnd)
{
    TestForm f;
    // "a\r\nb\nc" splits into a, b and c. Text then puts CR LF after every entry, including the
    // last.
    f.Memo.Lines.SetText("a\r\nb\nc");
    ASSERT_EQ(f.Memo.Lines.Count(), 3);
    EXPECT_EQ(f.Memo.Lines[2], "c");
    EXPECT_EQ(f.Memo.Lines.Text(), "a\r\nb\r\nc\r\n");
}

TEST(Components, TimerKeepsItsTagInTheWindowTimer)
{
    platform::VirtualMessageLoop loop;
    const testsupport::ScopedLoop current(&loop);
    {
        ui::TForm form("F");
        ui::TTimer t(&form, "Timer3", 500, 3);
        // The cast reads WindowTimer's Tag, which the TTimer constructor sets along with the
        // component's Tag.
        EXPECT_EQ(static_cast<platform::WindowTimer&>(t).Tag, 3);
        EXPECT_EQ(t.ComponentTag(), 3);
        EXPECT_EQ(t.Interval(), 500u);
        EXPECT_FALSE(t.Enabled());
    }
}

} // namespace
