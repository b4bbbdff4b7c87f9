// Expected texts in UTF-8 (converted to Windows-1252 by the test).
#pragma once

// One expected text pair, compared with AllTextPairs entry by entry in the same order, so a pair
// added to the program needs an entry at the same position here.
struct ExpectedPair {
    // Must equal the Name of the TTextPairInfo at the same index.
    const char* name;
    // German text in UTF-8; the test converts it to Windows-1252 before comparing bytes.
    const char* de;
    // English text, converted and compared the same way.
    const char* en;
    // Size of the buffer the text is meant for. Each converted text must be shorter than it,
    // leaving room for the terminating NUL. For example, "Gerät" is 6 bytes in UTF-8 but 5 bytes
    // in Windows-1252, and the check uses the 5 against slot 20.
    unsigned slot;
};

// Placeholders such as NAME and X stay in the texts, to be filled in when shown. Line breaks are
// compared byte for byte, including the lone CR in TxtNoDevice and TxtTransmitError. Changing a
// text here without the program text, or the other way round, fails the byte comparison.
inline const ExpectedPair kExpectedPairs[] = {
    {"TxtDownloadTime", "Der Download kann bis zu X Minuten dauern!\r\n\r\n",
     "The download may last up to X minutes !\r\n\r\n", 80},
    {"TxtProgramming", "NAME wird programmiert !!\r\n\r\n", "Programming NAME !!\r\n\r\n", 80},
    {"TxtStoring", "Neue Daten werden gespeichert !!\r\nBitte warten ...\r\n",
     "Store new data !!\r\nPlease wait ...\r\n", 80},
    {"TxtConfirmOk", "Bestätigen Sie dies danach mit dem Ok-Button!\r\n", "Confirm with the Ok-button!\r\n", 80},
    {"TxtDownloadDone",
     "--------------------\r\nDownload erfolgreich ausgeführt !\r\n\r\nTrennen Sie das NAME von der Schnittstelle COM "
     "X.\r\n\r\nBeenden Sie das Programm unter Datei/Beenden.",
     "--------------------\r\nDownload successfully completed !\r\n\r\nDisconnect the NAME from the COM X "
     "port.\r\n\r\nExit the program under File/Exit.",
     300},
    {"TxtWrongDeviceFor",
     "Der Download ist für ein NAME !\r\nSie haben ein falsches Gerät angeschlossen oder verwenden ein falsches "
     "Downloadprogramm.",
     "Download is for an NAME !\r\nWrong device connected or wrong download program used.", 200},
    {"TxtDeviceNewer", "Die Software-VersionX in Ihrem Gerät ist aktueller als die, die das Downloadprogramm anbietet.",
     "The software versionX in your device is more up to date then the download program can provide.", 200},
    {"TxtNoDevice",
     "Kein Gerät gefunden !!\r\nIst das Gerät auch richtig angeschlossen und eingeschalten ?\rAutomatische Suche "
     "wiederholen mit Ok",
     "No device found !!\r\nIs the meter correctly connected an switched on?\rRepeat automatic search with Ok", 180},
    {"TxtNameNotFound", "Kein NAME gefunden !!\r\nProgramm wird abgebrochen !!",
     "No NAME found !!\r\nProgram is aborted !!", 80},
    {"TxtTransmitError",
     "Übertragungsfehler !!\r\nIst das Gerät auch richtig angeschlossen und eingeschalten ?\rAutomatische Suche "
     "wiederholen mit Ok",
     "Transmit error !!\r\nIs the meter correctly connected an switched on?\rRepeat automatic search with Ok", 180},
    {"TxtWrongDevice", "Falsches Gerät angeschlossen !!", "Wrong device connected !!", 40},
    {"TxtNoValidVersion", "keine gültige Software-Version !!", "No valid software version !!", 40},
    {"TxtAlreadyCurrent",
     "Die aktuelle Software-VersionX ist schon im Gerät.\r\nWollen Sie trotzdem den Download fortsetzen ?",
     "The latest software versionX is already in device.\r\nDo you want to continue the download nevertheless?", 140},
    {"TxtSensorRs232",
     "Die Software für die Sensoridentifizierung kann über die RS232 Schnittstelle nicht aktuallisiert werden! (nur "
     "über USB)\r\nWollen Sie trotzdem den Download für die Gerätesoftware fortsetzen ?",
     "The software for sensor identification cannot be actualized via RS232 Interface! (Only via USB)\r\nDo you want "
     "to continue the download for the instruments software nevertheless?",
     200},
    {"TxtCaptionError", "Fehler", "Error", 12},
    {"TxtCaptionInfo", "Info", "Info", 12},
    {"TxtBootloaderError", "Fehler im Bootloader !!  Programmierung wurde abgebrochen.",
     "Error in bootloader !!  Programming abort.", 80},
    {"TxtBootloaderMissing", "Bootloader im Zielgerät nicht verfügbar!!  Programmierung wurde abgebrochen.",
     "bootloader in target not available!!  Programming abort.", 80},
    {"TxtUpdateTitle", "Update [beendet]", "Update [ready]", 20},
    {"TxtTermFileError", "L3_TermL.A37 konnte nicht geöffnet werden", "Unable to open L3_TermL.A37", 50},
    {"TxtTermProgramming", "\r\nNAME wird programmiert !!\r\n\r\n", "\r\nProgramming NAME !!\r\n\r\n", 80},
    {"TxtTermPreparing", "--------------------\r\nProgramm wird vorbereitet !!",
     "--------------------\r\nPreparing program !!", 70},
    {"TxtTermDone",
     "--------------------\r\nProgramm erfolgreich überspielt !\r\n\r\nTrennen Sie das NAME vom Steckernetzteil und "
     "der Schnittstelle COM X.\r\n\r\nStecken Sie danach das Netzteil wieder an und starten Sie das NAME\r\nBeenden "
     "Sie das Programm unter Datei/Beenden.",
     "--------------------\r\nProgram successfully programmed !\r\n\r\nDisconnect the NAME from power supply unit and "
     "COM X.\r\n\r\nConnect the NAME with the power supply unit and start the NAME\r\nClose the program with "
     "File/Exit.",
     300},
    {"TxtTermAbort",
     "Programmierung abgebrochen !\r\nTrennen Sie das NAME vom Steckernetzteil und der Schnittstelle COM X.\r\nBeenden "
     "Sie das Programm unter Datei/Beenden und starten Sie das Programm erneut für eine Neuprogrammierung.",
     "Programming abort !\r\nDisconnect the NAME from power supply unit and COM X.\r\nClose the program with "
     "File/Exit and start the program for a new download",
     300},
    {"TxtTermTransmitError", "Fehler in der Datenübertragung !!\r\n", "Transmit error !!\r\n", 50},
    {"TxtDefaultName", "Gerät", "device", 20},
};
