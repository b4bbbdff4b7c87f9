/*
 * Builds a fixed-size QDialog from the shared row table and the model. Each row becomes a label
 * and a combo box, a two-row list or a spin box. The control is named after the row, enabled by
 * the model's flag and set from model.value. Only OK writes the controls back into model.value;
 * any other ending returns 2 and leaves the model untouched. A spin box writes back only when its
 * number differs from the one first shown.
 */
#include "gui/V24DialogView.h"

#include "gui/QtDialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

namespace gui
{

namespace
{
constexpr int kDialogWidth = 399;
constexpr int kDialogHeight = 515;
} // namespace

int QtV24DialogView::ShowModal(V24DialogModel& model)
{
    QDialog dialog;
    dialog.setWindowTitle(FromCore(model.caption));
    dialog.setFixedSize(kDialogWidth, kDialogHeight);
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    const std::vector<V24DialogRow>& rows = V24DialogRows();
    std::vector<QWidget*> controls(CtlCount, nullptr);
    std::vector<int> shownNumber(CtlCount, 0);
    // Rows past CtlCount are ignored. Missing rows leave null controls, and qobject_cast of null
    // fails every read-back branch.
    for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(CtlCount); ++i) {
        const V24DialogRow& row = rows[i];
        const int c = static_cast<int>(i);
        // Language 0 picks the German label, any other the English one.
        auto* label = new QLabel(FromCore(model.language == 0 ? row.labelDe : row.labelEn));
        QWidget* control;
        // The port row always lists model.ports, whatever entries its table row has.
        if (c == CtlSchnittstellen || !row.entries.empty()) {
            QStringList entries;
            if (c == CtlSchnittstellen)
                for (const std::string& p : model.ports)
                    entries << FromCore(p);
            else
                for (const char* e : row.entries)
                    entries << FromCore(e);
            if (c == CtlNullZeichen || c == CtlNoString) {
                auto* list = new QListWidget;
                list->addItems(entries);
                list->setCurrentRow(model.value[c]);
                // The list is exactly two rows high plus its frame: rows of 16 px and a 1 px frame
                // give 34 px.
                list->setFixedHeight(2 * list->sizeHintForRow(0) + 2 * list->frameWidth());
                control = list;
            } else {
                auto* box = new QComboBox;
                box->addItems(entries);
                // A stored index at or past the entry count shows no selection.
                box->setCurrentIndex(model.value[c] < box->count() ? model.value[c] : -1);
                control = box;
            }
        } else {
            auto* spin = new QSpinBox;
            spin->setRange(row.minValue, row.maxValue);
            spin->setValue(model.value[c]);
            // Records the value after clamping. A record of 999 in a 0..255 spin box shows 255,
            // and OK without an edit keeps 999.
            shownNumber[i] = spin->value(); // held in range by the spin box
            control = spin;
        }
        // The row's name lets a hook find the control by object name.
        control->setObjectName(QString::fromLatin1(row.name));
        control->setEnabled(model.enabled[c]);
        label->setBuddy(control);
        // The row index doubles as the grid row, so rows keep the table's order.
        grid->addWidget(label, c, 0);
        grid->addWidget(control, c, 1);
        controls[i] = control;
    }

    auto* ok = new QPushButton(FromCore(model.okText));
    ok->setObjectName(QStringLiteral("V24_Adjust_okay"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(FromCore(model.cancelText));
    cancel->setObjectName(QStringLiteral("V24_Adjust_cancel"));
    // done(1) and done(2) are the codes ShowModal returns for OK and Cancel.
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(1); });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(2); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // Queued so that the hook runs inside exec(), after the dialog is shown.
    if (onShown)
        QTimer::singleShot(0, &dialog, [this, &dialog] { onShown(dialog); });
    // Closing the dialog any other way counts as Cancel.
    const int result = dialog.exec() == 1 ? 1 : 2;
    if (result != 1)
        return 2;
    // Each control type writes back its own way: combo index, list row, or a changed spin number.
    for (int c = 0; c < CtlCount; ++c) {
        QWidget* w = controls[static_cast<size_t>(c)];
        if (auto* box = qobject_cast<QComboBox*>(w))
            model.value[c] = box->currentIndex();
        else if (auto* list = qobject_cast<QListWidget*>(w))
            model.value[c] = list->currentRow();
        else if (auto* spin = qobject_cast<QSpinBox*>(w); spin && spin->value() != shownNumber[static_cast<size_t>(c)])
            model.value[c] = spin->value(); // a number left alone keeps the record's value
    }
    // OK after write-back.
    return 1;
}

} // namespace gui
