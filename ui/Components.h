// The window as data: plain components with the properties the logic reads
// and writes. Every change is reported to the observers of the owning form;
// the console and Qt front ends observe and render. Texts are Windows-1252.
#pragma once

#include "platform/MessageLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui
{

class TComponent;
class TForm;

enum class Change {
    Caption,
    Hint,
    Visible,
    Enabled,
    Checked,
    LineAdded,  // index = the new entry
    LinesReset, // cleared or replaced
    PanelText,  // index = the panel
    Position,
    Max,
    Repaint, // draw now, do not wait for the loop
    Title,   // the application title (form only)
};

class TObserver
{
  public:
    virtual ~TObserver() = default;
    virtual void Changed(TComponent& component, Change what, int index) = 0;
};

// A value that tells its component when it changes:
// `Caption = "x"`, `std::string s = Caption`, `Caption()`, `Caption == "x"`.
template <class T, Change C> class Prop
{
  public:
    Prop(TComponent* owner, T value = T{}, int index = -1) : owner_(owner), value_(std::move(value)), index_(index) {}
    Prop(const Prop&) = delete;
    Prop& operator=(const Prop& other) { return *this = other.value_; }
    Prop& operator=(const T& value);
    operator const T&() const { return value_; }
    const T& operator()() const { return value_; }
    const T& get() const { return value_; }
    friend bool operator==(const Prop& a, const T& b) { return a.value_ == b; }

  private:
    TComponent* owner_;
    T value_;
    int index_;
};

class TComponent
{
  public:
    // owner: the form that lists the component (nullptr for none);
    // parent: the component it is drawn in (nullptr: the form itself).
    TComponent(TForm* owner, std::string name, TComponent* parent = nullptr);
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string Name;
    int Tag = 0;
    Prop<std::string, Change::Caption> Caption{this};
    Prop<std::string, Change::Hint> Hint{this};
    Prop<bool, Change::Visible> Visible{this, true};
    Prop<bool, Change::Enabled> Enabled{this, true};
    Prop<bool, Change::Checked> Checked{this, false};
    // Layout for the front ends (pixels, client coordinates of the parent).
    int Left = 0, Top = 0, Width = 0, Height = 0;

    TForm* Owner() const { return owner_; }
    TComponent* Parent() const { return parent_; }
    const std::vector<TComponent*>& Children() const { return children_; }

    // The tag the translation compares (timers keep theirs in the timer).
    virtual int ComponentTag() const { return Tag; }
    // The class name as the framework spells it ("TLabel").
    virtual const char* ClassName() const = 0;

    // Clicking: runs OnClick when the component and every parent are
    // enabled and visible. Returns whether it ran.
    std::function<void(TComponent* sender)> OnClick;
    bool Click();
    bool Reachable() const;

    void Repaint() { Notify(Change::Repaint); }
    void Notify(Change what, int index = -1);

  protected:
    // Called before the observers hear of a change.
    virtual void OnChange(Change, int) {}

  private:
    TForm* owner_;
    TComponent* parent_;
    std::vector<TComponent*> children_;
};

template <class T, Change C> Prop<T, C>& Prop<T, C>::operator=(const T& value)
{
    if (!(value_ == value)) {
        value_ = value;
        if (owner_)
            owner_->Notify(C, index_);
    }
    return *this;
}

// A list of text entries (memo lines, list-box items, tab names). An entry
// may itself hold line breaks.
class TLines
{
  public:
    explicit TLines(TComponent* owner) : owner_(owner) {}
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int i) const { return lines_.at(static_cast<size_t>(i)); }
    const std::vector<std::string>& Strings() const { return lines_; }
    int Add(const std::string& line);
    void Clear();
    // Entries joined with CR LF; SetText splits on CR LF (and a lone LF).
    std::string Text() const;
    void SetText(const std::string& text);

  private:
    TComponent* owner_;
    std::vector<std::string> lines_;
};

#define DL_UI_CLASS(cls, base)                                                                                         \
    class cls : public base                                                                                            \
    {                                                                                                                  \
      public:                                                                                                          \
        using base::base;                                                                                              \
        const char* ClassName() const override { return #cls; }                                                        \
    }

class TControl : public TComponent
{
  public:
    using TComponent::TComponent;
    // Colours and fonts the front ends may use; the logic does not.
    bool Sunken = false;
    bool InfoBackground = false;
    bool Flat = false;
    uint32_t FontColor = 0; // 0x00BBGGRR; 0 = default
    int FontSize = 0;       // pixels; 0 = default
    bool FontBold = false;
};

DL_UI_CLASS(TLabel, TControl);
DL_UI_CLASS(TStaticText, TControl);
DL_UI_CLASS(TButton, TControl);
DL_UI_CLASS(TBitBtn, TControl);
DL_UI_CLASS(TSpeedButton, TControl);
DL_UI_CLASS(TPanel, TControl);
DL_UI_CLASS(TGroupBox, TControl);
DL_UI_CLASS(TCheckBox, TControl);
DL_UI_CLASS(TRadioButton, TControl);
DL_UI_CLASS(TRadioGroup, TControl);
DL_UI_CLASS(TTabSheet, TControl);
DL_UI_CLASS(TBevel, TControl);
DL_UI_CLASS(TEdit, TControl);

class TTabControl : public TControl
{
  public:
    using TControl::TControl;
    const char* ClassName() const override { return "TTabControl"; }
    TLines Tabs{this};
};

class TMemo : public TControl
{
  public:
    using TControl::TControl;
    const char* ClassName() const override { return "TMemo"; }
    TLines Lines{this};
};

class TListBox : public TControl
{
  public:
    using TControl::TControl;
    const char* ClassName() const override { return "TListBox"; }
    TLines Items{this};
};

class TStatusPanel
{
  public:
    TStatusPanel(TComponent* bar, int index, int width) : Text(bar, std::string(), index), Width(width) {}
    Prop<std::string, Change::PanelText> Text;
    int Width;
};

class TStatusBar : public TControl
{
  public:
    TStatusBar(TForm* owner, std::string name, std::vector<int> widths, TComponent* parent = nullptr);
    const char* ClassName() const override { return "TStatusBar"; }
    int Count() const { return static_cast<int>(panels_.size()); }
    TStatusPanel& operator[](int i) { return *panels_.at(static_cast<size_t>(i)); }
    const TStatusPanel& operator[](int i) const { return *panels_.at(static_cast<size_t>(i)); }

  private:
    std::vector<std::unique_ptr<TStatusPanel>> panels_;
};

class TProgressBar : public TControl
{
  public:
    using TControl::TControl;
    const char* ClassName() const override { return "TProgressBar"; }
    Prop<int, Change::Position> Position{this, 0};
    Prop<int, Change::Max> Max{this, 100};
    int Min = 0;
};

class TMenuItem : public TComponent
{
  public:
    // parentItem: the item it belongs to (nullptr for a menu's top item).
    TMenuItem(TForm* owner, std::string name, TMenuItem* parentItem);
    const char* ClassName() const override { return "TMenuItem"; }
    bool RadioItem = false;
    int GroupIndex = 0;
    TMenuItem* ParentItem() const { return parentItem_; }
    const std::vector<TMenuItem*>& Items() const { return items_; }
    int Count() const { return static_cast<int>(items_.size()); }

  protected:
    void OnChange(Change what, int index) override;

  private:
    TMenuItem* parentItem_;
    std::vector<TMenuItem*> items_;
};

class TMainMenu : public TComponent
{
  public:
    TMainMenu(TForm* owner, std::string name);
    const char* ClassName() const override { return "TMainMenu"; }
    // The invisible top item; the menu bar entries are its children.
    TMenuItem Items;
};

// A window timer that is also a component of its form.
class TTimer : public TComponent, public platform::WindowTimer
{
  public:
    TTimer(TForm* owner, std::string name, uint32_t interval, int tag = 0, platform::MessageLoop* loop = nullptr);
    const char* ClassName() const override { return "TTimer"; }
    using platform::WindowTimer::Enabled;
    using platform::WindowTimer::Tag;
    int ComponentTag() const override { return platform::WindowTimer::Tag; }
};

// The file-open dialog: InitialDir in, FileName out (Windows-1252).
class TOpenDialog : public TComponent
{
  public:
    using TComponent::TComponent;
    const char* ClassName() const override { return "TOpenDialog"; }
    std::string InitialDir;
    std::string FileName;
    std::string Filter;
    // Asks platform::CurrentDialogs(); false when the user cancels.
    bool Execute();
};

enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };

// Virtual key codes the window reacts to.
constexpr int VK_RETURN = 13;
constexpr int VK_F1 = 0x70;
constexpr int VK_F10 = 0x79;
constexpr int VK_F12 = 0x7B;

class TForm : public TComponent
{
  public:
    explicit TForm(std::string name);
    const char* ClassName() const override { return "TForm"; }

    bool KeyPreview = false;
    // The application title (the task-bar text of the program).
    Prop<std::string, Change::Title> ApplicationTitle{this};

    // Components in creation order (the order the translation walks).
    const std::vector<TComponent*>& Components() const { return components_; }
    TComponent* FindComponent(const std::string& name) const;

    void AddObserver(TObserver* observer);
    void RemoveObserver(TObserver* observer);

    // Key release on the form (KeyPreview: whatever has the focus).
    std::function<void(int key, unsigned shift)> OnKeyUp;
    void KeyUp(int key, unsigned shift)
    {
        if (OnKeyUp)
            OnKeyUp(key, shift);
    }

  private:
    friend class TComponent;
    void Register(TComponent* component);
    void Broadcast(TComponent& component, Change what, int index);

    std::vector<TComponent*> components_;
    std::vector<TObserver*> observers_;
};

} // namespace ui
