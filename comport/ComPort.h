// TComPort: the one serial-port class. Every byte exchanged with an
// instrument goes through Write and Read of an open TComPort. While open it
// runs a reader thread (tells the owner that bytes wait or a line error
// happened) and a writer thread (sends background blocks); ComThreads.h.
//
// Ports: index n is COM n+1; the port table (platform/PortTable.h) maps the
// index to a device path: DOWNLOAD_PORTS, else a scan of the machine, and
// "sim:" paths of simulated lines for tests (platform/SimSerial.h).
//
// Notifications: the owner is a platform::MessageTarget (our window handle).
// They are posted through platform::CurrentLoop().PostMessage, so they reach
// owner->HandleMessage(msg, comNumber, 0) on the loop's thread:
//   V24_MSG_RXDATA   bytes wait; no further one until the owner calls Read
//                    (or Reset_SetAktiv), or the 5000 ms watchdog re-posts
//   V24_MSG_FRAMING / V24_MSG_OVERRUN / V24_MSG_PARITY   line errors, in that
//                    order when one error event has several.
//   V24_MSG_LOST     the line went away (adapter unplugged, cable side of a
//                    pty closed); posted once, then the reader ends. Read and
//                    Write answer V24_NOT_OPEN from then on; the owner closes
//                    the port and later calls Reopen.
// With no owner window the thread-message numbers (*_ID) are posted to the
// target registered for ownerThreadId with SetThreadMessageTarget.
//
// The BaudTag names (B115200 ...) collide with the termios macros: do not
// include <termios.h> or <asm/termbits.h> in a file that includes this one.
#pragma once

#include "comport/V24Parameter.h"
#include "platform/MessageLoop.h"
#include "platform/Serial.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Window messages (WM_APP + 2000 ...).
constexpr uint32_t V24_MSG_RXDATA = 34768;
constexpr uint32_t V24_MSG_FRAMING = 34788;
constexpr uint32_t V24_MSG_OVERRUN = 34798;
constexpr uint32_t V24_MSG_PARITY = 34808;
constexpr uint32_t V24_MSG_LOST = 34818;
// Thread messages (WM_USER + 2000 ...), for an owner given by thread id.
constexpr uint32_t V24_MSG_RXDATA_ID = 3024;
constexpr uint32_t V24_MSG_FRAMING_ID = 3044;
constexpr uint32_t V24_MSG_OVERRUN_ID = 3054;
constexpr uint32_t V24_MSG_PARITY_ID = 3064;
constexpr uint32_t V24_MSG_LOST_ID = 3074;

// Results of Read and Write.
constexpr int V24_NOT_OPEN = -10;
constexpr int V24_WRITER_BUSY = -1;
constexpr int V24_SHORT_WRITE = -100;

// A block is at most this long (two less with VXO framing); a longer one is
// refused with V24_SHORT_WRITE and nothing is sent.
constexpr int V24_MAX_BLOCK = 32768;

// Purge flags of ClearBuffer.
constexpr unsigned long V24_PURGE_TXABORT = platform::kPurgeTxAbort;
constexpr unsigned long V24_PURGE_RXABORT = platform::kPurgeRxAbort;
constexpr unsigned long V24_PURGE_TXCLEAR = platform::kPurgeTxClear;
constexpr unsigned long V24_PURGE_RXCLEAR = platform::kPurgeRxClear;

// The port handle Open returns; kInvalidV24Handle when it failed.
using V24Handle = intptr_t;
constexpr V24Handle kInvalidV24Handle = -1;

// Line state and time-outs as LoadV24Parameter / LoadV24TimeOut give them.
using V24State = platform::SerialLineState;
using V24TimeOuts = platform::SerialTimeouts;

// Receiver of thread messages for owners that open with no window.
void SetThreadMessageTarget(unsigned long threadId, platform::MessageTarget* target);

// Sees every byte an open port sends (sent) or receives, with the port's
// line settings; the run's line trace. Called on the thread of Read/Write.
using TLineObserver =
    std::function<void(int comNumber, bool sent, const char* data, size_t count, const V24State& state)>;
void SetLineObserver(TLineObserver observer);

class TV24Read_Thread;
class TV24Write_Thread;

class TComPort
{
  public:
    explicit TComPort(void* owner = nullptr);
    ~TComPort(); // closes an open port
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Published properties.
    TV24Parameter* V24() { return FV24.get(); }
    void SetV24(TV24Parameter* value);
    TDlgParameter* V24Dialog() { return FV24Dialog.get(); }
    void SetV24Dlg(TDlgParameter* value);
    bool StreamOn = false;
    bool AutoSearch = false;
    std::string Datei = "ComData.cfg";
    int32_t Sendepuffer = 32768;
    int32_t Empfangspuffer = 32768;

    void SetLanguage(int language) { FLanguage = language; }
    int Language() const { return FLanguage; }
    void InitParameter(V24ParameterTag* record, bool autoSearch);
    // Empty stays empty; otherwise ends in a backslash (kept as the system
    // writes it; it is turned into '/' when the path is used).
    void SetNewConfigPath(const char* path);
    const std::string& ConfigPath() const { return FConfigPath; }
    V24ParameterTag* GetV24Parameter();

    // Port lists (zero-based indexes, ascending).
    void Check_AllV24();
    int GetMaxV24Devices() const { return FDeviceCount; }
    int GetMaxV24Useable() const { return FUseableCount; }
    int Get_DeviceV24(int i) const { return FDevices[i]; }
    int Get_UseableV24(int i) const { return FUseable[i]; }
    const int32_t* Devices() const { return FDevices; }

    // port: zero-based index, or -1 for the record's Schnittstelle.
    V24Handle Open(platform::MessageTarget* ownerWindow, unsigned long ownerThreadId, int port, bool showError);
    void Close();
    bool IsOpen() const { return FOpen; }
    V24Handle Handle() const { return FHandle; }
    // COM number of the open port (index + 1), 0 when closed.
    int PortNumber() const { return FOpen ? FPortIndex + 1 : 0; }
    // Device path of the open port, or of the last one opened.
    const std::string& DevicePath() const { return FPath; }
    // The line went away while open; stays true after Close until the port
    // is open again.
    bool Lost() const;
    // Closes the port (if open) and opens the same device path again, with
    // the owner and the line settings it had; for a re-plugged adapter.
    // The invalid handle when it cannot be opened (no message box).
    V24Handle Reopen();

    // Count read, or V24_NOT_OPEN. Unless KeinString, buffer[count read] = 0,
    // so buffer holds count + 1 bytes.
    int Read(char* buffer, unsigned long count);
    // Bytes the driver holds for Read (0 when closed): a read of no more
    // than these returns at once instead of waiting out its time-outs.
    unsigned long BytesWaiting() const;
    // length -1: up to the terminating zero. Result: bytes sent (or handed to
    // the writer when background), V24_NOT_OPEN, V24_WRITER_BUSY, V24_SHORT_WRITE.
    int Write(const char* data, int length, bool background);
    // Clears the short-write flag; null when closed.
    bool* GetWriteStatus();
    void ClearBuffer(unsigned long flags);

    // Settings while open (the configuration file is not written).
    void ChangeV24Parameter(BaudTag baud, StopBitTag stopBits, ParitaetTag parity, bool noNull);
    void ChangeBaudrate(BaudTag baud);
    void ChangeHandShake(HandshakeTag mode);
    void ChangeV24TimeOut(long rxConstant, long txConstant, long rxMultiplier, long txMultiplier);
    void ChangeRXNotifyDelay(unsigned long ms);
    int GetRXNotificationTime() const;
    V24State LoadV24Parameter();
    void SaveV24Parameter(const V24State* state);
    V24TimeOuts LoadV24TimeOut();
    void SaveV24TimeOut(const V24TimeOuts* t);
    void SaveLastV24Parameter();
    void LoadLastV24Parameter();
    void Reset_SetAktiv();
    // Kept for the interface; nothing calls them. Harmless: they do nothing.
    void TXSuspend() {}
    void Reset_Events() {}

    // Shows the settings dialog (V24Dialog.h) and applies OK.
    void OpenDialog(void* owner = nullptr);
    int DialogResult() const { return FDialogResult; }

  private:
    bool TryOpen(int index, std::string& failure);
    bool TryOpenPath(const std::string& path, std::string& failure);
    // Threads, line state and time-outs of a port just opened.
    void StartOpen(const V24ParameterTag& copy, int index);
    std::string ConfigFileName() const;

    std::unique_ptr<TV24Parameter> FV24;
    std::unique_ptr<TDlgParameter> FV24Dialog;
    std::unique_ptr<platform::SerialPort> FPort;
    V24Handle FHandle = kInvalidV24Handle;
    bool FOpen = false;
    int FPortIndex = -1;
    bool FNoString = false;
    HandshakeTag FHandshake = NoHandshake;
    int32_t FDevices[257] = {};
    int32_t FDeviceCount = 0;
    int32_t FUseable[257] = {};
    int32_t FUseableCount = 0;
    V24State FSavedState;
    V24TimeOuts FSavedTimeouts;
    V24State FLastState;
    bool FLastSaved = false;
    int32_t FLanguage = 0;
    platform::MessageTarget* FOwnerWindow = nullptr;
    unsigned long FOwnerThreadId = 0;
    std::unique_ptr<TV24Read_Thread> FReadThread;
    std::unique_ptr<TV24Write_Thread> FWriteThread;
    std::string FConfigPath;
    int32_t FDialogResult = 0;
    bool FWriteStatus = false;
    std::string FPath;
    // Kept by Close for Reopen: whether the line was lost, the index and the
    // line settings in force.
    bool FLost = false;
    int FLastIndex = -1;
    bool FLiveKnown = false;
    V24State FLiveState;
    V24TimeOuts FLiveTimeouts;
};
