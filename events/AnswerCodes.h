// Answer numbers of the instrument's command protocol ("I.<n>#text" and
// "B.<n>" lines). The parser posts each as an EV_COMMAND with that code.
// Firmware generations number the same answer with two, three or four
// digits (23 / 203 / 2013).
#pragma once

constexpr int ANS_PCB_NUMBER = 23; // A.2003
constexpr int ANS_PCB_NUMBER_3 = 203;
constexpr int ANS_PCB_NUMBER_4 = 2013;
constexpr int ANS_DEVICE_NUMBER = 20; // A.2000
constexpr int ANS_DEVICE_NUMBER_3 = 200;
constexpr int ANS_DEVICE_NUMBER_4 = 2010;
constexpr int ANS_SW_VERSION = 21; // A.2001
constexpr int ANS_SW_VERSION_3 = 201;
constexpr int ANS_KALMIR_VERSION = 2011; // A.2100 (also the four-digit version answer)
constexpr int ANS_SERIAL_NUMBER = 25;    // A.4001
constexpr int ANS_SERIAL_NUMBER_3 = 205;
constexpr int ANS_PROGRAMMED = 30;       // the command path has programmed: store, then the clock
constexpr int ANS_PROGRAMMED_FINAL = 31; // programmed, nothing more to do
constexpr int ANS_EFM_READY = 35;        // hex-line loader ready
constexpr int ANS_BSL_PASSWORD = 80;     // MSP430 loader password word
constexpr int ANS_BSL_PASSWORD_ALT = 81;
constexpr int ANS_EMF_LOADER_VERSION = 251;
constexpr int ANS_WINCE_BLOCK_OK = 260;
constexpr int ANS_WINCE_BLOCK_REPEAT = 261;
constexpr int ANS_SENSOR_OVER_RS232 = 262; // the sensor can be updated over the serial line
constexpr int ANS_EFM_LINE_REPEAT = 263;
constexpr int ANS_EFM_DONE = 264;
constexpr int ANS_TERM_SEGMENT = 208;     // which flash half the Basic-Loader programs
constexpr int ANS_READY_TO_PROGRAM = 920; // the command path may start
constexpr int ANS_EMF_CHECKSUM = 1205;
constexpr int ANS_PAUSE = 1131; // the instrument asks for a pause in the search
constexpr int ANS_NOT_IN_UPDATE_MODE = 1132;
