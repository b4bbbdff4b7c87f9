// The modal port settings dialog. TV24_Dialog holds its logic (filling the
// controls from a record, writing them back on OK); a front end renders it
// by implementing V24DialogView and installing it with SetV24DialogView.
// With no view installed ShowSettings answers Cancel.
#pragma once

#include "comport/V24Parameter.h"

#include <string>
#include <vector>

// One row of the dialog: label, entries of a list (empty for a number
// edit with up-down), range of the up-down, and its flag index.
struct V24DialogRow {
    const char* name;    // control name, e.g. "Datenbit_Box"
    const char* labelDe; // Windows-1252
    const char* labelEn;
    std::vector<const char*> entries;
    int minValue;
    int maxValue;
    int flag; // V24DlgFlag
};

// Positions of the controls, top to bottom as the rows of V24DialogRows().
enum V24DialogControl : int {
    CtlDatenbit = 0,
    CtlParitaet,
    CtlStopBit,
    CtlBaudrate,
    CtlHandshake,
    CtlRXTimeout,
    CtlRXMultiproChar,
    CtlNotificationTime,
    CtlTXTimeout,
    CtlTXMultiproChar,
    CtlNullZeichen,
    CtlNoString,
    CtlSchnittstellen,
    CtlCount
};

const std::vector<V24DialogRow>& V24DialogRows();

// What a view shows and edits. value[c] is the selected entry position of a
// list (-1 none) or the number of an up-down; the port list is filled at
// run time ("COM%u" of every existing port).
struct V24DialogModel {
    std::string caption;    // "Einstellungen" / "Settings"
    std::string okText;     // "OK"
    std::string cancelText; // "Abbrechen" / "Cancel"
    int language = 0;       // 0 German, else English (which label to show)
    bool enabled[CtlCount] = {};
    int value[CtlCount] = {};
    std::vector<std::string> ports;
};

class V24DialogView
{
  public:
    virtual ~V24DialogView() = default;
    // Shows the dialog modally; the view edits model.value. Returns 1 (OK)
    // or 2 (Cancel).
    virtual int ShowModal(V24DialogModel& model) = 0;
};

void SetV24DialogView(V24DialogView* view);
V24DialogView* CurrentV24DialogView();

class TV24_Dialog
{
  public:
    TV24_Dialog(void* owner, int language, const int32_t* devices, int deviceCount);

    // Fills the controls from record, enables each by its flag, shows the
    // dialog; on OK (1) writes the values back into record, on Cancel (2)
    // leaves it untouched.
    int ShowSettings(const bool* flags, V24ParameterTag* record);

    const V24DialogModel& Model() const { return FModel; }

  private:
    void OkClick();

    V24DialogModel FModel;
    std::vector<int32_t> FDevices;
    V24ParameterTag* FRecord = nullptr;
    int FModalResult = 0;
};
