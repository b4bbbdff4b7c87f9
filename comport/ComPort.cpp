/*
 * Opens, configures and closes one serial port through the platform serial layer, and keeps the
 * port's parameter record in step with the live line. Open loads the record, picks a port index
 * (searching the probed device list when AutoSearch is set), and StartOpen builds the reader and
 * writer threads, applies the record's line state and time-outs, and saves the settings found so
 * Close can restore them. Close stops both threads and keeps the live settings, index and lost
 * flag, which Reopen uses. Read and Write pass bytes to the port and the writer thread and report
 * them to the process-wide line observer. Thread message targets are shared process-wide in a map
 * guarded by a mutex.
 */
#include "comport/ComPort.h"

#include "comport/ComThreads.h"
#include "comport/V24Dialog.h"
#include "platform/Dialogs.h"
#include "platform/PortTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace
{

// Guards every access to the map below, because posts may look up a target from the reader's
// thread while the owner registers or removes one.
std::mutex g_threadTargetsMutex;
std::map<unsigned long, platform::MessageTarget*>& ThreadTargets()
{
    // A function-local static, so the map is built on first use.
    static std::map<unsigned long, platform::MessageTarget*> targets;
    return targets;
}

// Gives null for a thread id that was never registered or has been removed.
platform::MessageTarget* ThreadTarget(unsigned long id)
{
    std::lock_guard<std::mutex> lock(g_threadTargetsMutex);
    auto it = ThreadTargets().find(id);
    return it == ThreadTargets().end() ? nullptr : it->second;
}

// How long Open waits for the writer to reach its waiting state.
constexpr uint32_t kWriterStartMs = 2000;

// Index 0 gives "COM1" and index 4 gives "COM5".
std::string ComName(int index)
{
    return "COM" + std::to_string(index + 1);
}

// Port state from a parameter record (values outside a table fall back to
// the class defaults, so a damaged file cannot hang up the line with 0 baud).
platform::SerialLineState StateFromRecord(const V24ParameterTag& r)
{
    using namespace platform;
    SerialLineState s;
    s.baudRate = BaudTagToRate(r.Baudrate);
    // An unmapped tag gives rate 0, which is replaced by the 4800 tag's rate.
    if (s.baudRate == 0)
        s.baudRate = BaudTagToRate(B__4800);
    // Any tag other than D_7, damaged ones included, gives 8 data bits.
    s.dataBits = r.DatenBits == D_7 ? 7 : 8;
    s.parity =
        (r.Paritaet >= NoParity && r.Paritaet <= Space) ? static_cast<SerialParity>(r.Paritaet) : SerialParity::None;
    s.stopBits = r.StopBits == S_2    ? SerialStopBits::Two
                 : r.StopBits == S1_5 ? SerialStopBits::OneAndHalf
                                      : SerialStopBits::One;
    s.discardNul = r.KeinNullZeichen;
    // RTS on and DTR off are fixed here, whatever the record holds.
    s.rts = true;
    s.dtr = false;
    // VXO_XonXoff also turns on output XON/XOFF; Write adds the framing bytes for it.
    s.outXonXoff = r.Handshake == XonXoff || r.Handshake == VXO_XonXoff;
    s.rtsCts = r.Handshake == RTS_CTS;
    return s;
}

// Clamps to the range 0 to 0x7FFFFFFF, so -5 gives 0 and 3000 stays 3000.
uint32_t NonNegative(long v)
{
    return v < 0 ? 0u : static_cast<uint32_t>(std::min<long>(v, 0x7FFFFFFF));
}

// Maps parity the same way as StateFromRecord, so a live change and a fresh open agree.
void ApplyParity(platform::SerialLineState& s, ParitaetTag parity)
{
    s.parity = (parity >= NoParity && parity <= Space) ? static_cast<platform::SerialParity>(parity)
                                                       : platform::SerialParity::None;
}

// Any tag other than S_2 or S1_5 gives one stop bit.
void ApplyStopBits(platform::SerialLineState& s, StopBitTag stopBits)
{
    s.stopBits = stopBits == S_2    ? platform::SerialStopBits::Two
                 : stopBits == S1_5 ? platform::SerialStopBits::OneAndHalf
                                    : platform::SerialStopBits::One;
}

} // namespace

// A null target removes the entry; a second registration for the same id replaces the first.
void SetThreadMessageTarget(unsigned long threadId, platform::MessageTarget* target)
{
    std::lock_guard<std::mutex> lock(g_threadTargetsMutex);
    if (target)
        ThreadTargets()[threadId] = target;
    else
        ThreadTargets().erase(threadId);
}

namespace
{
// Not guarded by a mutex, while Read and Write call it on their own threads.
TLineObserver g_lineObserver;
} // namespace

void SetLineObserver(TLineObserver observer)
{
    g_lineObserver = std::move(observer);
}

TComPort::TComPort(void* /*owner*/)
    : FV24(std::make_unique<TV24Parameter>()), FV24Dialog(std::make_unique<TDlgParameter>())
{
    // Probes the ports so the device lists are filled before the first Open or dialog.
    Check_AllV24();
}

TComPort::~TComPort()
{
    Close();
}

// Hands value's record to FV24->SetParameter; the pointer value itself is not stored.
void TComPort::SetV24(TV24Parameter* value)
{
    if (!value)
        return;
    value->GetParameter(false, "0");
    FV24->GetParameter(false, "0");
    FV24->SetParameter(&value->Record());
}

void TComPort::SetV24Dlg(TDlgParameter* value)
{
    if (value)
        FV24Dialog->SetFlags(value->Flags());
}

void TComPort::InitParameter(V24ParameterTag* record, bool autoSearch)
{
    // A null record leaves the current record as it is, but AutoSearch is still set.
    if (record)
        FV24->SetParameter(record);
    AutoSearch = autoSearch;
}

void TComPort::SetNewConfigPath(const char* path)
{
    FConfigPath = path ? path : "";
    // "cfg" becomes "cfg\", and null or empty stays empty.
    if (!FConfigPath.empty() && FConfigPath.back() != '\\')
        FConfigPath += '\\';
}

std::string TComPort::ConfigFileName() const
{
    // The path is kept as the system writes it; on this system a backslash
    // separates directories as '/'.
    std::string dir = FConfigPath;
    std::replace(dir.begin(), dir.end(), '\\', '/');
    // With FConfigPath "cfg\" and Datei "ComData.cfg" this gives "cfg/ComData.cfg"; an empty path
    // gives Datei alone.
    return dir + Datei;
}

V24ParameterTag* TComPort::GetV24Parameter()
{
    return FV24->GetParameter(StreamOn, "0");
}

void TComPort::Check_AllV24()
{
    FDeviceCount = 0;
    FUseableCount = 0;
    const std::vector<std::string> table = platform::PortTable();
    // Only the first kMaxPorts entries of the table are probed.
    const int n = static_cast<int>(std::min<size_t>(table.size(), platform::kMaxPorts));
    // Indexes are appended in ascending order, so both lists stay sorted.
    for (int i = 0; i < n; ++i) {
        // Ok ports go into both lists, busy or access-denied ports only into the device list, and
        // every other status is dropped.
        switch (platform::ProbeSerialPort(table[static_cast<size_t>(i)])) {
        case platform::SerialOpenStatus::Ok:
            FDevices[FDeviceCount++] = i;
            FUseable[FUseableCount++] = i;
            break;
        case platform::SerialOpenStatus::Busy:
        case platform::SerialOpenStatus::AccessDenied:
            FDevices[FDeviceCount++] = i;
            break;
        default:
            break;
        }
    }
}

bool TComPort::TryOpen(int index, std::string& failure)
{
    const std::string path = platform::PortPath(index);
    // An index with no path in the table fails without trying to open anything.
    if (path.empty()) {
        failure = ComName(index) + ": no device in the port table (set DOWNLOAD_PORTS or see download --list-ports)";
        return false;
    }
    return TryOpenPath(path, failure);
}

bool TComPort::TryOpenPath(const std::string& path, std::string& failure)
{
    platform::SerialOpenResult r = platform::OpenSerialPort(path);
    if (!r.port) {
        failure = r.message;
        return false;
    }
    // FPath is kept after Close, so Reopen and DevicePath still have it.
    FPort = std::move(r.port);
    FPath = path;
    return true;
}

V24Handle TComPort::Open(platform::MessageTarget* ownerWindow, unsigned long ownerThreadId, int port, bool showError)
{
    // An open port returns its handle and ignores the new owner and port.
    if (FOpen)
        return FHandle;

    V24ParameterTag copy = *FV24->GetParameter(StreamOn, ConfigFileName());
    if (port != -1)
        copy.Schnittstelle = static_cast<ComTag>(port);
    // AutoSearch overrides both the record's port and the port argument.
    if (AutoSearch)
        copy.Schnittstelle = Com__1;
    FOwnerWindow = ownerWindow;
    FOwnerThreadId = ownerThreadId;

    std::string failure;
    int index = copy.Schnittstelle;
    // An index outside 0..kMaxPorts-1 skips the direct attempt, so failure stays empty.
    bool ok = index >= 0 && index < platform::kMaxPorts && TryOpen(index, failure);
    if (!ok && AutoSearch) {
        // The search starts at the second device entry and stops at the first port that opens; its
        // failure texts are dropped, so the message box shows the direct attempt's reason.
        for (int i = 1; i < FDeviceCount && !ok; ++i) {
            std::string ignored;
            if (TryOpen(FDevices[i], ignored)) {
                index = FDevices[i];
                ok = true;
            }
        }
    }
    if (!ok) {
        if (showError) {
            // The message names the port asked for.
            const std::string name = ComName(copy.Schnittstelle);
            std::string text = FLanguage == 0 ? name + " konnte nicht ge\xF6"
                                                       "ffnet werden!"
                                              : "Cannot open " + name + "! ";
            if (!failure.empty())
                text += "\n\n" + failure;
            platform::CurrentDialogs().MessageBox(text, FLanguage == 0 ? "Fehler" : "Error", platform::MsgButtons::Ok,
                                                  platform::MsgIcon::Error);
        }
        return kInvalidV24Handle;
    }

    // Writes the index actually opened back into the record, so a search result is kept.
    copy.Schnittstelle = static_cast<ComTag>(index);
    FV24->SetParameter(&copy);
    StartOpen(copy, index);
    return FHandle;
}

V24Handle TComPort::Reopen()
{
    // Needs a device path from an earlier open.
    if (FPath.empty())
        return kInvalidV24Handle;
    // Close runs first, so an open port's index is stored in FLastIndex before it is read.
    Close();
    const std::string path = FPath;
    const int index = FLastIndex;
    std::string failure;
    // If no port was ever closed, FLastIndex is still -1 and nothing is opened.
    if (index < 0 || !TryOpenPath(path, failure))
        return kInvalidV24Handle;
    V24ParameterTag copy = *FV24->GetParameter(StreamOn, ConfigFileName());
    copy.Schnittstelle = static_cast<ComTag>(index);
    StartOpen(copy, index);
    // The settings in force when the line went (a search may have changed
    // the rate since the record was made).
    if (FLiveKnown) {
        // Replaces the settings StartOpen just took from the record.
        FPort->SetState(FLiveState);
        FPort->SetTimeouts(FLiveTimeouts);
    }
    return FHandle;
}

bool TComPort::Lost() const
{
    // While open the port itself answers; once closed, the value Close stored answers.
    return FOpen ? FPort->Lost() : FLost;
}

void TComPort::StartOpen(const V24ParameterTag& copy, int index)
{
    FOpen = true;
    FLost = false;
    FPortIndex = index;
    FHandle = FPort->Handle();
    // Old threads are released before the new ones are made on the new port.
    FReadThread.reset();
    FWriteThread.reset();

    const bool toWindow = FOwnerWindow != nullptr;
    // Both tables follow the notifier's order: data, framing, overrun, parity, lost. A window
    // owner gets the window numbers, any other owner the thread numbers.
    const uint32_t windowMsgs[TV24Notifier::kMessages] = {V24_MSG_RXDATA, V24_MSG_FRAMING, V24_MSG_OVERRUN,
                                                          V24_MSG_PARITY, V24_MSG_LOST};
    const uint32_t threadMsgs[TV24Notifier::kMessages] = {V24_MSG_RXDATA_ID, V24_MSG_FRAMING_ID, V24_MSG_OVERRUN_ID,
                                                          V24_MSG_PARITY_ID, V24_MSG_LOST_ID};
    const int comNumber = index + 1;
    platform::MessageLoop* loop = &platform::CurrentLoop();
    platform::MessageTarget* ownerWindow = FOwnerWindow;
    const unsigned long ownerThreadId = FOwnerThreadId;
    // Captures copies, not this. The thread target is looked up at each post, so a target
    // registered after Open is still found. False tells the notifier that nobody was there.
    TV24Notifier::PostFn post = [loop, ownerWindow, ownerThreadId, comNumber](uint32_t msg) {
        platform::MessageTarget* target = ownerWindow ? ownerWindow : ThreadTarget(ownerThreadId);
        if (!target)
            return false;
        loop->PostMessage(target, msg, static_cast<uintptr_t>(comNumber), 0);
        return true;
    };
    FReadThread = std::make_unique<TV24Read_Thread>(index, FPort.get(), post, toWindow ? windowMsgs : threadMsgs);
    FWriteThread = std::make_unique<TV24Write_Thread>(index, FPort.get());

    const platform::SerialLineState fresh = StateFromRecord(copy);
    FHandshake = copy.Handshake;
    FNoString = copy.KeinString;
    // Read before the new state is set, so Close can restore what the port had.
    FSavedState = FPort->GetState();
    FPort->SetState(fresh);

    FSavedTimeouts = FPort->GetTimeouts();
    platform::SerialTimeouts t;
    t.readInterval = 20;
    t.readMultiplier = NonNegative(copy.RXTimeOutproChar);
    t.readConstant = NonNegative(copy.RXTimeOut);
    // Both values zero would leave both read time-out terms at zero; the constant is raised to 1
    // instead.
    if (copy.RXTimeOut == 0 && copy.RXTimeOutproChar == 0)
        t.readConstant = 1;
    t.writeMultiplier = NonNegative(copy.TXTimeOutproChar);
    t.writeConstant = NonNegative(copy.TXTimeOut);
    FPort->SetTimeouts(t);

    // Set before Start, so the first notification already uses the delay.
    FReadThread->SetNotifyDelay(copy.RXNotification);
    FReadThread->Start();
    // A write right after Open must not find the writer still starting.
    FWriteThread->WaitParked(kWriterStartMs);
}

void TComPort::Close()
{
    if (!FOpen || FHandle == kInvalidV24Handle)
        return;
    // The reader is stopped first, so no notification goes out while the writer shuts down.
    FReadThread->Terminate();
    FReadThread->WaitFor();
    FWriteThread->Terminate();
    // Wake ends the writer's parked wait; its loop still sends a queued background block before it
    // exits.
    FWriteThread->Wake();
    FWriteThread->WaitFor();
    // These live values are captured before the saved settings are put back, for Reopen.
    FLost = FPort->Lost();
    FLastIndex = FPortIndex;
    FLiveState = FPort->GetState();
    FLiveTimeouts = FPort->GetTimeouts();
    FLiveKnown = true;
    platform::SerialLineState saved = FSavedState;
    // The restored state never discards NUL bytes, whatever was saved at open.
    saved.discardNul = false;
    FPort->SetState(saved);
    FPort->SetTimeouts(FSavedTimeouts);
    FReadThread->SetAktiv(false);
    FReadThread.reset();
    FWriteThread.reset();
    FPort.reset(); // the back end puts back the exact settings found at open
    FHandle = kInvalidV24Handle;
    FOpen = false;
    FPortIndex = -1;
}

int TComPort::Read(char* buffer, unsigned long count)
{
    // A lost line reads as a closed port: nothing will come from it.
    if (!FOpen || FPort->Lost())
        return V24_NOT_OPEN;
    // With count n and KeinString false, buffer needs n + 1 bytes for the terminator below.
    const int n = FPort->Read(reinterpret_cast<uint8_t*>(buffer), count);
    // Cleared after the read: bytes that come meanwhile are notified anew,
    // and no notification points at bytes this read already took.
    FReadThread->OwnerRead();
    // Reports the COM number, index + 1, not the index.
    if (g_lineObserver && n > 0)
        g_lineObserver(FPortIndex + 1, false, buffer, static_cast<size_t>(n), FPort->GetState());
    if (!FNoString)
        buffer[n] = '\0';
    return n;
}

unsigned long TComPort::BytesWaiting() const
{
    if (!FOpen || !FPort || FPort->Lost())
        return 0;
    return static_cast<unsigned long>(FPort->BytesWaiting());
}

int TComPort::Write(const char* data, int length, bool background)
{
    if (!FOpen || FPort->Lost())
        return V24_NOT_OPEN;
    // Length -1 means up to the terminating zero; a null pointer counts as length 0.
    if (length == -1)
        length = data ? static_cast<int>(std::strlen(data)) : 0;
    if (length <= 0 || !data)
        return 0;
    const bool vxo = FHandshake == VXO_XonXoff;
    // VXO framing puts 0x13 before and 0x11 after the data, two extra bytes. So 32767 data bytes
    // give 32769 and are refused.
    const int total = length + (vxo ? 2 : 0);
    if (total > V24_MAX_BLOCK)
        return V24_SHORT_WRITE; // refused whole; nothing is sent
    std::vector<char> block;
    block.reserve(static_cast<size_t>(total));
    if (vxo)
        block.push_back(0x13);
    block.insert(block.end(), data, data + length);
    if (vxo)
        block.push_back(0x11);
    const int r = FWriteThread->Submit(block.data(), total, background);
    if (g_lineObserver && r > 0)
        g_lineObserver(FPortIndex + 1, true, block.data(), static_cast<size_t>(std::min(r, total)), FPort->GetState());
    return r;
}

bool* TComPort::GetWriteStatus()
{
    if (!FOpen)
        return nullptr;
    // Clears the writer's error flag, so a later Submit is no longer refused for an earlier short
    // write.
    FWriteThread->ClearError();
    FWriteStatus = false;
    return &FWriteStatus;
}

void TComPort::ClearBuffer(unsigned long flags)
{
    if (FOpen)
        FPort->Purge(static_cast<unsigned>(flags));
}

void TComPort::ChangeV24Parameter(BaudTag baud, StopBitTag stopBits, ParitaetTag parity, bool noNull)
{
    if (FOpen) {
        platform::SerialLineState s = FPort->GetState();
        if (const uint32_t rate = BaudTagToRate(baud))
            s.baudRate = rate;
        ApplyStopBits(s, stopBits);
        ApplyParity(s, parity);
        s.discardNul = noNull;
        FPort->SetState(s);
    }
    // The record is updated even while closed, and it stores the given baud tag even when the tag
    // has no rate and the line kept its old one.
    V24ParameterTag& r = FV24->Record();
    r.Baudrate = baud;
    r.StopBits = stopBits;
    r.Paritaet = parity;
    r.KeinNullZeichen = noNull;
}

// Changes only the live line; the record keeps its rate.
void TComPort::ChangeBaudrate(BaudTag baud)
{
    if (!FOpen)
        return;
    platform::SerialLineState s = FPort->GetState();
    if (const uint32_t rate = BaudTagToRate(baud))
        s.baudRate = rate;
    FPort->SetState(s);
}

void TComPort::ChangeHandShake(HandshakeTag mode)
{
    // Set even when closed, so Write's VXO framing follows the new mode as soon as it is set.
    FHandshake = mode;
    if (!FOpen)
        return;
    platform::SerialLineState s = FPort->GetState();
    s.outXonXoff = mode == XonXoff || mode == VXO_XonXoff;
    s.rtsCts = mode == RTS_CTS;
    // RTS stays on for every mode.
    s.rts = true;
    FPort->SetState(s);
}

void TComPort::ChangeV24TimeOut(long rxConstant, long txConstant, long rxMultiplier, long txMultiplier)
{
    if (FOpen) {
        platform::SerialTimeouts t = FPort->GetTimeouts();
        // -1 leaves a value unchanged, on the line and in the record alike.
        if (rxConstant != -1)
            t.readConstant = NonNegative(rxConstant);
        if (txConstant != -1)
            t.writeConstant = NonNegative(txConstant);
        if (rxMultiplier != -1) {
            t.readMultiplier = NonNegative(rxMultiplier);
            // Only checked when a read multiplier is given: 0 with constant 0 forces the constant
            // to 1.
            if (t.readMultiplier == 0 && t.readConstant == 0)
                t.readConstant = 1;
        }
        if (txMultiplier != -1)
            t.writeMultiplier = NonNegative(txMultiplier);
        FPort->SetTimeouts(t);
    }
    V24ParameterTag& r = FV24->Record();
    // The record keeps the raw values, negatives other than -1 included; only the line gets
    // clamped values.
    if (rxConstant != -1)
        r.RXTimeOut = static_cast<int32_t>(rxConstant);
    if (txConstant != -1)
        r.TXTimeOut = static_cast<int32_t>(txConstant);
    if (rxMultiplier != -1)
        r.RXTimeOutproChar = static_cast<int32_t>(rxMultiplier);
    if (txMultiplier != -1)
        r.TXTimeOutproChar = static_cast<int32_t>(txMultiplier);
}

void TComPort::ChangeRXNotifyDelay(unsigned long ms)
{
    if (FReadThread)
        FReadThread->SetNotifyDelay(static_cast<int>(std::min<unsigned long>(ms, 0x7FFFFFFF)));
}

int TComPort::GetRXNotificationTime() const
{
    return FReadThread ? FReadThread->GetNotifyDelay() : 0;
}

V24State TComPort::LoadV24Parameter()
{
    // A closed port gives a default-constructed state.
    return FOpen ? FPort->GetState() : V24State{};
}

void TComPort::SaveV24Parameter(const V24State* state)
{
    if (FOpen && state)
        FPort->SetState(*state);
}

V24TimeOuts TComPort::LoadV24TimeOut()
{
    return FOpen ? FPort->GetTimeouts() : V24TimeOuts{};
}

void TComPort::SaveV24TimeOut(const V24TimeOuts* t)
{
    if (FOpen && t)
        FPort->SetTimeouts(*t);
}

void TComPort::SaveLastV24Parameter()
{
    if (!FOpen)
        return;
    // This snapshot outlives Close; LoadLastV24Parameter puts it back on a later open port.
    FLastState = FPort->GetState();
    FLastSaved = true;
}

void TComPort::LoadLastV24Parameter()
{
    // Does nothing until SaveLastV24Parameter has run once.
    if (FOpen && FLastSaved)
        FPort->SetState(FLastState);
}

void TComPort::Reset_SetAktiv()
{
    // Re-arms the data notification as Read does, without reading bytes.
    if (FReadThread)
        FReadThread->OwnerRead();
}

void TComPort::OpenDialog(void* owner)
{
    // Rescans first, so the dialog lists the devices present now.
    Check_AllV24();
    TV24_Dialog dialog(owner, FLanguage, FDevices, FDeviceCount);
    V24ParameterTag copy = *FV24->GetParameter(StreamOn, ConfigFileName());
    FDialogResult = dialog.ShowSettings(FV24Dialog->Flags(), &copy);
    // Only result 1 is applied; any other result leaves record and port alone.
    if (FDialogResult == 1) {
        FV24->SetParameter(&copy);
        if (FOpen) {
            Close();
            // An open port is reopened on the chosen port, showing an error box if that fails.
            Open(FOwnerWindow, FOwnerThreadId, copy.Schnittstelle, true);
        }
    }
}
