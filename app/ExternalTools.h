// The external programming tools: the HEX loader (the maker's updater library
// on a worker thread, or the loader program when the library is absent) and
// the PIC32 loader program. Both work on the serial port themselves, so the
// instrument's port is released for their run and reopened afterwards.
#pragma once

#include "app/HexLoad.h"

#include <memory>
#include <string>
#include <vector>

class TDelay;

// What a tool run needs from the window.
class TToolHost
{
  public:
    virtual ~TToolHost() = default;
    virtual void ToolHideWaitPanel() = 0;
    // Progress(kind, value) and ProgressText(text, percent) of the window.
    virtual void ToolProgress(int kind, int value) = 0;
    virtual void ToolProgressText(const std::string& text, int percent) = 0;
    // Start: TitleTicks := 0, TitleTicksExpected := expected, timer on. Stop: timer off.
    virtual void ToolTitleTimer(bool on, int ticksExpected) = 0;
    // SaveLastV24Parameter, then Close.
    virtual void ToolReleasePort() = 0;
    // Open again (errors shown); then 9600 baud 8N2 with zero bytes discarded
    // when fast9600, else the saved settings (LoadLastV24Parameter).
    virtual void ToolReopenPort(bool fast9600) = 0;
    virtual void ToolLog(const std::string& line) = 0; // Windows-1252
};

// The instrument-side facts of one tool run.
struct TToolJob {
    std::string progFile2; // DeviceInfo.ProgFile2: 4 characters or fewer means no program
    int comNumber = 1;     // 1 for COM1
    bool lowBaud = false;  // DeviceInfo.LowBaud
    int startMode = 0;
    int language = 0; // 0 German, 1 English (log lines only)
};

class TExternalTools
{
  public:
    static constexpr const char* kHexLoaderProgram = "HEXLoad_8N1.exe";
    static constexpr const char* kPic32Program = "PIC32_Serial_Bootloader.exe";
    static constexpr const char* kUpdaterLibrary = "VXOR52Updater.dll";
    static constexpr int kMaxRuns = 3;
    static constexpr int kExitNotStarted = -1;
    static constexpr int kExitNoTool = -2;
    static constexpr size_t kMaxLibraryFileName = 79; // the library's name field holds 80 with the terminator

    TExternalTools(TToolHost& host, TDelay& delay);
    ~TExternalTools();

    // The tool of the file type (0, 1: HEX loader; 2, 3: PIC32 loader). A
    // file type without a tool logs a line and returns kExitNoTool.
    int RunTool(int fileType, const std::string& file, const TToolJob& job);
    int RunHexLoader(const std::string& file, const TToolJob& job);
    int RunPic32Loader(const std::string& file, const TToolJob& job);
    // The file (quoted when it holds a blank or a quote) and the tail.
    static std::string HexLoaderArgs(const std::string& file, const TToolJob& job);

    // Where the loader programs and the library are looked for: the program
    // directory, ending in '/'.
    std::string ProgramDir;
    // The library's file names tried in order: the name as configured, then
    // its Linux forms (name.so, libname.so).
    std::vector<std::string> LibraryCandidates() const;
    // The loader program's path: the name as given, else without ".exe";
    // empty when neither exists.
    std::string FindProgram(const std::string& name) const;

  private:
    // Up to kMaxRuns runs while the exit code is 1; pollPause after each run.
    int RunProgram(const std::string& name, const std::string& tail, int ticksExpected, long pause,
                   const TToolJob& job);
    // True (and logged) when file exists but is no regular file.
    bool RefuseNonFile(const std::string& file, const TToolJob& job);
    // What every loader program's run begins with; 0 when it may start (the
    // port is then released), else the run's result.
    int PrepareLoaderRun(const std::string& file, const TToolJob& job);
    void LogNotStarted(const std::string& what, const std::string& why, const TToolJob& job);

    TToolHost& host_;
    TDelay& delay_;
    TProgressRelay relay_;
};
