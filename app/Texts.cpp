/*
 * Holds every message of the window as constants, with German in row or index 0 and English in row
 * or index 1, so callers pick a text with the form's Language value. Fixed-width pairs are two-row
 * char arrays, single texts are plain arrays, and the run-time pairs are pointer arrays with no
 * width limit. AllTextPairs lists the fixed-width pairs by name with their slot size so checks and
 * tools can walk them. Placeholders such as NAME and COM X stay in the text and are expanded later
 * by TUpdateForm::ReplacePlaceholders. The builder functions choose English only for language == 1
 * and German for any other value.
 */
#include "app/Texts.h"

// Generated once from the texts' UTF-8 form; kept as escapes so the bytes
// stay Windows-1252 whatever the editor does.

const char TxtDownloadTime[2][80] = {"Der Download kann bis zu X Minuten dauern!\r\n\r\n",
                                     "The download may last up to X minutes !\r\n\r\n"};
// In C++ a literal longer than its slot, counting the terminator, does not compile. A text that
// grows may therefore need a wider second dimension, both here and in the matching extern in
// Texts.h, and the two must agree.
const char TxtProgramming[2][80] = {"NAME wird programmiert !!\r\n\r\n", "Programming NAME !!\r\n\r\n"};
const char TxtStoring[2][80] = {"Neue Daten werden gespeichert !!\r\nBitte warten ...\r\n",
                                "Store new data !!\r\nPlease wait ...\r\n"};
const char TxtConfirmOk[2][80] = {"Best\xE4tigen Sie dies danach mit dem Ok-Button!\r\n",
                                  "Confirm with the Ok-button!\r\n"};
// Adjacent literals are joined by the compiler, so splitting a text across lines adds nothing to
// it. The whole joined German or English text must still fit in the 300-byte slot.
const char TxtDownloadDone[2][300] = {
    "--------------------\r\nDownload erfolgreich ausgef\xFChrt !\r\n\r\nTrennen Sie das NAME von der Schnittstelle "
    "COM X.\r\n\r\nBeenden Sie das Programm unter Datei/Beenden.",
    "--------------------\r\nDownload successfully completed !\r\n\r\nDisconnect the NAME from the COM X "
    "port.\r\n\r\nExit the program under File/Exit."};
const char TxtWrongDeviceFor[2][200] = {
    "Der Download ist f\xFCr ein NAME !\r\nSie haben ein falsches Ger\xE4t angeschlossen oder verwenden ein falsches "
    "Downloadprogramm.",
    "Download is for an NAME !\r\nWrong device connected or wrong download program used."};
const char TxtDeviceNewer[2][200] = {
    "Die Software-VersionX in Ihrem Ger\xE4t ist aktueller als die, die das Downloadprogramm anbietet.",
    "The software versionX in your device is more up to date then the download program can provide."};
const char TxtNoDevice[2][180] = {
    "Kein Ger\xE4t gefunden !!\r\nIst das Ger\xE4t auch richtig angeschlossen und eingeschalten ?\rAutomatische Suche "
    "wiederholen mit Ok",
    "No device found !!\r\nIs the meter correctly connected an switched on?\rRepeat automatic search with Ok"};
const char TxtNameNotFound[2][80] = {"Kein NAME gefunden !!\r\nProgramm wird abgebrochen !!",
                                     "No NAME found !!\r\nProgram is aborted !!"};
// The literal is cut right after a hex escape because hex escapes are greedy: the next letter, b,
// is a hex digit and would otherwise be read into the escape. The same cut recurs wherever an
// escape is followed by a, b, c, d, e or f.
const char TxtTransmitError[2][180] = {
    "\xDC"
    "bertragungsfehler !!\r\nIst das Ger\xE4t auch richtig angeschlossen und eingeschalten ?\rAutomatische Suche "
    "wiederholen mit Ok",
    "Transmit error !!\r\nIs the meter correctly connected an switched on?\rRepeat automatic search with Ok"};
const char TxtWrongDevice[2][40] = {"Falsches Ger\xE4t angeschlossen !!", "Wrong device connected !!"};
const char TxtNoValidVersion[2][40] = {"keine g\xFCltige Software-Version !!", "No valid software version !!"};
const char TxtAlreadyCurrent[2][140] = {
    "Die aktuelle Software-VersionX ist schon im Ger\xE4t.\r\nWollen Sie trotzdem den Download fortsetzen ?",
    "The latest software versionX is already in device.\r\nDo you want to continue the download nevertheless?"};
const char TxtSensorRs232[2][200] = {
    "Die Software f\xFCr die Sensoridentifizierung kann \xFC"
    "ber die RS232 Schnittstelle nicht aktuallisiert werden! (nur \xFC"
    "ber USB)\r\nWollen Sie trotzdem den Download f\xFCr die Ger\xE4tesoftware fortsetzen ?",
    "The software for sensor identification cannot be actualized via RS232 Interface! (Only via USB)\r\nDo you want to "
    "continue the download for the instruments software nevertheless?"};
// The caption slots are only 12 bytes wide, so a caption of more than 11 characters will not
// compile.
const char TxtCaptionError[2][12] = {"Fehler", "Error"};
const char TxtCaptionInfo[2][12] = {"Info", "Info"};
const char TxtBootloaderError[2][80] = {"Fehler im Bootloader !!  Programmierung wurde abgebrochen.",
                                        "Error in bootloader !!  Programming abort."};
const char TxtBootloaderMissing[2][80] = {
    "Bootloader im Zielger\xE4t nicht verf\xFCgbar!!  Programmierung wurde abgebrochen.",
    "bootloader in target not available!!  Programming abort."};
const char TxtUpdateTitle[2][20] = {"Update [beendet]", "Update [ready]"};
const char TxtTermFileError[2][50] = {"L3_TermL.A37 konnte nicht ge\xF6"
                                      "ffnet werden",
                                      "Unable to open L3_TermL.A37"};
const char TxtTermProgramming[2][80] = {"\r\nNAME wird programmiert !!\r\n\r\n", "\r\nProgramming NAME !!\r\n\r\n"};
const char TxtTermPreparing[2][70] = {"--------------------\r\nProgramm wird vorbereitet !!",
                                      "--------------------\r\nPreparing program !!"};
const char TxtTermDone[2][300] = {
    "--------------------\r\nProgramm erfolgreich \xFC"
    "berspielt !\r\n\r\nTrennen Sie das NAME vom Steckernetzteil und der Schnittstelle COM X.\r\n\r\nStecken Sie "
    "danach das Netzteil wieder an und starten Sie das NAME\r\nBeenden Sie das Programm unter Datei/Beenden.",
    "--------------------\r\nProgram successfully programmed !\r\n\r\nDisconnect the NAME from power supply unit and "
    "COM X.\r\n\r\nConnect the NAME with the power supply unit and start the NAME\r\nClose the program with "
    "File/Exit."};
const char TxtTermAbort[2][300] = {
    "Programmierung abgebrochen !\r\nTrennen Sie das NAME vom Steckernetzteil und der Schnittstelle COM X.\r\nBeenden "
    "Sie das Programm unter Datei/Beenden und starten Sie das Programm erneut f\xFCr eine Neuprogrammierung.",
    "Programming abort !\r\nDisconnect the NAME from power supply unit and COM X.\r\nClose the program with "
    "File/Exit and start the program for a new download"};
const char TxtTermTransmitError[2][50] = {"Fehler in der Daten\xFC"
                                          "bertragung !!\r\n",
                                          "Transmit error !!\r\n"};
const char TxtDefaultName[2][20] = {"Ger\xE4t", "device"};
// This pair is not listed in AllTextPairs, so anything that walks that table to check widths never
// sees it.
const char TxtTermSilent[2][100] = {"Der Basic-Loader antwortet seit 60 s nicht mehr.\r\n",
                                    "The Basic-Loader has not answered for 60 s.\r\n"};
// These single texts are sized by their own literal, so they have no slot limit and no language
// row. They return the same bytes whatever Language holds, and AllTextPairs does not list them.
const char TxtNoDigitalSensor[] = "kein digitaler Sensor angeschlossen ?\r\n\r\nTrotzdem fortfahren ?";
const char TxtNoTarvik[] = "kein Tarvik erkannt!!\rim Tarvik unter Service->Update-Mode aktivieren.";
const char TxtConfigMissing1[] = "Konfigurationsdatei 1 nicht vorhanden!!Programm wird beendet";
const char TxtConfigMissing2[] = "Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet";
const char TxtCaptionConfig[] = "Error";
const char TxtStartFailed[] = "Programm konnte nicht gestartet werden!";
const char TxtDebugMode[] = "Debug-Mode";
const char TxtIgnoreVersion[] = "Software Vers. ignorieren";
const char TxtAnyFile[] = "beliebige Datei \xF6"
                          "ffnen";
const char TxtTitleIdle[] = "Update";
const char TxtVersionPrefix[] = "     Version ";

// Slot is sizeof row 0, which is also row 1's width, because both rows share the array's second
// dimension. A text therefore fits when its length is at most Slot - 1; for example,
// TxtWrongDevice has Slot 40 and allows 39 characters. The 26 entries follow the order of the
// declarations above, and every entry's Name matches its variable.
const TTextPairInfo AllTextPairs[] = {
    {"TxtDownloadTime", TxtDownloadTime[0], TxtDownloadTime[1], sizeof TxtDownloadTime[0]},
    {"TxtProgramming", TxtProgramming[0], TxtProgramming[1], sizeof TxtProgramming[0]},
    {"TxtStoring", TxtStoring[0], TxtStoring[1], sizeof TxtStoring[0]},
    {"TxtConfirmOk", TxtConfirmOk[0], TxtConfirmOk[1], sizeof TxtConfirmOk[0]},
    {"TxtDownloadDone", TxtDownloadDone[0], TxtDownloadDone[1], sizeof TxtDownloadDone[0]},
    {"TxtWrongDeviceFor", TxtWrongDeviceFor[0], TxtWrongDeviceFor[1], sizeof TxtWrongDeviceFor[0]},
    {"TxtDeviceNewer", TxtDeviceNewer[0], TxtDeviceNewer[1], sizeof TxtDeviceNewer[0]},
    {"TxtNoDevice", TxtNoDevice[0], TxtNoDevice[1], sizeof TxtNoDevice[0]},
    {"TxtNameNotFound", TxtNameNotFound[0], TxtNameNotFound[1], sizeof TxtNameNotFound[0]},
    {"TxtTransmitError", TxtTransmitError[0], TxtTransmitError[1], sizeof TxtTransmitError[0]},
    {"TxtWrongDevice", TxtWrongDevice[0], TxtWrongDevice[1], sizeof TxtWrongDevice[0]},
    {"TxtNoValidVersion", TxtNoValidVersion[0], TxtNoValidVersion[1], sizeof TxtNoValidVersion[0]},
    {"TxtAlreadyCurrent", TxtAlreadyCurrent[0], TxtAlreadyCurrent[1], sizeof TxtAlreadyCurrent[0]},
    {"TxtSensorRs232", TxtSensorRs232[0], TxtSensorRs232[1], sizeof TxtSensorRs232[0]},
    {"TxtCaptionError", TxtCaptionError[0], TxtCaptionError[1], sizeof TxtCaptionError[0]},
    {"TxtCaptionInfo", TxtCaptionInfo[0], TxtCaptionInfo[1], sizeof TxtCaptionInfo[0]},
    {"TxtBootloaderError", TxtBootloaderError[0], TxtBootloaderError[1], sizeof TxtBootloaderError[0]},
    {"TxtBootloaderMissing", TxtBootloaderMissing[0], TxtBootloaderMissing[1], sizeof TxtBootloaderMissing[0]},
    {"TxtUpdateTitle", TxtUpdateTitle[0], TxtUpdateTitle[1], sizeof TxtUpdateTitle[0]},
    {"TxtTermFileError", TxtTermFileError[0], TxtTermFileError[1], sizeof TxtTermFileError[0]},
    {"TxtTermProgramming", TxtTermProgramming[0], TxtTermProgramming[1], sizeof TxtTermProgramming[0]},
    {"TxtTermPreparing", TxtTermPreparing[0], TxtTermPreparing[1], sizeof TxtTermPreparing[0]},
    {"TxtTermDone", TxtTermDone[0], TxtTermDone[1], sizeof TxtTermDone[0]},
    {"TxtTermAbort", TxtTermAbort[0], TxtTermAbort[1], sizeof TxtTermAbort[0]},
    {"TxtTermTransmitError", TxtTermTransmitError[0], TxtTermTransmitError[1], sizeof TxtTermTransmitError[0]},
    {"TxtDefaultName", TxtDefaultName[0], TxtDefaultName[1], sizeof TxtDefaultName[0]},
};
// The count is computed here because only this file sees the array's bound; the header declares it
// without one. The count follows automatically when an entry is added or removed.
const size_t AllTextPairCount = sizeof AllTextPairs / sizeof AllTextPairs[0];

// Builds the text with a space after COM, then the path in brackets. For example, language 1,
// comNumber 3 and path /dev/ttyUSB0 give "COM 3 (/dev/ttyUSB0) disconnected". A language of 0, or
// any value other than 1, ends the text in German.
std::string PortLostText(int language, int comNumber, const std::string& path)
{
    return "COM " + std::to_string(comNumber) + " (" + path + ") " + (language == 1 ? "disconnected" : "getrennt");
}

// The literal is cut after the escape because the following e is a hex digit. This pair is not
// listed in AllTextPairs either.
const char TxtPortLostHint[2][80] = {"Ger\xE4t wieder anschlie\xDF"
                                     "en und mit Ok fortfahren.",
                                     "Reconnect the instrument and continue with Ok."};

// The run-time pairs are arrays of two const pointers to literals, so they have no width limit.
// Indexing them with anything other than 0 or 1 reads past the array.
const char* const TxtNotCompleted[2] = {
    "Der Download wurde nicht abgeschlossen: das Ger\xE4t wurde nicht erkannt und "
    "programmiert.",
    "The download did not complete: the instrument was not identified and programmed."};
const char* const TxtPressureSilent[2] = {
    "Keine Antwort des Ger\xE4ts beim Zur\xFC"
    "ckschreiben der Luftdruck-Kalibrierung: der Kalibrierwert fehlt im Ger\xE4t. Mit Ok erneut versuchen.",
    "No answer from the instrument while writing back the air-pressure calibration: the instrument lacks its "
    "calibration value. Press Ok to try again."};
// The label is meant to come directly before a file name or reason, which is why its trailing
// space is part of the text.
const char* const TxtProgramFileLabel[2] = {"Programmdatei: ", "Program file: "};
const char* const TxtFileListLabel[2] = {"Dateiliste: ", "File list: "};
const char* const TxtLanguageNotSaved[2] = {"Update.ini nicht gefunden; die Sprache wird nicht gespeichert.",
                                            "Update.ini not found; the language is not saved."};
const char* const TxtNotReopened[2] = {"konnte nicht wieder ge\xF6"
                                       "ffnet werden.",
                                       "could not be opened again."};
const char* const TxtNoUsablePort[2] = {
    "Keine benutzbare serielle Schnittstelle gefunden (Kabel, DOWNLOAD_PORTS und "
    "Zugriffsrechte pr\xFC"
    "fen).",
    "No usable serial port found (check the cable, DOWNLOAD_PORTS and the access rights)."};
const char* const TxtNoPortCanBeUsed[2] = {"Keine serielle Schnittstelle ist benutzbar:",
                                           "No serial port can be used:"};
// The leading newline lets this line be appended directly after TxtNoPortCanBeUsed. These texts
// use \n, while the fixed-width pairs use \r\n.
const char* const TxtNoPortsFound[2] = {
    "\nkeine seriellen Schnittstellen gefunden (gesucht: /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS*).",
    "\nno serial ports found (looked at /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS*)."};
// The two leading newlines leave an empty line between the port lines and the advice.
const char* const TxtConnectAdapter[2] = {
    "\n\nAdapter anschlie\xDF"
    "en oder DOWNLOAD_PORTS setzen, dann das Programm neu starten.",
    "\n\nConnect the adapter or set DOWNLOAD_PORTS, then start the program again."};

// Both branches of the conditional are std::string, because a literal plus std::to_string already
// yields a string. For example, language 0 and fileType 7 give a text starting "Unbekannter
// Dateityp 7: ", while language 1 gives "Unknown file type 7: ". A negative fileType is printed
// with its minus sign.
std::string UnknownFileTypeText(int language, int fileType)
{
    return language == 1 ? "Unknown file type " + std::to_string(fileType) +
                               ": the device cannot be programmed (check ProgDevice.ini)"
                         : "Unbekannter Dateityp " + std::to_string(fileType) +
                               ": Ger\xE4t kann nicht programmiert werden (ProgDevice.ini pr\xFC"
                               "fen)";
}

// The index is written exactly as passed, with no offset. For example, language 1 and index 4 give
// "No device 4 in ProgDevice.ini".
std::string NoDeviceText(int language, int index)
{
    return language == 1 ? "No device " + std::to_string(index) + " in ProgDevice.ini"
                         : "Kein Ger\xE4t " + std::to_string(index) + " in ProgDevice.ini";
}

// Unlike PortLostText, this text has no space between COM and the number. The reason is copied
// unchanged inside the brackets, so an empty reason gives "()". For example, language 1, comNumber
// 2 and reason busy give "COM2 could not be opened (busy).".
std::string PortNotOpenedText(int language, int comNumber, const std::string& reason)
{
    return language == 1 ? "COM" + std::to_string(comNumber) + " could not be opened (" + reason + ")."
                         : "COM" + std::to_string(comNumber) +
                               " konnte nicht ge\xF6"
                               "ffnet werden (" +
                               reason + ").";
}
