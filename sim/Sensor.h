// Loaders behind the instrument: the instrument's own processor and the
// digital sensor's processor each have an MSP430 ROM loader that the
// instrument's firmware opens on the programmer's password request ("A.5577"
// for the instrument, "A.5555" for the sensor). Once the programmer has
// started the new program, the instrument comes back on its own settings,
// takes the version the new program carries, and says what the test asks
// (its prompt after a restart, or an answer line such as "I.31#").
#pragma once

#include "sim/BslCommandPhase.h"
#include "sim/BslRom.h"
#include "sim/SimInstrument.h"

#include <functional>
#include <string>

namespace sim
{

struct LoaderTarget {
    std::string request = "A.5577"; // the password request that opens this loader
    BslRom* chip = nullptr;
    std::string password = "0x9E2"; // answer 80/81
    // The version text the new program carries: read from the chip's flash
    // behind this marker address (hex-coded like the program file); empty
    // address: keep the version.
    uint16_t versionAddress = 0;
    bool sensor = false;         // the version is the sensor part ("meter,sensor")
    std::string backLine = "!";  // what the instrument says once it is back
    uint32_t backAfterMs = 4000; // after the program start (the host needs time to switch back)
    int jobs = 0;                // programmer runs that reached the program start
};

// Installs the loader entry on the instrument.
void AddLoaderTarget(SimInstrument& instrument, LoaderTarget& target);

// The text at address in the chip's flash, up to a zero byte (at most 32).
std::string FlashText(BslRom& chip, uint16_t address);

} // namespace sim
