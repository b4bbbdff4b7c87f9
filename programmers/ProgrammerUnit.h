// What every programmer shares: the main window as the programmers see it,
// the base class with the borrowed pointers, the run loop of Program and the
// reading of program files.
#pragma once

#include "events/Events.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct TDeviceInfo;
class TComPort;
class TDelay;

// The main window's operations a programmer uses. TUpdateForm provides them;
// the names and signatures are the window's own.
class TProgrammerHost
{
  public:
    virtual ~TProgrammerHost() = default;
    // Progress bar and percentage (kinds 0/1 position, 2 maximum, 3 advance,
    // 10 percentage; -1 clears it).
    virtual void Progress(int kind, int value) = 0;
    // A log line, shown only in Debug-Mode.
    virtual void TraceLine(const char* text) = 0;
    // Drains the event queue through the handler chain.
    virtual TEventRecord ProcessEvents() = 0;
    // ProgDefFile of the configured device with this processor type, or null.
    virtual const char* FindProgDefFile(int32_t prozTyp) const = 0;
};

class TProgrammerTyp
{
  public:
    virtual ~TProgrammerTyp() = default;

  protected:
    TDeviceInfo* DeviceInfo = nullptr;
    TComPort* port = nullptr;
    TDelay* delay = nullptr;
    TProgrammerHost* form = nullptr;
};

// Turns the loop until done is set: the event queue, one pass of the window
// messages, then a blocking wait for the next message or timer (no spinning).
void RunProgrammerLoop(TProgrammerHost* form, TEvents* events, const bool& done);

// Reads a whole file into buffer (capacity bytes). False with the reason in
// why when it cannot be opened or read, or does not fit.
bool ReadProgramFile(const char* path, char* buffer, size_t capacity, size_t& size, std::string& why);

// Error box about a program file: its name and what was wrong.
void ShowFileProblem(const char* path, const std::string& why, bool german);
