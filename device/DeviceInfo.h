// The record of the instrument being updated: its answers, the program files
// and markers of its configured device, the version numbers and the options
// of the MSP430 programmers. Zeroed at every search start; the window fills
// it, the loaders read it (and write the MSP430 options).
#pragma once

#include <cstdint>

struct TDeviceInfo {
    int32_t ProzTyp;             // processor type of the matched device (0x5438: 5xx loader)
    char PcbNumber[20];          // the instrument's PCB-number answer
    char DeviceNumber[20];       // the instrument's device-number answer
    char SwVersion[16];          // the instrument's software-version answer, as text
    char FileSwVersion[16];      // version text read from a program file, slot 1
    char FileSwVersion2[16];     // version text read from a program file, slot 2
    int32_t DeviceVersion;       // version number of SwVersion (1.23 -> 1230)
    int32_t FileVersion;         // version number of FileSwVersion
    int32_t DeviceVersion2;      // the sensor's version (after the first comma of the answer)
    int32_t FileVersion2;        // version number of FileSwVersion2
    int32_t DeviceKalmirVersion; // version of the instrument's lab-software start-up component
    int32_t FileKalmirVersion;   // version read from the list entry KALMIRSTARTUP.EXE
    int32_t FileCount;           // entries in FileList
    char ProgFile2[255];         // main program file (the DATEI placeholder)
    char ProgFile3[255];         // the sensor's program file
    char ProgFile1[255];         // file of the first external-tool run
    char FileList[200][255];     // expanded program-file list
    char SerialNumber[40];       // the instrument's serial-number answer
    char DeviceName[120];        // the NAME placeholder
    char TermSegment;            // answer 208: '0' selects the Basic-Loader's high segment
    char SWKenn1[64];            // version marker of ProgFile1
    char SWKenn2[64];            // version marker of ProgFile2 and the list
    char SWKenn3[64];            // version marker of ProgFile3
    char BootLoadKenn[64];       // text the boot-loader identification must contain
    char BootLoaderId[80];       // boot-loader identification the instrument reported
    bool UpdateConfirmed;        // the user said Yes to updating a current version
    bool ManualStart;            // started from a menu or by the instrument in its loader
    bool NoSensor;               // the user went on without a digital sensor
    bool LowBaud;                // ProgFile2 ended with '@': stay at 9600 baud
    bool LowBaud3;               // ProgFile3 ended with '@'
    int32_t FlashErase1;         // erase parameters of the programmers
    int32_t FlashErase2;
    int32_t FlashErase3;
    char ProgDefFile[256]; // definition file of the Lab and 780x flows
    int32_t BslPassword;   // MSP430 loader password word
    bool BslPasswordValid; // BslPassword holds the instrument's word
    bool BslSyncFirst;     // send the sync byte before the first frame
    bool BslAskPassword;   // ask the instrument for its password word
    bool StartModeTwo;     // the window's StartMode is 2
    int32_t ProgMode;      // entry variant of the MSP430 loaders (0..2)
};
