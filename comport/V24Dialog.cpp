/*
 * Holds the settings dialog's row table, the installed view and the logic between record and view.
 * ShowSettings turns the record into list positions and numbers in the model, enables each control
 * by its flag, hands the model to the view, and on OK clamps edited numbers and calls OkClick,
 * which writes back only valid list positions. Without a view nothing is shown and the record
 * stays as it was.
 */
#include "comport/V24Dialog.h"

#include <algorithm>

namespace
{

V24DialogView* g_view = nullptr;

// The parity list shows "keine", "gerade", "ungerade"; its positions are
// mapped to the record's values so "gerade" stores even parity.
const int kParityOfPosition[] = {NoParity, Even, Odd};

// Reverse of kParityOfPosition: Even (2) gives position 1, Odd (1) gives 2.
int ParityPosition(int value)
{
    for (int p = 0; p < 3; ++p)
        if (kParityOfPosition[p] == value)
            return p;
    return -1; // mark and space have no entry
}

// A list position is the enumeration value itself when it indexes an entry, else -1 (nothing
// selected); a Baudrate of 12 with 10 entries gives -1.
int ListPosition(int value, size_t entries)
{
    return value >= 0 && static_cast<size_t>(value) < entries ? value : -1;
}

} // namespace

const std::vector<V24DialogRow>& V24DialogRows()
{
    // Rows are indexed by V24DialogControl, so their order must match that enumeration; each row's
    // flag names a V24DlgFlag, whose order differs (the port row is last here but flag 1).
    // minValue and maxValue bound only the number rows when OK clamps them.
    static const std::vector<V24DialogRow> rows = {
        {"Datenbit_Box", "&Datenbit", "Data Bits", {"7", "8"}, 0, 0, DlgDatenBits},
        {"Paritaet_Box", "Parit\xE4t", "Parity", {"keine", "gerade", "ungerade"}, 0, 0, DlgParitaet},
        {"StopBit_Box", "StopBits", "Stop Bits", {"1", "1.5", "2"}, 0, 0, DlgStopBits},
        {"Baudrate_Box",
         "Baudrate",
         "Baud Rate",
         {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "128000", "256000"},
         0,
         0,
         DlgBaudrate},
        {"Handshake_Box",
         "Handshake",
         "Flow Control",
         {"kein Handshake", "RTS/CTS", "X_On/X_Off", "VXO X_On/X_Off"},
         0,
         0,
         DlgHandshake},
        {"RX_TimeoutEdit", "RX-Konstant-Timeout /ms", "RX const Timeout/ms", {}, 0, 1000, DlgRXTimeOut},
        {"RXMultiproCharEdit", "RX-Multiplikator-Timeout", "RX multiplier Timeout", {}, 0, 1000, DlgRXTimeOutproChar},
        {"Edit_NotificationTime", "RX-Ereignis-Verz. /ms", "RX Notify/ms", {}, 0, 10000, DlgRXNotification},
        {"TX_TimeoutEdit", "TX-Konstant-Timeout /ms", "TX const Timeout/ms", {}, 0, 1000, DlgTXTimeOut},
        {"TXMultiproCharEdit", "TX-Multiplikator-Timeout", "TX multiplier Timeout", {}, 0, 1000, DlgTXTimeOutproChar},
        {"NullZeichenBox", "kein Nullzeichen", "No NullChar", {"false", "true"}, 0, 0, DlgKeinNullZeichen},
        {"NoStringBox", "kein String", "No String", {"false", "true"}, 0, 0, DlgKeinString},
        {"Schnittstellen_Box", "Schnittstelle", "Com Port", {}, 0, 0, DlgSchnittstelle},
    };
    return rows;
}

void SetV24DialogView(V24DialogView* view)
{
    g_view = view;
}
V24DialogView* CurrentV24DialogView()
{
    return g_view;
}

TV24_Dialog::TV24_Dialog(void* /*owner*/, int language, const int32_t* devices, int deviceCount)
{
    FModel.language = language;
    FModel.caption = language == 0 ? "Einstellungen" : "Settings";
    FModel.okText = "OK";
    FModel.cancelText = language == 0 ? "Abbrechen" : "Cancel";
    // A null devices pointer or a count of 0 or less leaves the port list empty.
    for (int i = 0; devices && i < deviceCount; ++i)
        FDevices.push_back(devices[i]);
}

int TV24_Dialog::ShowSettings(const bool* flags, V24ParameterTag* record)
{
    const auto& rows = V24DialogRows();
    // A null flags array disables every control.
    for (int c = 0; c < CtlCount; ++c)
        FModel.enabled[c] = flags ? flags[rows[static_cast<size_t>(c)].flag] : false;
    FRecord = record;
    const V24ParameterTag& r = *record;
    FModel.value[CtlDatenbit] = ListPosition(r.DatenBits, 2);
    FModel.value[CtlParitaet] = ParityPosition(r.Paritaet);
    FModel.value[CtlStopBit] = ListPosition(r.StopBits, 3);
    FModel.value[CtlBaudrate] = ListPosition(r.Baudrate, 10);
    FModel.value[CtlHandshake] = ListPosition(r.Handshake, 4);
    FModel.value[CtlRXTimeout] = r.RXTimeOut;
    FModel.value[CtlRXMultiproChar] = r.RXTimeOutproChar;
    FModel.value[CtlNotificationTime] = r.RXNotification;
    FModel.value[CtlTXTimeout] = r.TXTimeOut;
    FModel.value[CtlTXMultiproChar] = r.TXTimeOutproChar;
    FModel.value[CtlNullZeichen] = r.KeinNullZeichen ? 1 : 0;
    FModel.value[CtlNoString] = r.KeinString ? 1 : 0;
    FModel.ports.clear();
    FModel.value[CtlSchnittstellen] = -1;
    for (size_t i = 0; i < FDevices.size(); ++i) {
        // Device index n shows as COM n+1 (2 gives COM3); the selection is the position in
        // FDevices of the record's port, -1 when that port is not listed.
        FModel.ports.push_back("COM" + std::to_string(FDevices[i] + 1));
        if (FDevices[i] == r.Schnittstelle)
            FModel.value[CtlSchnittstellen] = static_cast<int>(i);
    }

    V24DialogView* view = CurrentV24DialogView();
    if (!view) {
        FModalResult = 2;
        return FModalResult;
    }
    // Snapshot compared with the edited model to find the numbers the user changed.
    const V24DialogModel shown = FModel;
    // Any answer but 1 counts as Cancel.
    FModalResult = view->ShowModal(FModel) == 1 ? 1 : 2;
    if (FModalResult == 1) {
        // A number the user left alone keeps the record's value even when it
        // lies outside the up-down's range; a changed one is kept in range.
        for (int c = CtlRXTimeout; c <= CtlTXMultiproChar; ++c) {
            const V24DialogRow& row = rows[static_cast<size_t>(c)];
            // Rows 5 to 9 are the number edits; an RX timeout edited to 1500 becomes 1000, while
            // an untouched stored 5000 stays.
            if (FModel.value[c] != shown.value[c])
                FModel.value[c] = std::clamp(FModel.value[c], row.minValue, row.maxValue);
        }
        OkClick();
    }
    return FModalResult;
}

void TV24_Dialog::OkClick()
{
    // FRecord is set by ShowSettings, which calls this only after OK.
    V24ParameterTag& r = *FRecord;
    const int* v = FModel.value;
    // A list with nothing selected keeps the record's value.
    if (ListPosition(v[CtlDatenbit], 2) >= 0)
        r.DatenBits = static_cast<DatBitTag>(v[CtlDatenbit]);
    if (ListPosition(v[CtlParitaet], 3) >= 0)
        r.Paritaet = static_cast<ParitaetTag>(kParityOfPosition[v[CtlParitaet]]);
    if (ListPosition(v[CtlStopBit], 3) >= 0)
        r.StopBits = static_cast<StopBitTag>(v[CtlStopBit]);
    if (ListPosition(v[CtlBaudrate], 10) >= 0)
        r.Baudrate = static_cast<BaudTag>(v[CtlBaudrate]);
    if (ListPosition(v[CtlHandshake], 4) >= 0)
        r.Handshake = static_cast<HandshakeTag>(v[CtlHandshake]);
    // Numbers are written unconditionally, whatever value the view left in them.
    r.RXTimeOut = v[CtlRXTimeout];
    r.RXTimeOutproChar = v[CtlRXMultiproChar];
    r.RXNotification = v[CtlNotificationTime];
    r.TXTimeOut = v[CtlTXTimeout];
    r.TXTimeOutproChar = v[CtlTXMultiproChar];
    // The selected position maps back to the device index, so position 0 of devices {2, 5} stores
    // 2.
    if (ListPosition(v[CtlSchnittstellen], FDevices.size()) >= 0)
        r.Schnittstelle = static_cast<ComTag>(FDevices[static_cast<size_t>(v[CtlSchnittstellen])]);
    if (ListPosition(v[CtlNullZeichen], 2) >= 0)
        r.KeinNullZeichen = v[CtlNullZeichen] == 1;
    if (ListPosition(v[CtlNoString], 2) >= 0)
        r.KeinString = v[CtlNoString] == 1;
}
