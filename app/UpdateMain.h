// TUpdateForm: the program's only window. The form itself is data (ui/);
// the logic of the window lives in several units (app/Update*.cpp), each
// adding its members to its own section below.
#pragma once

#include "app/Config.h"
#include "app/ProtocolParser.h"
#include "comport/Delay.h"
#include "comport/V24Parameter.h"
#include "device/DeviceInfo.h"
#include "events/Events.h"
#include "language/Sprachdlg.h"
#include "platform/MessageLoop.h"
#include "programmers/LoaderTable.h"
#include "programmers/Termprogmain.h"
#include "ui/Components.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TComPort;
class TDispatchParts;

// The loaders see the window through TDispatchParts (Parts()).
class TUpdateForm : public ui::TForm, public platform::MessageTarget
{
  public:
    // programDirectory: the directory of the executable (program files are
    // looked for there). The configuration is read relative to the current
    // directory. Uses platform::CurrentLoop() and CurrentDialogs(); when a
    // configuration file is missing the window asks to close (Terminated).
    explicit TUpdateForm(const std::string& programDirectory);
    ~TUpdateForm() override;

    // ------------------------------------------------------------------
    // Components, in form order (the translation walks them in this order).
    ui::TBevel MainBevel{this, "MainBevel"};
    ui::TGroupBox UpdateGroupBox{this, "UpdateGroupBox"};
    ui::TLabel NameLabel{this, "NameLabel", &UpdateGroupBox};
    ui::TLabel SerLabel{this, "SerLabel", &UpdateGroupBox};
    ui::TLabel PCBLabel{this, "PCBLabel", &UpdateGroupBox};
    ui::TLabel SWLabel{this, "SWLabel", &UpdateGroupBox};
    ui::TStaticText NameStaticText{this, "NameStaticText", &UpdateGroupBox};
    ui::TStaticText SerStaticText{this, "SerStaticText", &UpdateGroupBox};
    ui::TStaticText PCBStaticText{this, "PCBStaticText", &UpdateGroupBox};
    ui::TStaticText SWStaticText{this, "SWStaticText", &UpdateGroupBox};
    ui::TLabel DLLabel{this, "DLLabel"};
    ui::TListBox DLListBox{this, "DLListBox"};
    ui::TMemo UpdateMemo{this, "UpdateMemo"};
    ui::TProgressBar WaitProgressBar{this, "WaitProgressBar"};
    ui::TPanel KeyPanel{this, "KeyPanel"};
    ui::TBitBtn OkBitBtn{this, "OkBitBtn", &KeyPanel};
    ui::TStaticText InfoStaticText{this, "InfoStaticText", &KeyPanel};
    ui::TSpeedButton SpeedButton1{this, "SpeedButton1", &KeyPanel};
    ui::TStatusBar UpdateStatusBar{this, "UpdateStatusBar", {200, 50, 50, 120, 80}};
    ui::TPanel WaitPanel{this, "WaitPanel"};
    ui::TPanel StopPanel{this, "StopPanel"};
    ui::TMainMenu MainMenu1{this, "MainMenu1"};
    ui::TMenuItem Bearbeiten{this, "Bearbeiten", &MainMenu1.Items};
    ui::TMenuItem TG780xProgramming{this, "TG780xProgramming", &Bearbeiten};
    ui::TMenuItem DevMulti780x{this, "DevMulti780x", &TG780xProgramming};
    ui::TMenuItem DevpH780x{this, "DevpH780x", &TG780xProgramming};
    ui::TMenuItem DevRur780x{this, "DevRur780x", &TG780xProgramming};
    ui::TMenuItem DevVire780x{this, "DevVire780x", &TG780xProgramming};
    ui::TMenuItem LabXXX{this, "LabXXX", &TG780xProgramming};
    ui::TMenuItem LoadProgFile{this, "LoadProgFile", &Bearbeiten};
    ui::TMenuItem UpdateEnd{this, "UpdateEnd", &Bearbeiten};
    ui::TMenuItem Sprache{this, "Sprache", &MainMenu1.Items};
    ui::TMenuItem Deutsch{this, "Deutsch", &Sprache};
    ui::TMenuItem Englisch{this, "Englisch", &Sprache};
    ui::TMenuItem Help{this, "Help", &MainMenu1.Items};
    ui::TMenuItem Readme{this, "Readme", &Help};
    ui::TMenuItem SWVersion{this, "SWVersion", &Help};
    ui::TTimer Timer1{this, "Timer1", 1000, 1};
    ui::TTimer Timer2{this, "Timer2", 1000, 2};
    ui::TTimer Timer3{this, "Timer3", 1000, 3};
    ui::TTimer Timer4{this, "Timer4", 1000, 4};
    ui::TTimer Timer5{this, "Timer5", 1000, 5};
    ui::TTimer SecTimer{this, "SecTimer", 500};
    ui::TTimer TitleTimer{this, "TitleTimer", 300};
    TDelay wait{this};
    TComPort* UpdateCom = nullptr; // the window's own port; Ports[0] once open
    TLanguage UpdateSprachDialog{this, "UpdateSprachDialog"};
    ui::TOpenDialog OpenProgFileDialog{this, "OpenProgFileDialog"};

    // ------------------------------------------------------------------
    // Start-up and configuration
    std::string ProgramDirectory; // directory of the executable
    std::string ConfigDirectory;  // where Update.ini lives ("" = current directory)
    int Language = 0;             // 0 German, 1 English
    std::string ProgramVersion;
    int BaudList[kMaxBaudEntries] = {};
    int BaudCount = 0;
    bool SinglePort = false;
    int SinglePortIndex = 0;
    bool NoVersionTest = false;
    TDeviceEntry DeviceTable[kMaxDevices] = {};
    int DeviceCount = 0;
    int StartMode = 0;
    int SavedStartMode = 0;
    bool ClosePortsForHint = false;
    char StartText[2][kStartTextSize] = {};
    char AbortText[2][kStartTextSize] = {};
    int FileType = 0;
    char FoundFiles[kMaxFoundFiles][256] = {};
    int FoundFileCount = 0;
    int PortCount = 0;
    int PortNumbers[kMaxPorts] = {};
    TComPort* Ports[kMaxPorts] = {}; // [0] is UpdateCom
    // The owners behind UpdateCom and Ports[1..]; the pointers above only look.
    std::unique_ptr<TComPort> OwnPort;
    std::unique_ptr<TComPort> FurtherPorts[kMaxPorts];

    int ReadUpdateIni(const std::string& fileName);
    int ReadProgDeviceIni(const std::string& fileName);
    bool ReadDeviceBlock(const std::vector<std::string>& lines, size_t first, size_t count);
    void TakeDeviceStartCommand(const std::string& startCmd);
    void ReadTextBlock(const std::vector<std::string>& lines, size_t first, size_t count);
    std::string ResolveConfigDirectory();
    int WriteUpdateIni(const std::string& fileName);
    // ProgDefFile of the first device with this ProzTyp, or nullptr.
    const char* FindProgDefFile(int32_t prozTyp) const;
    void DiscoverFirmwareFiles();
    void OpenPorts();
    void ReportUnopened(TComPort* port, int comNumber);
    // Notes about cut or refused configuration values; written to the log
    // after the start text.
    std::vector<std::string> ConfigNotes;
    // Ports of the table that cannot be used, each with its reason.
    std::vector<std::string> PortNotes;

    // ------------------------------------------------------------------
    // The window: log, progress, menus, keys
    // Owned here, declared before the units' sections so that their members
    // (which may unregister handlers) are destroyed while it still exists.
    std::unique_ptr<TEvents> EventsOwner;
    TEvents* Events = nullptr;
    int ProcessEventsDepth = 0;
    bool VersionCheck = true;
    bool DebugMode = false;
    bool AnyFile = false;
    std::string ChosenFile;
    int ComIndex = -1;
    int PressureIndex = -1;
    int PressureSlot = 0; // pool timer: the instrument answers each line of the air-pressure exchange
    int ComNumber = 0;    // COM number of the port in use (COM X)
    int TitleTicks = 0;
    float TitleTicksExpected = 1.0f;
    bool Terminated = false;        // the window has closed; the program ends
    bool DownloadCompleted = false; // set by the completion when the download ended well
    bool DownloadFailed = false;    // a programming run ended in a failure only a restart can mend
    int Beeps = 0;                  // system beeps asked for

    TDeviceInfo DeviceInfo = {};

    // Drains the event queue through the handler chain.
    TEventRecord ProcessEvents();
    // Common tick of Timer1..Timer5: their EV_TIMER, then ProcessEvents.
    void TimerIntervall(ui::TComponent* sender);
    // Expands DATEI, NAME, COM X and backslash-r in place; `capacity` is the
    // buffer's size (the text is cut to fit). Returns buffer.
    char* ReplacePlaceholders(char* buffer, size_t capacity);
    std::string ReplacePlaceholders(const std::string& text);
    void TraceLine(const char* text);
    // Sees every trace line, also outside Debug-Mode (the run's log file).
    std::function<void(const char*)> OnTrace;
    void WriteAllPorts(const char* text, int length, bool background);
    void ClearDeviceFields();
    void Progress(int kind, int value);
    std::string ProgressText(const char* prefix, double value);
    void ShowDownloadTime(int kind);
    // The MSP430 programmers' text callback: bootloader error (kind != 0)
    // or bootloader missing (kind 0) in the form's language.
    static const char* ErrorText(TUpdateForm* form, int kind);
    const char* ErrorText(int kind) const;
    // Adds one entry to the log, placeholders expanded.
    void AddLog(const std::string& text);

    void OkBitBtnClick(ui::TComponent* sender);
    void LanguageClick(ui::TComponent* sender);
    void ReadmeClick(ui::TComponent* sender);
    void SWVersionClick(ui::TComponent* sender);
    void LoadProgFileClick(ui::TComponent* sender);
    void Beenden(ui::TComponent* sender);
    void FormKeyUp(int key, unsigned shift);
    void SecTimerTimer();
    void TitleTimerTimer();
    // Closing the window: StopPanel, Basic-Loader stop, ports closed and freed.
    void Close();
    void FormClose();
    // Nothing more happens without the user: OK usable, no timer armed, no
    // event waiting, no external work (platform::ExternalWorkPending).
    bool Idle() const;

    // ------------------------------------------------------------------
    // --- protocol, search and identification ---
    bool HintShown = false;
    bool UpdateWanted = false;
    bool BootloaderSeen = false;
    bool SensorOverRs232 = false;
    // The sequencer's search (Sequencer.cpp).
    int SearchSlot = 0; // timer slot of the 6000 ms answer time-out
    int HandshakeStep = 0;
    int IdentStep = 0;
    int BaudIndex = -1;
    int ProbeStage = 0; // 3 after the first bootloader probe, 4 after the second
    int SearchFailures = 0;
    int SilentTimeouts = 0;    // time-outs in a row without an answer
    bool SearchHalted = false; // prompts no longer advance the update steps 2 to 7
    bool FrameErrorSeen = false;
    bool RepeatAttempt = false; // a framing error: the next time-out repeats the rate once
    // What lets a prompt count. Steps 0 and 1 take the prompt that answers
    // the start command or "A.1000"; the update steps 2 to 7 only run for an
    // instrument identified in this search, while no loader runs and no
    // failure report holds them (until OK retries).
    bool PromptAwaited = false;
    bool Identified = false;
    bool HandshakeHeld = false;
    int LoadersRunning = 0;
    // A loader or tool run reported success since the identification; the
    // download is completed only then or when no update was needed.
    bool Programmed = false;
    bool ChangingRate = false;       // inside TryNextBaud (its waits let messages through)
    V24ParameterTag SearchLine = {}; // the ports' settings before the bootloader attempt
    bool ProbeLineSet = false;       // the ports run at the bootloader attempt's settings
    bool VersionPlaceholder = false;
    char NextCommand[16] = "A.1200\r\n";
    void SearchStart();
    bool TryNextBaud(bool advance);
    void SearchFailed();
    void SearchTimeout();
    // fromProgram: event CMD_MENU_TOOL_RUN (a flow steps the handshake itself).
    void PromptHandshake(bool fromProgram = false);
    bool UpdateStepsOpen() const;
    void RestoreSearchLine();
    void VersionAnswer(const char* text);
    void SerialNumberAnswer(const char* text);
    void TarvikNotInUpdateMode();
    void ShowBootloaderHint();
    void WriteProbe(int row);
    // The protocol (Protocol.cpp).
    TReceiveState Rx;
    void ParseAnswers(int comNumber);
    int PortIndexOf(int comNumber) const;
    // Writes one command to the port ComIndex and traces it.
    void SendToInstrument(const char* text, int length = -1);
    void FramingNotification(int comNumber);
    bool FramingPause = false; // inside the pause after a framing error
    // A port's line went away: logged, the port closed, CMD_PORT_LOST posted.
    void LineLost(int comNumber);
    // Ports lost since the last OK are opened again by their device path.
    void ReopenLostPorts();
    // The sequencer's end of a job whose port went away.
    void EndJobForLostPort(int comNumber, const char* reason);
    char PortLostTexts[kMaxPorts][200] = {};
    std::string LostPortMessage;    // set from a loss to the next OK (ErrorText shows it)
    bool SearchEndedByLoss = false; // the running search was ended by a lost port
    // Identification (Identify.cpp).
    int SensorMode = 0;
    bool SensorPresent = true;
    int KalmirIndex = 0;
    int ExeRunEnd = 0;
    // Matches the answered instrument to the device table, shows it and decides
    // whether it is updated (false: no update, the reason has been shown).
    bool IdentifyDevice();
    bool SplitMeterSensorAnswer();
    int MatchDeviceEntry(size_t answerLength) const;
    void TakeDeviceEntry(const TDeviceEntry& dev);
    bool DeviceAndFilesFit(int d);
    bool TakeSensorAnswer(bool noSensorAnswer, int& d);
    void ShowIdentifiedDevice(const TDeviceEntry& dev);
    void ShowFileVersions();
    bool DecideOnUpdate();
    std::string ReadFileVersion(const char* marker, const char* fileName);
    void AppendFileListItems(const std::string& list);
    // The update sequencer: first handler of the chain.
    TEventRecord UpdateHandler(TEvents* sender, TEventRecord event);
    bool HandleSearchCommand(const TEventRecord& ev);
    void PcbNumberAnswer(const char* text);
    void DeviceNumberAnswer(const char* text);
    void ReadyToProgram();
    void PauseRequested(const char* text);
    void ProgrammedAnswer(bool final);
    // Data notifications of the ports.
    void HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
    void SetInstrumentClock(bool announce);
    void SpeedButton1Click(ui::TComponent* sender);

    // ------------------------------------------------------------------
    // --- dispatch, tools and flows ---
    void TG780xProgrammingClick(ui::TComponent* sender);
    void LabXXXClick(ui::TComponent* sender);
    // Asks a running Basic-Loader programmer to stop (set while it exists).
    std::function<void()> TermProgStop;
    bool FirstToolDone = false;   // a tool run worked: a retry repeats the tool step (CMD_SECOND_TOOL_RUN)
    bool WinCeRun = false;        // the EXE path has run
    unsigned char LabVariant = 0; // acknowledge byte of event CMD_BOOT_ACK (0x90 or 'Q'); 0 at a search start
    // The start events and what follows them (CMD_RUN_FAILED..CMD_START_TYPE3); registered
    // right after UpdateHandler, so it sees them before the sequencer.
    TEventRecord DispatchHandler(TEvents* sender, TEventRecord event);
    TEventRecord ManualProgHandler(TEvents* sender, TEventRecord event);
    TEventRecord RetryHandler(TEvents* sender, TEventRecord event);
    void ReportFailure(int code);
    // Posts the start event of FileType; an unknown type is a failed
    // identification (log line, OK enabled) and gives false.
    bool PostStartCode();
    // HandshakeStep 2: the tool on ProgFile1. False when it was not run
    // (ProgFile1 of 3 characters or fewer, or the search halted).
    bool FirstToolRun();
    void FollowUp(); // event CMD_FOLLOW_UP
    void SensorUpdateByInstrument();
    void StartFileTransfer();
    // The external tool of FileType on file; 0 means success.
    int RunTool(const char* file);
    int RunHexLoader(const char* file);
    int RunPic32Loader(const char* file);
    bool UpdateNeeded() const;
    TComPort* InstrumentPort() const;
    // A program file of the bundle (platform::FindBundleFile in
    // ProgramDirectory, written relative when that is the current
    // directory). Two files that differ only in case: the log names both and
    // the result is empty, so nothing is opened.
    // Whether the matched device's program file can be used; a missing,
    // ambiguous or unreadable one (a folder, a FIFO) is reported by its name.
    bool ProgramFilePresent(const char* file);
    std::string ProgramFilePath(const char* name);
    TDispatchParts& Parts();
    std::shared_ptr<TDispatchParts> DispatchParts; // tools and file-list transfer, made on first use
    void ManualFlow(ui::TComponent* sender, bool lab);
    void CommandPathStart(int downloadTimeKind, const char* fixedCommand);
    bool RunMsp430(bool fiveXX, const char* file, int progMode, bool syncFirst, bool askPassword);
    // What every loader gets from the window for one job.
    TLoaderContext LoaderContext(int mode);
    // Runs one loader on a program file; true when the instrument was programmed.
    bool RunLoader(TLoaderKind kind, const char* file, int mode);
    std::string LastLoaderFailure; // the last loader's reason for failing
    // Event CMD_START_TYPE2: the WinCE copy of the program and the file list.
    void WinCePath();
    // Takes the start-up component's files out of the list (the instrument has them).
    void DropCurrentStartupFiles();
    // The Basic-Loader programmer (event CMD_START_BASIC_LOADER); lives until the window goes.
    std::unique_ptr<TTermProg> TermProg;
    void StartTermProg();

    // ------------------------------------------------------------------
    // --- completion ---
    void FinishDownload(bool restart);
    // Identified, and programmed or not in need of an update.
    bool MayComplete() const;
    TEventRecord AirPressureHandler(TEvents* sender, TEventRecord event);
    void SendPressureLine(const char* line);
    void StopPressureWatch();
    void EndPressureExchange();

  private:
    void BuildForm();
    void StartUp();
    void FindUsablePorts();
    void TranslateWindow();
    void ClosePorts();
    bool closed_ = false;
};
