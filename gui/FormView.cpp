/*
 * Builds Qt widgets from the component list of a window model and keeps each one in step with the
 * component it shows. Build walks the components once, turns each class name into a widget
 * (Create), places it from the model's geometry or the fallback table (Place) and copies its state
 * in (SyncAll). It then registers as observer, so Changed can send each later change to the
 * matching Sync method. Clicks, menu choices and key releases (seen by an application-wide event
 * filter) run the model's handlers through Guard, which shows any exception and then closes the
 * window once the model has closed itself. The maps widgets_, actions_ and panels_ are keyed by
 * component pointer, and closing_ makes sure the window closes only once.
 */
#include "gui/FormView.h"

#include "gui/QtDialogs.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <cstring>

namespace gui
{

namespace
{

// One fallback placement, found by the component's name when the model gives no usable size.
struct Rect {
    const char* name;
    int left, top, width, height;
};

// Where the window's components sit when the model leaves their place open
// (client coordinates of their parent; client area 547 x 494).
constexpr Rect kLayout[] = {
    {"MainBevel", 0, 0, 547, 2},          {"UpdateGroupBox", 8, 6, 531, 92},    {"NameLabel", 12, 24, 100, 17},
    {"NameStaticText", 112, 22, 150, 21}, {"SWLabel", 278, 24, 100, 17},        {"SWStaticText", 372, 22, 147, 21},
    {"SerLabel", 12, 56, 100, 17},        {"SerStaticText", 112, 54, 150, 21},  {"PCBLabel", 278, 56, 100, 17},
    {"PCBStaticText", 372, 54, 147, 21},  {"UpdateMemo", 8, 106, 531, 266},     {"DLLabel", 8, 106, 120, 17},
    {"DLListBox", 8, 124, 120, 248},      {"WaitProgressBar", 8, 380, 531, 18}, {"KeyPanel", 0, 406, 547, 68},
    {"OkBitBtn", 228, 18, 91, 32},        {"InfoStaticText", 8, 24, 200, 21},   {"SpeedButton1", 500, 20, 28, 28},
    {"UpdateStatusBar", 0, 474, 547, 20}, {"WaitPanel", 74, 190, 400, 80},      {"StopPanel", 74, 190, 400, 80},
};

// Client size used when the form's own Width or Height is zero or less; it is the same area
// kLayout is laid out for.
constexpr int kClientWidth = 547;
constexpr int kClientHeight = 494;
constexpr int kFontPoints = 8;

// The low byte is red, the next green and the third blue; for example 0x0000FF gives red 255,
// green 0, blue 0.
QColor FromBgr(uint32_t bgr)
{
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

// A log entry may hold CR LF breaks of its own.
QString LineText(const std::string& line)
{
    QString text = FromCore(line);
    // CR LF must become one break before a lone CR is replaced; in the other order "\r\n" would
    // turn into "\n\n" and leave an empty line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// A null result means the component is of another type, so this doubles as the type test used
// throughout.
template <class T> T* As(ui::TComponent& c)
{
    return dynamic_cast<T*>(&c);
}

} // namespace

// A field shows its whole text: when it is wider than the field, the font
// gets smaller (down to 6 pixels) and the tooltip holds the text.
void TFormView::FitText(QLabel* l)
{
    // The label's first font is stored once, so each call starts again from full size; without it
    // a text that got shorter would keep the shrunk font.
    if (!l->property("baseFont").isValid())
        l->setProperty("baseFont", l->font());
    QFont f = l->property("baseFont").value<QFont>();
    // The text has to fit in the label's width less 4 pixels.
    const int room = l->width() - 4;
    int px = QFontInfo(f).pixelSize();
    bool shrunk = false;
    // The font shrinks one pixel per step and stops at 6 pixels even when the text is still too
    // wide.
    while (QFontMetrics(f).horizontalAdvance(l->text()) > room && px > 6) {
        f.setPixelSize(--px);
        shrunk = true;
    }
    l->setFont(f);
    // The tooltip is set only when the font had to shrink.
    if (shrunk)
        l->setToolTip(l->text());
}

// A status panel grows to its text ("Update [beendet]" in a larger font).
void TFormView::SetPanelText(QLabel* l, const QString& text, int width)
{
    l->setText(text);
    // The width is the larger of the panel's own width and the text plus 8 pixels: a 100-pixel
    // panel with a 120-pixel text becomes 128 wide.
    l->setFixedWidth(std::max(width, l->fontMetrics().horizontalAdvance(text) + 8));
}

TFormView::TFormView(ui::TForm& form, QWidget* parent) : QMainWindow(parent), form_(form)
{
    setObjectName(QString::fromStdString(form.Name));
    // The layout is laid out in pixels for the classic 8-point dialog font.
    QFont small = font();
    small.setPointSize(kFontPoints);
    setFont(small);
    // The widgets are built before the view registers as observer, so every change it is told
    // about can find its widget.
    Build();
    form_.AddObserver(this);
    // Filtering the whole application lets eventFilter see the key releases of every child widget,
    // not only the window's own.
    qApp->installEventFilter(this);
}

TFormView::~TFormView()
{
    // Undoes the two registrations made by the constructor.
    qApp->removeEventFilter(this);
    form_.RemoveObserver(this);
}

void TFormView::Build()
{
    client_ = new QWidget(this);
    // A form size of zero or less falls back to 547 x 494.
    const int width = form_.Width > 0 ? form_.Width : kClientWidth;
    const int height = form_.Height > 0 ? form_.Height : kClientHeight;
    client_->setFixedSize(width, height);
    setCentralWidget(client_);

    // Components are handled in list order, so a parent has to come before its children; a child
    // whose parent got no widget is skipped.
    for (ui::TComponent* c : form_.Components()) {
        // The main menu becomes the window's menu bar rather than a widget.
        if (auto* menu = As<ui::TMainMenu>(*c)) {
            BuildMenu(menu->Items, nullptr);
            continue;
        }
        QWidget* parent = client_;
        if (c->Parent()) {
            auto it = widgets_.find(c->Parent());
            if (it == widgets_.end())
                continue; // a part of something we do not draw
            parent = it->second;
        }
        // Create returns null for classes it does not know; such a component gets no widget, and
        // its children are skipped in turn.
        if (QWidget* w = Create(*c, parent)) {
            w->setObjectName(QString::fromStdString(c->Name));
            widgets_[c] = w;
            Place(*c, w);
            // Placing and syncing right away makes the new widget show the model's present state.
            SyncAll(*c);
        }
    }
    SyncTitle();
    // A fixed size taken from the size hint keeps the user from resizing the window.
    setFixedSize(sizeHint());

    // OK is the default button and has the focus: Enter starts the update.
    for (const auto& [component, widget] : widgets_)
        if (component->Name == "OkBitBtn")
            if (auto* ok = qobject_cast<QPushButton*>(widget)) {
                ok->setAutoDefault(true);
                ok->setDefault(true);
                setFocusProxy(ok);
                ok->setFocus(Qt::OtherFocusReason);
            }

    // Centre of the desktop.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // Centres the window in the primary screen's available area, so it stays clear of task
        // bars.
        move(area.center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
    }
}

QWidget* TFormView::Create(ui::TComponent& c, QWidget* parent)
{
    // The class name alone decides which widget is made.
    const std::string cls = c.ClassName();
    auto* control = As<ui::TControl>(c);
    QWidget* w = nullptr;
    if (cls == "TBevel") {
        auto* f = new QFrame(parent);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        w = f;
    } else if (cls == "TGroupBox" || cls == "TRadioGroup") {
        w = new QGroupBox(parent);
    } else if (cls == "TLabel" || cls == "TStaticText") {
        auto* l = new QLabel(parent);
        l->setTextFormat(Qt::PlainText);
        // Sunken and InfoBackground take effect only for labels and static texts.
        if (control && control->Sunken) {
            l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            l->setMargin(1);
        }
        if (control && control->InfoBackground) {
            QPalette pal = l->palette();
            // The info background borrows the tooltip colours of the current palette.
            pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
            pal.setColor(QPalette::WindowText, pal.color(QPalette::ToolTipText));
            l->setPalette(pal);
            l->setAutoFillBackground(true);
        }
        w = l;
    } else if (cls == "TPanel") {
        // A panel is drawn as a centred, raised label that fills its own background.
        auto* l = new QLabel(parent);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        l->setFrameStyle(QFrame::Panel | QFrame::Raised);
        l->setAutoFillBackground(true);
        w = l;
    } else if (cls == "TButton" || cls == "TBitBtn") {
        auto* b = new QPushButton(parent);
        if (cls == "TBitBtn")
            b->setIcon(b->style()->standardIcon(QStyle::SP_DialogOkButton));
        // The component is captured by reference, so it has to outlive the button; its Click
        // handler runs through Guard.
        connect(b, &QPushButton::clicked, this, [this, &c] { Guard([&c] { c.Click(); }); });
        w = b;
    } else if (cls == "TSpeedButton") {
        auto* b = new QToolButton(parent);
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this, [this, &c] { Guard([&c] { c.Click(); }); });
        w = b;
    } else if (cls == "TCheckBox") {
        auto* b = new QCheckBox(parent);
        // After the click SyncAll sets the check mark back to the model's Checked value, so the
        // model, not Qt's own toggle, decides the state.
        connect(b, &QCheckBox::clicked, this, [this, &c] {
            Guard([&c] { c.Click(); });
            SyncAll(c);
        });
        w = b;
    } else if (cls == "TRadioButton") {
        auto* b = new QRadioButton(parent);
        connect(b, &QRadioButton::clicked, this, [this, &c] {
            Guard([&c] { c.Click(); });
            SyncAll(c);
        });
        w = b;
    } else if (cls == "TMemo") {
        // The log is read-only and always shows its vertical scroll bar.
        auto* m = new QPlainTextEdit(parent);
        m->setReadOnly(true);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        w = m;
    } else if (cls == "TListBox") {
        w = new QListWidget(parent);
    } else if (cls == "TEdit") {
        w = new QLineEdit(parent);
    } else if (cls == "TProgressBar") {
        auto* p = new QProgressBar(parent);
        p->setTextVisible(false);
        w = p;
    } else if (cls == "TStatusBar") {
        // The class name "TStatusBar" is taken to mean the component is a ui::TStatusBar.
        auto* bar = static_cast<ui::TStatusBar*>(&c);
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 1, 0, 0);
        layout->setSpacing(2);
        // Creates this bar's panels_ entry: one sunken label per panel at the panel's fixed width,
        // named like "Bar.Panel0", "Bar.Panel1".
        std::vector<QLabel*>& labels = panels_[&c];
        for (int i = 0; i < bar->Count(); ++i) {
            auto* l = new QLabel(row);
            l->setTextFormat(Qt::PlainText);
            l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            l->setFixedWidth((*bar)[i].Width);
            l->setObjectName(QStringLiteral("%1.Panel%2").arg(QString::fromStdString(c.Name)).arg(i));
            layout->addWidget(l);
            labels.push_back(l);
        }
        // The stretch at the end keeps the panels packed to the left.
        layout->addStretch(1);
        w = row;
    }
    // Fonts change only when one of the three settings is given; FontSize is a pixel size and
    // FontColor is a BGR value, set for both the label and the button text colour.
    if (w && control && (control->FontColor || control->FontSize || control->FontBold)) {
        QFont font = w->font();
        if (control->FontSize)
            font.setPixelSize(control->FontSize);
        font.setBold(control->FontBold);
        w->setFont(font);
        if (control->FontColor) {
            QPalette pal = w->palette();
            pal.setColor(QPalette::WindowText, FromBgr(control->FontColor));
            pal.setColor(QPalette::ButtonText, FromBgr(control->FontColor));
            w->setPalette(pal);
        }
    }
    return w;
}

void TFormView::Place(ui::TComponent& c, QWidget* w)
{
    // The model's geometry wins unless its width or height is zero or less; for example OkBitBtn
    // with width 0 gets 228, 18, 91, 32 inside its parent. A name with no table entry gets its
    // natural size instead.
    int left = c.Left, top = c.Top, width = c.Width, height = c.Height;
    if (width <= 0 || height <= 0) {
        for (const Rect& r : kLayout) {
            if (c.Name == r.name) {
                left = r.left;
                top = r.top;
                width = r.width;
                height = r.height;
                break;
            }
        }
    }
    if (width > 0 && height > 0)
        w->setGeometry(left, top, width, height);
    else
        w->adjustSize();
}

void TFormView::BuildMenu(const ui::TMenuItem& item, QMenu* menu)
{
    // Groups hold only for this one menu level: radio items in it that share a GroupIndex become
    // mutually exclusive.
    std::map<int, QActionGroup*> groups;
    for (ui::TMenuItem* child : item.Items()) {
        QAction* action;
        // Items with children become submenus, built recursively; the others become actions that
        // run the item's Click.
        if (child->Count() > 0) {
            QMenu* sub = menu ? menu->addMenu(QString()) : menuBar()->addMenu(QString());
            sub->setObjectName(QString::fromStdString(child->Name));
            action = sub->menuAction();
            BuildMenu(*child, sub);
        } else {
            action = menu ? menu->addAction(QString()) : menuBar()->addAction(QString());
            if (child->RadioItem) {
                // A reference into the map, so a newly made group is stored under its index.
                QActionGroup*& group = groups[child->GroupIndex];
                if (!group) {
                    group = new QActionGroup(action->parent());
                    group->setExclusive(true);
                }
                group->addAction(action);
            }
            connect(action, &QAction::triggered, this, [this, child] {
                Guard([child] { child->Click(); });
                // The model decides the check marks; Qt's own toggle is undone.
                SyncAction(*child);
            });
        }
        action->setObjectName(QString::fromStdString(child->Name));
        actions_[child] = action;
        // The first sync gives each action its caption, hint and state from the model.
        SyncAction(*child);
    }
}

void TFormView::SyncAction(ui::TMenuItem& item)
{
    // Items that never got an action are ignored.
    auto it = actions_.find(&item);
    if (it == actions_.end())
        return;
    QAction* a = it->second;
    a->setText(FromCore(item.Caption));
    a->setToolTip(FromCore(item.Hint));
    a->setStatusTip(FromCore(item.Hint));
    a->setVisible(item.Visible);
    a->setEnabled(item.Enabled);
    // Only leaf items carry a check state; an item is checkable when it is a radio item or is
    // checked now.
    if (item.Count() == 0) {
        a->setCheckable(item.RadioItem || item.Checked);
        a->setChecked(item.Checked);
    }
}

void TFormView::SyncText(ui::TComponent& c)
{
    QWidget* w = WidgetOf(&c);
    if (!w)
        return;
    const QString caption = FromCore(c.Caption);
    w->setToolTip(FromCore(c.Hint));
    if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(caption);
        // Only static texts are shrunk to fit; plain labels keep their font.
        if (As<ui::TStaticText>(c))
            FitText(l);
    } else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(caption);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(caption);
}

void TFormView::SyncLines(ui::TComponent& c, ui::Change what, int index)
{
    QWidget* w = WidgetOf(&c);
    if (auto* memo = As<ui::TMemo>(c)) {
        auto* edit = qobject_cast<QPlainTextEdit*>(w);
        if (!edit)
            return;
        // A LineAdded with a valid index appends just that line; any other change rebuilds the
        // whole text from the model.
        if (what == ui::Change::LineAdded && index >= 0 && index < memo->Lines.Count()) {
            edit->appendPlainText(LineText(memo->Lines[index]));
        } else {
            QStringList lines;
            for (const std::string& l : memo->Lines.Strings())
                lines << LineText(l);
            edit->setPlainText(lines.join(QLatin1Char('\n')));
        }
        // The log follows its newest line.
        edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    } else if (auto* list = As<ui::TListBox>(c)) {
        auto* lw = qobject_cast<QListWidget*>(w);
        if (!lw)
            return;
        // A list item is appended only when it is the next one, that is when its index equals the
        // widget's count. With 3 items shown, index 3 is appended, while index 2 rebuilds the
        // list.
        if (what == ui::Change::LineAdded && index >= 0 && index < list->Items.Count() && index == lw->count()) {
            lw->addItem(FromCore(list->Items[index]));
        } else {
            lw->clear();
            for (const std::string& l : list->Items.Strings())
                lw->addItem(FromCore(l));
        }
    }
}

// Copies every property the widget shows from the model, used after build, after check clicks and
// for changes with no case of their own.
void TFormView::SyncAll(ui::TComponent& c)
{
    QWidget* w = WidgetOf(&c);
    if (!w)
        return;
    SyncText(c);
    w->setVisible(c.Visible);
    w->setEnabled(c.Enabled);
    // Only checkable buttons take the model's Checked value.
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable())
        b->setChecked(c.Checked);
    if (auto* p = As<ui::TProgressBar>(c)) {
        auto* bar = qobject_cast<QProgressBar*>(w);
        // The maximum is kept at least Min and the position is clamped into range: Min 0 and Max
        // -1 give the range 0..0 and the value 0.
        bar->setRange(p->Min, std::max(p->Min, p->Max()));
        bar->setValue(std::clamp(p->Position(), p->Min, std::max(p->Min, p->Max())));
    }
    if (auto* s = As<ui::TStatusBar>(c)) {
        // A status bar with no labels gets an empty entry here, and the loop then does nothing.
        const std::vector<QLabel*>& labels = panels_[&c];
        for (int i = 0; i < s->Count() && i < static_cast<int>(labels.size()); ++i)
            SetPanelText(labels[static_cast<size_t>(i)], FromCore((*s)[i].Text), (*s)[i].Width);
    }
    // Logs and lists are rebuilt completely.
    if (As<ui::TMemo>(c) || As<ui::TListBox>(c))
        SyncLines(c, ui::Change::LinesReset, -1);
    // Top-level panels are raised when shown.
    if (c.Visible && As<ui::TPanel>(c) && !c.Parent())
        w->raise(); // the wait and stop panels lie over the log
}

void TFormView::SyncTitle()
{
    // The application title has no task-bar entry of its own here: it joins
    // the window's caption while it says something.
    QString title = FromCore(form_.Caption);
    const std::string& app = form_.ApplicationTitle;
    // The application title follows the caption after two spaces, and only when it is not empty.
    if (!app.empty())
        title += QStringLiteral("  ") + FromCore(app);
    setWindowTitle(title);
}

void TFormView::Changed(ui::TComponent& c, ui::Change what, int index)
{
    // Changes of the form itself: hiding it closes the window once, from a zero-delay timer.
    if (&c == &form_) {
        if (what == ui::Change::Visible && !form_.Visible() && !closing_) {
            closing_ = true;
            QTimer::singleShot(0, this, [this] { close(); });
        }
        if (what == ui::Change::Caption || what == ui::Change::Title)
            SyncTitle();
        if (what == ui::Change::Repaint)
            repaint();
        return;
    }
    // Menu items have actions, not widgets, so they are synced on their own.
    if (auto* item = As<ui::TMenuItem>(c)) {
        SyncAction(*item);
        return;
    }
    QWidget* w = WidgetOf(&c);
    if (!w)
        return;
    switch (what) {
    case ui::Change::Caption:
    case ui::Change::Hint:
        SyncText(c);
        break;
    case ui::Change::Visible:
        w->setVisible(c.Visible);
        if (c.Visible && As<ui::TPanel>(c) && !c.Parent())
            w->raise();
        break;
    case ui::Change::Enabled:
        w->setEnabled(c.Enabled);
        break;
    case ui::Change::LineAdded:
    case ui::Change::LinesReset:
        SyncLines(c, what, index);
        break;
    case ui::Change::PanelText: {
        auto* s = As<ui::TStatusBar>(c);
        const std::vector<QLabel*>& labels = panels_[&c];
        // Updates only the one panel named; an index outside the bar or outside its labels is
        // ignored.
        if (s && index >= 0 && index < s->Count() && index < static_cast<int>(labels.size()))
            SetPanelText(labels[static_cast<size_t>(index)], FromCore((*s)[index].Text), (*s)[index].Width);
        break;
    }
    case ui::Change::Repaint:
        w->repaint();
        break;
    // Any other change is covered by a full sync.
    default:
        SyncAll(c);
        break;
    }
}

QWidget* TFormView::WidgetOf(const ui::TComponent* component) const
{
    auto it = widgets_.find(component);
    return it == widgets_.end() ? nullptr : it->second;
}

QWidget* TFormView::WidgetOf(const std::string& name) const
{
    // Name lookups go through the model's FindComponent and then the widget map.
    return WidgetOf(form_.FindComponent(name));
}

QAction* TFormView::ActionOf(const std::string& name) const
{
    auto it = actions_.find(form_.FindComponent(name));
    return it == actions_.end() ? nullptr : it->second;
}

QLabel* TFormView::StatusPanel(int index) const
{
    // Returns the panel of the first entry in panels_, in map order by component address, that has
    // more than index panels.
    for (const auto& entry : panels_)
        if (index >= 0 && index < static_cast<int>(entry.second.size()))
            return entry.second[static_cast<size_t>(index)];
    return nullptr;
}

void TFormView::closeEvent(QCloseEvent* event)
{
    // closing_ is set before OnClose runs, so the CheckClosed that Guard calls afterwards cannot
    // schedule a second close.
    closing_ = true;
    // OnClose is skipped when the model has already closed itself.
    if (OnClose && !(ClosedByModel && ClosedByModel()))
        Guard(OnClose);
    // The close is always accepted; the model cannot stop it here.
    event->accept();
}

void TFormView::Guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        // A std::exception is shown with its message; any other exception is shown with an empty
        // text.
        ShowException(this, e.what());
    } catch (...) {
        ShowException(this, "");
    }
    // Runs after every handler, even one that threw, so an exit done by the model always closes
    // the window.
    CheckClosed();
}

void TFormView::CheckClosed()
{
    // Nothing to do when the window is already closing or no ClosedByModel callback has been set.
    if (closing_ || !ClosedByModel || !ClosedByModel())
        return;
    closing_ = true;
    // Not from inside the handler that asked for it.
    QTimer::singleShot(0, this, [this] { close(); });
}

bool TFormView::MapKey(int qtKey, Qt::KeyboardModifiers mods, int& key, unsigned& shift)
{
    // The key is cleared first, so an unmapped key returns false; shift is then left untouched.
    key = 0;
    // F1 to F24 are consecutive in both code sets: F5 maps to VK_F1 + 4.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        key = ui::VK_F1 + (qtKey - Qt::Key_F1);
    else if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter)
        key = ui::VK_RETURN;
    else if (qtKey == Qt::Key_Escape)
        key = 27;
    else if (qtKey == Qt::Key_Space)
        key = 32;
    else if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        key = qtKey; // same codes as the platform's virtual keys
    else if (qtKey == Qt::Key_Shift)
        key = 16;
    else if (qtKey == Qt::Key_Control)
        key = 17;
    else if (qtKey == Qt::Key_Alt)
        key = 18;
    if (!key)
        return false;
    // The modifiers are rebuilt from nothing and may combine, for example Ctrl+Shift gives ssShift
    // | ssCtrl.
    shift = 0;
    if (mods & Qt::ShiftModifier)
        shift |= ui::ssShift;
    if (mods & Qt::ControlModifier)
        shift |= ui::ssCtrl;
    if (mods & Qt::AltModifier)
        shift |= ui::ssAlt;
    return true;
}

bool TFormView::eventFilter(QObject* watched, QEvent* event)
{
    // The window sees every key release first, whatever has the focus,
    // as long as the focus is inside this window.
    if (event->type() == QEvent::KeyRelease && form_.KeyPreview) {
        auto* w = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        // Releases from other windows and from auto-repeat are ignored.
        if (w && w->window() == this && !key->isAutoRepeat()) {
            // Qt sends a release to the focus widget and again to each parent
            // that ignores it; only the first delivery counts.
            if (w == QApplication::focusWidget() || (!QApplication::focusWidget() && w == this)) {
                int code;
                unsigned shift;
                // Keys MapKey does not know never reach the model's KeyUp.
                if (MapKey(key->key(), key->modifiers(), code, shift))
                    Guard([this, code, shift] { form_.KeyUp(code, shift); });
            }
        }
    }
    // The filter never consumes the event; the widgets still receive it as usual.
    return QMainWindow::eventFilter(watched, event);
}

} // namespace gui
