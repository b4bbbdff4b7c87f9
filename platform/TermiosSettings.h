// Line settings <-> termios control flags (c_cflag), for the serial back end
// and the pty simulator. Flags travel as plain unsigned so that no termios
// header leaks into callers (ComPort.h's baud names clash with its macros);
// glibc's and the kernel's flag values are the same on Linux.
#pragma once

#include "platform/Serial.h"

#include <cstdint>

namespace platform
{

// Bits per second of a termios speed code (B9600, ...), 0 for BOTHER or an unknown code.
uint32_t BaudOfSpeedCode(unsigned code);
// Speed code of a rate, BOTHER when no constant exists for it.
unsigned SpeedCodeOfBaud(uint32_t baud);

// Data bits, parity, stop bits, RTS/CTS and the rate of the speed code
// (0 when the flags carry BOTHER); the other fields keep their defaults.
SerialLineState StateFromControlFlags(unsigned cflag);
// CS5..CS8, parity, stop bits, CRTSCTS and the speed code of s; 1.5 stop
// bits become two. CREAD, CLOCAL and the other bits are left to the caller.
unsigned ControlFlagsOfState(const SerialLineState& s);

} // namespace platform
