// The record of the instrument being updated: its answers, the program files
// and markers of its configured device, the version numbers and the options
// of the MSP430 programmers. Zeroed at every search start; the programmers
// get a pointer to it.
#pragma once

#include <cstdint>

struct TDeviceInfo {
    int32_t ProzTyp;
    char PcbNumber[20];
    char DeviceNumber[20];
    char SwVersion[16];
    char FileSwVersion[16];
    char FileSwVersion2[16];
    int32_t DeviceVersion;
    int32_t FileVersion;
    int32_t DeviceVersion2;
    int32_t FileVersion2;
    int32_t DeviceKalmirVersion;
    int32_t FileKalmirVersion;
    int32_t FileCount;
    char ProgFile2[255];
    char ProgFile3[255];
    char ProgFile1[255];
    char FileList[200][255];
    char SerialNumber[40];
    char DeviceName[120];
    char TermSegment;
    char SWKenn1[64];
    char SWKenn2[64];
    char SWKenn3[64];
    char BootLoadKenn[64];
    char BootLoaderId[80];
    bool UpdateConfirmed;
    bool ManualStart;
    bool NoSensor;
    bool LowBaud;
    bool LowBaud3;
    int32_t FlashErase1;
    int32_t FlashErase2;
    int32_t FlashErase3;
    char ProgDefFile[256];
    int32_t BslPassword;
    bool BslPasswordValid;
    bool BslSyncFirst;
    bool BslAskPassword;
    bool StartModeTwo;
    int32_t ProgMode;
};
