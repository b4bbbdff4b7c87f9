// Which loader programs an instrument: one row per loader, picked by the
// device's file type, processor type and the sequencer's sensor mode. A new
// loader is one unit behind TProgrammerTyp and one row here.
#pragma once

#include "programmers/ProgrammerUnit.h"

#include <cstdint>
#include <memory>

enum class TLoaderKind {
    Bsl430,    // MSP430 ROM bootstrap loader (T_BSL430)
    Bsl5xx,    // MSP430 5xx/6xx flash bootstrap loader (T_BSL_54XX_430)
    EmfLoader, // 128-byte CRC block loader (T_EMFLoader)
    EfmV24,    // hex lines over the command protocol (TEFMV24_Prog)
    WinCE,     // file copy into a WinCE instrument (TWinCEProg)
};

constexpr int32_t kAnyProzTyp = -1;
constexpr int kAnySensorMode = -1;

struct TLoaderRow {
    int FileType;
    int32_t ProzTyp; // kAnyProzTyp: every processor
    int SensorMode;  // kAnySensorMode: every mode
    TLoaderKind Kind;
    const char* Name; // for the log and the report
    std::unique_ptr<TProgrammerTyp> (*Make)(const TLoaderContext& context);
};

// The first row that fits, or null when no loader programs this device.
const TLoaderRow* FindLoader(int fileType, int32_t prozTyp, int sensorMode);
// The row of one loader (the flows that name their loader themselves).
const TLoaderRow& LoaderRow(TLoaderKind kind);
std::unique_ptr<TProgrammerTyp> MakeLoader(TLoaderKind kind, const TLoaderContext& context);
