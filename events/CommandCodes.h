// Command codes of the EV_COMMAND records that the units send each other
// (instrument answers post their own answer numbers besides these).
#pragma once

constexpr int CMD_RXDATA = 10000;       // bytes wait on a port; Text = COM number
constexpr int CMD_PROMPT = 10010;       // a line ending in "!"
constexpr int CMD_COMMAND_LINE = 10011; // an "A." or "C." line
constexpr int CMD_QUESTION = 10012;     // a line ending in "?"
constexpr int CMD_RUN_FAILED = 10021;
constexpr int CMD_SECOND_TOOL_DONE = 10022;
constexpr int CMD_START_COMMAND_PATH = 10023;
constexpr int CMD_FOLLOW_UP = 10024;
constexpr int CMD_START_BASIC_LOADER = 10025;
constexpr int CMD_SECOND_TOOL_RUN = 10030;
constexpr int CMD_MENU_TOOL_RUN = 10040;
constexpr int CMD_BOOT_FRAME = 10042;
constexpr int CMD_START_TYPE1 = 10043;
constexpr int CMD_BOOT_ACK = 10044;
constexpr int CMD_MENU_MSP430_RUN = 10045;
constexpr int CMD_RETRY_TYPE1 = 10046;
constexpr int CMD_SENSOR_FAILED = 10047;
constexpr int CMD_START_TYPE2 = 10050;
constexpr int CMD_START_TYPE3 = 10051;
constexpr int CMD_START_TYPE4 = 10052;
// A port's line went away; Text = what to log ("COM n (path) disconnected"),
// Value = its COM number. The running job ends as failed.
constexpr int CMD_PORT_LOST = 10060;

// Abort of a running job (also a Basic-Loader transfer).
constexpr int CMD_ABORT = 2;
// The Basic-Loader terminal's prompts as events, and the next data chunk.
constexpr int CMD_TERM_BANNER = 100;      // "Basic-Loader  |"
constexpr int CMD_TERM_VERSION = 101;     // "Basic-Loader / 1.0x"
constexpr int CMD_TERM_ERASED = 102;      // "Flash-Memory erased !"
constexpr int CMD_TERM_HALF_ERASED = 103; // "Flash-Memory (1/2) erased !"
constexpr int CMD_TERM_PROGRAMMED = 104;  // a "programmed" prompt
constexpr int CMD_TERM_WAITING = 105;     // "Waiting for S-Record !"
constexpr int CMD_TERM_NEXT_CHUNK = 106;  // send the next chunk of the segment file
constexpr int CMD_TERM_DEFECT = 108;      // the loader refused a record
constexpr int CMD_TERM_READY_SEG0 = 110;  // "Ready PC ?  Seg=0"
constexpr int CMD_TERM_READY_SEG1 = 111;  // "Ready PC ?  Seg=1"
constexpr int CMD_TERM_ERASING = 112;     // "Erasing Flash-Memory (n) !"
