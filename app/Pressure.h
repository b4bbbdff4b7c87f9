// Air-pressure calibration: three instrument types lose their calibration
// value with the update; for a fixed list of serial numbers it is known and
// written back at the end of the download.
#pragma once

#include <cstdint>

constexpr int kPressureNone = -1;     // no calibration
constexpr int kPressureDefault = -10; // calibration with the default value
constexpr int kPressureSent = -2;     // the value line has been sent
constexpr int kPressureRows = 76;
constexpr float kDefaultPressure = 947.0f;

struct TPressureRow {
    uint32_t SerialNumber;
    float Pressure;
};
extern const TPressureRow AirPressureTable[kPressureRows];

// Row index, kPressureNone or kPressureDefault.
int PressureLookup(const char* deviceNumber, const char* serialNumber, int32_t deviceVersion);
float PressureValue(int index);
