// Helpers of the termios back end that the port table and tests use.
#pragma once

#include "platform/Serial.h"

#include <string>

namespace platform
{

SerialOpenResult OpenPosixSerialPort(const std::string& path);
// "process 1234 (name)" of another process that has the device open, or
// empty when none is found (only processes we may look into are seen).
std::string FindPortHolder(const std::string& path);
// Whether a UART answers behind a /dev/ttyS* node.
bool UartPresent(const std::string& path);

} // namespace platform
