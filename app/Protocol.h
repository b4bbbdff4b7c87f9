// Tables and texts of the instrument command protocol that several units
// share: the bootloader probes, the search's command tables, the clock
// command.
#pragma once

#include <string>

struct TProbe {
    const char* Bytes;
    int Length;
};

// Binary probes of the bootloader attempt: the first is row FileType, the
// second row FileType + 3. Rows beyond the table send nothing.
constexpr int kProbeRows = 6;
extern const TProbe ProbeTable[kProbeRows];
const TProbe* ProbeRow(int row); // nullptr beyond the table

// "A.1600#" with the seconds since 31 December 2002 ("%lu"), or with the day
// count since 30 December 1899 and six decimals ("%f"), and CR LF.
std::string ClockCommand(bool secondsSince2002, double localDateTime);

// "%1.1f" independent of the locale.
std::string FormatOneDecimal(double value);

// Start commands by StartMode and leave commands by FileType (values beyond
// a table use its entry 0); identification commands by IdentStep (nullptr
// beyond the table).
const char* StartCommand(int startMode);
const char* IdCommand(int identStep);
const char* LeaveCommand(int fileType);
// "1200" .. "256000" for a BaudTag.
const char* BaudName(int baudTag);
