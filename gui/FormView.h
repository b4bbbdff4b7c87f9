// Draws a window model (ui::TForm) with Qt widgets and keeps them in step:
// every change of the model reaches the widget that shows it, and clicks,
// menu choices and key releases go back to the model's handlers.
#pragma once

#include "ui/Components.h"

#include <QMainWindow>
#include <QObject>

#include <functional>
#include <map>

class QAction;
class QLabel;
class QMenu;
class QWidget;

namespace gui
{

class TFormView : public QMainWindow, public ui::TObserver
{
  public:
    explicit TFormView(ui::TForm& form, QWidget* parent = nullptr);
    ~TFormView() override;

    void Changed(ui::TComponent& component, ui::Change what, int index) override;

    // The widget or menu action that shows a component (tests, screenshots).
    QWidget* WidgetOf(const ui::TComponent* component) const;
    QWidget* WidgetOf(const std::string& name) const;
    QAction* ActionOf(const std::string& name) const;
    QLabel* StatusPanel(int index) const;
    QWidget* Client() const { return client_; }

    // Runs when the user closes the window; the model does its closing work.
    std::function<void()> OnClose;
    // Tells whether the model has closed itself (its exit menu item); the
    // view then closes without asking the model again.
    std::function<bool()> ClosedByModel;

    // Runs a handler of the model; an exception it lets out is shown in a
    // box instead of unwinding through Qt.
    void Guard(const std::function<void()>& handler);

    // Translates a Qt key release into the model's key code and modifiers;
    // false for keys the model has no code for.
    static bool MapKey(int qtKey, Qt::KeyboardModifiers mods, int& key, unsigned& shift);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Build();
    void BuildMenu(const ui::TMenuItem& item, QMenu* menu);
    QWidget* Create(ui::TComponent& c, QWidget* parent);
    void Place(ui::TComponent& c, QWidget* w);
    void SyncAll(ui::TComponent& c);
    void SyncText(ui::TComponent& c);
    void SyncAction(ui::TMenuItem& item);
    void SyncLines(ui::TComponent& c, ui::Change what, int index);
    void SyncTitle();
    void CheckClosed();
    static void FitText(QLabel* l);
    static void SetPanelText(QLabel* l, const QString& text, int width);
    bool closing_ = false;

    ui::TForm& form_;
    QWidget* client_ = nullptr;
    std::map<const ui::TComponent*, QWidget*> widgets_;
    std::map<const ui::TComponent*, QAction*> actions_;
    std::map<const ui::TComponent*, std::vector<QLabel*>> panels_;
};

} // namespace gui
