/*
 * Components register with their owning form when constructed and add themselves to their parent's
 * child list. Every property change goes through Notify. Notify first runs the component's own
 * OnChange hook, then has the form pass the change to each observer. The form stores raw pointers
 * to its components and observers, and this code never frees them.
 */
#include "ui/Components.h"

#include "platform/Dialogs.h"

#include <algorithm>

namespace ui
{

// With a null owner the component is not registered anywhere. The form itself and a menu's hidden
// top item are built this way.
TComponent::TComponent(TForm* owner, std::string name, TComponent* parent)
    : Name(std::move(name)), owner_(owner), parent_(parent)
{
    if (owner_)
        owner_->Register(this);
    if (parent_)
        parent_->children_.push_back(this);
}

void TComponent::Notify(Change what, int index)
{
    OnChange(what, index);
    // A form has no owner, so it broadcasts its own changes. An ownerless component that is not a
    // form notifies no observer.
    TForm* form = owner_ ? owner_ : dynamic_cast<TForm*>(this);
    if (form)
        form->Broadcast(*this, what, index);
}

bool TComponent::Reachable() const
{
    // The check includes the component itself, then goes up one parent at a time until a null
    // parent is reached.
    for (const TComponent* c = this; c; c = c->parent_)
        if (!c->Enabled() || !c->Visible())
            return false;
    return true;
}

bool TComponent::Click()
{
    // Returns false if there is no handler, even when the component is reachable.
    if (!Reachable() || !OnClick)
        return false;
    OnClick(this);
    return true;
}

int TLines::Add(const std::string& line)
{
    lines_.push_back(line);
    // This is the index of the new entry: the second Add on an empty list returns 1.
    int index = Count() - 1;
    owner_->Notify(Change::LineAdded, index);
    return index;
}

void TLines::Clear()
{
    lines_.clear();
    owner_->Notify(Change::LinesReset);
}

std::string TLines::Text() const
{
    std::string out;
    for (const std::string& l : lines_) {
        out += l;
        out += "\r\n";
    }
    return out;
}

void TLines::SetText(const std::string& text)
{
    lines_.clear();
    size_t start = 0;
    // Empty text gives no entries. A final LF adds no empty entry, because the loop stops once
    // start reaches the end: "a\r\nb\n" gives a and b.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        size_t cut = end;
        // Only a CR directly before the LF is removed, and only if it lies inside this entry. A
        // lone CR stays in the text.
        if (cut > start && text[cut - 1] == '\r')
            --cut;
        lines_.push_back(text.substr(start, cut - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    owner_->Notify(Change::LinesReset);
}

TStatusBar::TStatusBar(TForm* owner, std::string name, std::vector<int> widths, TComponent* parent)
    : TControl(owner, std::move(name), parent)
{
    // Each panel gets its own index, so PanelText changes name the panel. The panels are held by
    // unique_ptr, so their addresses do not move.
    for (size_t i = 0; i < widths.size(); ++i)
        panels_.push_back(std::make_unique<TStatusPanel>(this, static_cast<int>(i), widths[i]));
}

TMenuItem::TMenuItem(TForm* owner, std::string name, TMenuItem* parentItem)
    : TComponent(owner, std::move(name), parentItem), parentItem_(parentItem)
{
    if (parentItem_)
        parentItem_->items_.push_back(this);
}

void TMenuItem::OnChange(Change what, int)
{
    // A checked radio item unchecks the others of its group.
    if (what != Change::Checked || !RadioItem || !Checked() || !parentItem_)
        return;
    // Unchecking a sibling notifies again, but that OnChange returns at once because the sibling
    // is no longer checked, so the recursion ends.
    for (TMenuItem* sibling : parentItem_->items_)
        if (sibling != this && sibling->RadioItem && sibling->GroupIndex == GroupIndex)
            sibling->Checked = false;
}

TMainMenu::TMainMenu(TForm* owner, std::string name) : TComponent(owner, std::move(name)), Items(nullptr, "", nullptr)
{
}

TTimer::TTimer(TForm* owner, std::string name, uint32_t interval, int tag, platform::MessageLoop* loop)
    : TComponent(owner, std::move(name)), platform::WindowTimer(loop)
{
    // The timer and the component each have a Tag, so both are set.
    SetInterval(interval);
    platform::WindowTimer::Tag = tag;
    TComponent::Tag = tag;
}

bool TOpenDialog::Execute()
{
    std::string chosen;
    // FileName is left unchanged when the dialog is cancelled.
    if (!platform::CurrentDialogs().OpenFile(InitialDir, chosen))
        return false;
    FileName = chosen;
    return true;
}

TForm::TForm(std::string name) : TComponent(nullptr, std::move(name)) {}

void TForm::Register(TComponent* component)
{
    components_.push_back(component);
}

TComponent* TForm::FindComponent(const std::string& name) const
{
    for (TComponent* c : components_)
        if (c->Name == name)
            return c;
    return nullptr;
}

void TForm::AddObserver(TObserver* observer)
{
    // A duplicate is ignored, so each observer hears each change only once.
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void TForm::RemoveObserver(TObserver* observer)
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void TForm::Broadcast(TComponent& component, Change what, int index)
{
    // Copy: an observer may remove itself while it is told.
    std::vector<TObserver*> observers = observers_;
    // Because the loop runs over a copy, an observer added during the broadcast is not told about
    // the current change.
    for (TObserver* o : observers)
        o->Changed(component, what, index);
}

} // namespace ui
