// The fixed pauses and time-outs of the window's talk with the instrument,
// in milliseconds. External programs keep theirs in ExternalTools.cpp, the
// loaders theirs in their own headers.
#pragma once

namespace pauses
{

// The search for an instrument.
constexpr int kSearchTimeoutMs = 6000;           // no answer on any port for this long: next baud rate
constexpr long kMaxRequestedPauseMs = 60000;     // a pause the instrument asks for (ANS_PAUSE) is cut here
constexpr long kBaudSwitchSettleMs = 500;        // the ports settle at a new rate before the wake-up lines
constexpr long kWakeUpAnswerMs = 500;            // answers to the wake-up lines are read meanwhile
constexpr long kBootloaderRateSettleMs = 200;    // the ports settle at the bootloader's rate
constexpr long kAfterFailedIdentifyMs = 1000;    // before the fields are cleared after a failed identification
constexpr long kStartupComponentAnswerMs = 3000; // the instrument reports its start-up component

// Storing and the clock.
constexpr long kStoreWaitMs = 1000;        // the instrument stores what was programmed
constexpr long kLineRestoreSettleMs = 500; // the line is back at its saved parameters before the clock
constexpr long kFramingPauseMs = 500;      // between the parts of a framed command
constexpr long kClockAfterToolMs = 12000;  // the instrument stores what a tool wrote (no messages)

// The flows besides the ordinary course (messages processed).
constexpr long kAfterToolMs = 9000; // the instrument stores what the tool wrote
constexpr long kAfterLabMs = 3000;
constexpr long kBeforeSensorUpdateMs = 2000;
constexpr long kSensorBslSettleMs = 3000;
constexpr long kWait22075Ms = 32000; // the instrument restarts after its own update
constexpr long kWait22074Ms = 7000;

// Completion (messages processed).
constexpr long kBeforeLeaveMs = 3000;    // the instrument finishes storing before the leave command
constexpr long kProgMode2StoreMs = 8000; // program mode 2 stores longer
constexpr long kAfterLeaveMs = 1000;     // the leave command is answered
constexpr long kAfterRestartMs = 2000;   // the restart command is answered before the port closes
constexpr int kPressureAnswerMs = 10000; // each line of the air-pressure exchange is answered within this

} // namespace pauses
