// The kernel's termbits, not <termios.h>: they carry BOTHER and CMSPAR.
#include "platform/TermiosSettings.h"

#include <asm/termbits.h>

namespace platform
{

namespace
{

// Pairs a baud rate with its kernel speed constant.
struct RateCode {
    uint32_t rate;
    unsigned code;
};

// Rates outside this table have no fixed code.
const RateCode kRates[] = {
    {50, B50},           {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000},
};

} // namespace

uint32_t BaudOfSpeedCode(unsigned code)
{
    // Returns 0 for codes not in the table, BOTHER among them.
    for (const RateCode& r : kRates)
        if (r.code == code)
            return r.rate;
    return 0;
}

unsigned SpeedCodeOfBaud(uint32_t baud)
{
    for (const RateCode& r : kRates)
        if (r.rate == baud)
            return r.code;
    // With BOTHER, the kernel takes the rate from the termios2 speed fields instead of the code.
    return BOTHER;
}

SerialLineState StateFromControlFlags(unsigned cflag)
{
    SerialLineState s;
    // CBAUD masks out the speed code, so a BOTHER setting yields baud 0 here.
    s.baudRate = BaudOfSpeedCode(cflag & CBAUD);
    switch (cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    // Any size bits other than CS5 to CS7 count as 8.
    default:
        s.dataBits = 8;
        break;
    }
    // Without PARENB, parity keeps SerialLineState's default. With CMSPAR, PARODD picks mark and
    // its absence picks space.
    if (cflag & PARENB) {
        const bool odd = (cflag & PARODD) != 0;
        if (cflag & CMSPAR)
            s.parity = odd ? SerialParity::Mark : SerialParity::Space;
        else
            s.parity = odd ? SerialParity::Odd : SerialParity::Even;
    }
    s.stopBits = (cflag & CSTOPB) ? SerialStopBits::Two : SerialStopBits::One;
    s.rtsCts = (cflag & CRTSCTS) != 0;
    return s;
}

unsigned ControlFlagsOfState(const SerialLineState& s)
{
    unsigned cflag = 0;
    switch (s.dataBits) {
    case 5:
        cflag |= CS5;
        break;
    case 6:
        cflag |= CS6;
        break;
    case 7:
        cflag |= CS7;
        break;
    // Any data-bit count other than 5, 6 or 7 is sent as CS8.
    default:
        cflag |= CS8;
        break;
    }
    switch (s.parity) {
    case SerialParity::None:
        break;
    case SerialParity::Odd:
        cflag |= PARENB | PARODD;
        break;
    case SerialParity::Even:
        cflag |= PARENB;
        break;
    case SerialParity::Mark:
        cflag |= PARENB | CMSPAR | PARODD;
        break;
    case SerialParity::Space:
        cflag |= PARENB | CMSPAR;
        break;
    }
    // 1.5 stop bits do not exist here; two are the nearer safe choice.
    if (s.stopBits != SerialStopBits::One)
        cflag |= CSTOPB;
    if (s.rtsCts)
        cflag |= CRTSCTS;
    // The speed code, or BOTHER for a rate missing from the table, is ORed into the remaining
    // flags.
    return cflag | SpeedCodeOfBaud(s.baudRate);
}

} // namespace platform
