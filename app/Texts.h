// The two-language texts of the window: row 0 German, row 1 English, each in
// a fixed-width slot (terminator included). Windows-1252 bytes.
#pragma once

#include <cstddef>
#include <string>

struct TTextPairInfo {
    const char* Name;
    const char* German;
    const char* English;
    size_t Slot;
};

extern const char TxtDownloadTime[2][80];
extern const char TxtProgramming[2][80];
extern const char TxtStoring[2][80];
extern const char TxtConfirmOk[2][80];
extern const char TxtDownloadDone[2][300];
extern const char TxtWrongDeviceFor[2][200];
extern const char TxtDeviceNewer[2][200];
extern const char TxtNoDevice[2][180];
extern const char TxtNameNotFound[2][80];
extern const char TxtTransmitError[2][180];
extern const char TxtWrongDevice[2][40];
extern const char TxtNoValidVersion[2][40];
extern const char TxtAlreadyCurrent[2][140];
extern const char TxtSensorRs232[2][200];
extern const char TxtCaptionError[2][12];
extern const char TxtCaptionInfo[2][12];
extern const char TxtBootloaderError[2][80];
extern const char TxtBootloaderMissing[2][80];
extern const char TxtUpdateTitle[2][20];
extern const char TxtTermFileError[2][50];
extern const char TxtTermProgramming[2][80];
extern const char TxtTermPreparing[2][70];
extern const char TxtTermDone[2][300];
extern const char TxtTermAbort[2][300];
extern const char TxtTermTransmitError[2][50];
extern const char TxtDefaultName[2][20];
// The Basic-Loader went silent (not one of the configured pairs).
extern const char TxtTermSilent[2][100];

// German only; shown in both languages
extern const char TxtNoDigitalSensor[];
// German only; shown in both languages
extern const char TxtNoTarvik[];
extern const char TxtConfigMissing1[];
extern const char TxtConfigMissing2[];
// caption of the two boxes above
extern const char TxtCaptionConfig[];
// the help reader could not be started (both languages)
extern const char TxtStartFailed[];
extern const char TxtDebugMode[];
extern const char TxtIgnoreVersion[];
extern const char TxtAnyFile[];
extern const char TxtTitleIdle[];
extern const char TxtVersionPrefix[];

// Every pair with its slot width (for checks and tools).
extern const TTextPairInfo AllTextPairs[];
extern const size_t AllTextPairCount;

// A port whose line went away (adapter unplugged): "COM n (path) getrennt" /
// "COM n (path) disconnected".
std::string PortLostText(int language, int comNumber, const std::string& path);
// What to do then.
extern const char TxtPortLostHint[2][80];

// Lines put together at run time; [1] English, [0] German, no fixed slot.
// The download ended before the instrument was identified and programmed.
extern const char* const TxtNotCompleted[2];
// The instrument stopped answering during the air-pressure exchange.
extern const char* const TxtPressureSilent[2];
// Ahead of the reason a program file or a file list is ambiguous.
extern const char* const TxtProgramFileLabel[2];
extern const char* const TxtFileListLabel[2];
// The language choice could not be written back.
extern const char* const TxtLanguageNotSaved[2];
// After "COM n (path) ": a lost port that did not come back.
extern const char* const TxtNotReopened[2];
extern const char* const TxtNoUsablePort[2];
// The box when OK finds no port to search on: the heading, the line when no
// port was found at all, and what to do.
extern const char* const TxtNoPortCanBeUsed[2];
extern const char* const TxtNoPortsFound[2];
extern const char* const TxtConnectAdapter[2];
// language == 1 English, else German (as PortLostText).
std::string UnknownFileTypeText(int language, int fileType);
std::string NoDeviceText(int language, int index);
std::string PortNotOpenedText(int language, int comNumber, const std::string& reason);
