// The answer parser of the instrument command protocol: received bytes become
// answer lines and bootloader signs, and those become command events. The
// receive state is one set for all ports; the window owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "events/CommandCodes.h"

class TEvents;

constexpr int kReadChunk = 250; // bytes asked for per read

struct TReceiveState {
    char ReceiveBuffer[1019] = {};
    uint32_t ReceiveCount = 0;
    char LineBuffer[500] = {};
    char ArgumentText[256] = {};
    float AnswerValue = 0.0f;
    char BootFrameText[100] = {};
};

// What the parser tells its owner besides the posted events.
class TAnswerListener
{
  public:
    virtual ~TAnswerListener() = default;
    virtual void TraceAnswer(const char* lineWithArrow) = 0;
    // The first prompt or bootloader sign after start-up came from port k.
    virtual void AnswerPortFound(int portIndex) = 0;
};

// Room for the next read behind the held bytes: kReadChunk bytes plus the
// terminating zero the read stores. When the held bytes leave less than that
// (a flood without CR LF), the oldest are dropped.
char* ReceiveSpace(TReceiveState& st);

// Evaluates the state after n bytes were read into ReceiveSpace: posts every
// complete line, bootloader frame and acknowledge byte. comIndex and
// bootloaderSeen are the window's ComIndex and BootloaderSeen; portIndex the
// port the bytes came from.
void EvaluateReceived(TReceiveState& st, uint32_t n, int& comIndex, bool& bootloaderSeen, int portIndex,
                      TEvents* events, TAnswerListener& listener);

// Standard decimal conversions as the protocol reads numbers, independent of
// the process locale: leading blanks, optional sign, digits; nothing read
// gives 0. Out-of-range integers are clamped.
int32_t DecimalToInt(const char* text);
double DecimalToDouble(const char* text);
