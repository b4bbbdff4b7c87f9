// Our serial layer: one open port behind a small interface, with a real back
// end on termios (SerialPosix.cpp) and a simulated line (SimSerial.h). The
// port table (PortTable.h) says which device path is COM n; OpenSerialPort
// opens one exclusively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform
{

enum class SerialParity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
// 1.5 stop bits cannot be set on Linux; a port asked for them gets 2.
enum class SerialStopBits : uint8_t { One = 0, OneAndHalf = 1, Two = 2 };

// Line settings of a port as one value (read, changed, written back).
struct SerialLineState {
    uint32_t baudRate = 9600; // bits per second, any rate the driver takes
    int dataBits = 8;         // 5 to 8
    SerialParity parity = SerialParity::None;
    SerialStopBits stopBits = SerialStopBits::One;
    bool rtsCts = false;     // output waits for CTS, RTS follows our input
    bool outXonXoff = false; // output stops on XOFF (0x13), resumes on XON (0x11)
    bool discardNul = false; // received NUL bytes are dropped by our driver
    bool rts = true;         // RTS raised (when not under RTS/CTS control)
    bool dtr = false;        // DTR raised
    bool operator==(const SerialLineState&) const = default;
};

// Time-outs in ms. Read: returns when the count is reached, when
// readInterval passes between two bytes (0 = no interval limit) or when
// readMultiplier * count + readConstant passes (both 0 = no total limit).
// Write: writeMultiplier * count + writeConstant bounds a write (both 0 =
// no limit).
struct SerialTimeouts {
    uint32_t readInterval = 0;
    uint32_t readMultiplier = 0;
    uint32_t readConstant = 0;
    uint32_t writeMultiplier = 0;
    uint32_t writeConstant = 0;
    bool operator==(const SerialTimeouts&) const = default;
};

// Line errors, as a bit set.
enum SerialLineError : unsigned {
    kLineFraming = 1u << 0,
    kLineOverrun = 1u << 1,
    kLineParity = 1u << 2,
    kLineBreak = 1u << 3,
    kLineQueueOverflow = 1u << 4, // our input queue was full (counted, not notified)
};

// What WaitEvent saw.
enum SerialEvent : unsigned {
    kEventRx = 1u << 0,    // bytes are waiting (level: stays set until read)
    kEventError = 1u << 1, // line errors were counted since the last TakeErrors
    kEventWake = 1u << 2,  // Wake() was called
    // The line went away (adapter unplugged, other end of a pty closed). It
    // does not come back: the port must be closed and opened again.
    kEventLost = 1u << 3,
};

// Purge flags of Purge (the same bits TComPort::ClearBuffer takes).
enum SerialPurge : unsigned {
    kPurgeTxAbort = 0x1,
    kPurgeRxAbort = 0x2,
    kPurgeTxClear = 0x4,
    kPurgeRxClear = 0x8,
};

class SerialPort
{
  public:
    virtual ~SerialPort() = default;

    virtual const std::string& Path() const = 0;
    // A number that names the open port (a file descriptor on a real port).
    virtual intptr_t Handle() const = 0;

    virtual SerialLineState GetState() = 0;
    // Returns false when the driver refused the settings (nothing changed then).
    virtual bool SetState(const SerialLineState& state) = 0;
    virtual SerialTimeouts GetTimeouts() = 0;
    virtual void SetTimeouts(const SerialTimeouts& t) = 0;

    // Blocks within the read time-outs; returns the bytes read (0 on time-out,
    // when the driver refused or the line is lost), never negative.
    virtual int Read(uint8_t* buffer, size_t count) = 0;
    // Blocks within the write time-outs; returns the bytes handed to the
    // line (fewer than count when the time-out passed), -1 when the driver
    // refused the request.
    virtual int Write(const uint8_t* data, size_t count) = 0;

    // Bytes waiting to be read (a NUL the driver will drop counts too).
    virtual size_t BytesWaiting() = 0;
    // Wait up to timeoutMs for a set of events (kEventRx and/or kEventError;
    // Wake and a lost line always end the wait). Returns what is true now (0
    // on time-out); kEventLost, once the line is gone, instead of kEventRx.
    virtual unsigned WaitEvent(unsigned events, uint32_t timeoutMs) = 0;
    // Ends a WaitEvent in progress (thread-safe); the next one returns at once.
    virtual void Wake() = 0;
    // Line errors counted since the last call (SerialLineError bits); reading
    // clears them. A driver that counts none returns 0.
    virtual unsigned TakeErrors() = 0;
    virtual void Purge(unsigned flags) = 0;
    // The line has gone away (seen by any call above); stays true.
    virtual bool Lost() const { return false; }

    // A port that runs on the message loop (a simulated line) reports its
    // events through a handler on the loop's thread instead of WaitEvent,
    // and gives the reader its clock; the reader then needs no thread.
    virtual bool EventDriven() const { return false; }
    virtual void SetEventHandler(std::function<void(unsigned events)> /*handler*/) {}
    virtual uint32_t Now() { return 0; }
    virtual void After(uint32_t /*ms*/, std::function<void()> /*fn*/) {}
};

// Why an open failed.
enum class SerialOpenStatus {
    Ok,
    Missing,      // no such device, or not a serial port
    Busy,         // exists, held by another program or by us
    AccessDenied, // exists, no permission
    Failed,       // any other reason
};

struct SerialOpenResult {
    std::unique_ptr<SerialPort> port;
    SerialOpenStatus status = SerialOpenStatus::Failed;
    // What went wrong, for a person: names the device, says who holds it or
    // what to do (e.g. join the dialout group).
    std::string message;
    // Busy: who holds the port ("process 1234 (name)"), when it could be found.
    std::string holder;
};

// Opens a device path exclusively: a real device through termios, or a
// "sim:" path registered with RegisterSimulatedPort (SimSerial.h). The port
// keeps the line settings it had; the caller sets its own.
SerialOpenResult OpenSerialPort(const std::string& path);

// Whether a path exists, is free or is held, without keeping it open.
SerialOpenStatus ProbeSerialPort(const std::string& path);

} // namespace platform
