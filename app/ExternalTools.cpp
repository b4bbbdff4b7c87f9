/*
 * Runs the external programming tools for a program file and keeps the instrument port out of
 * their way. RunTool picks the tool by file type: types 0 and 1 go to the hex loader, 2 and 3 to
 * the PIC32 loader, and others are refused. Both loaders first check the file and have the host
 * release the port. Then the hex loader uses the updater library when it loads and otherwise a
 * separate program; finally the host reopens the port. RunProgram polls a started program while
 * the window keeps working, and repeats the run while it exits with 1.
 */
#include "app/ExternalTools.h"

#include "comport/Delay.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Pauses of a tool run, in milliseconds.
constexpr long kLibrarySettleMs = 1000; // before and between the library job checks
constexpr long kHexPrepareMs = 1500;    // before the first loader program run
constexpr long kPollMs = 200;           // between checks for the program's end
constexpr long kHexAfterRunMs = 1000;
constexpr long kPicPrepareMs = 1000;
constexpr long kPicAfterRunMs = 1500;
constexpr long kHexReopenSettleMs = 500; // without messages
constexpr long kPicReopenSettleMs = 200;

// Bytes a title tick stands for (the title percentage).
constexpr long kHexBytesPerTick = 2000;
constexpr long kPicBytesPerTick = 800;

// A file that cannot be examined counts as size 0, which gives zero expected title ticks.
long FileSize(const std::string& file)
{
    struct stat st {
    };
    if (stat(file.c_str(), &st) != 0)
        return 0;
    return static_cast<long>(st.st_size);
}

bool IsFile(const std::string& path)
{
    struct stat st {
    };
    // Folders, FIFOs and other non-regular entries do not count as files here.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

TExternalTools::TExternalTools(TToolHost& host, TDelay& delay)
    : ProgramDir(platform::ProgramDirectory()), host_(host), delay_(delay),
      relay_([this](int kind, int value) { host_.ToolProgress(kind, value); })
{
}

TExternalTools::~TExternalTools() = default;

std::vector<std::string> TExternalTools::LibraryCandidates() const
{
    // For a library name "upd.dll", the three candidates are ProgramDir plus "upd.dll", "upd.so"
    // and "libupd.so".
    std::string base = kUpdaterLibrary;
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);
    return {ProgramDir + kUpdaterLibrary, ProgramDir + base + ".so", ProgramDir + "lib" + base + ".so"};
}

std::string TExternalTools::FindProgram(const std::string& name) const
{
    const std::string asGiven = ProgramDir + name;
    if (IsFile(asGiven))
        return asGiven;
    // The ".exe" suffix is compared case-sensitively. So "hexload.exe" may fall back to "hexload",
    // but a name ending in ".EXE" gets no fallback.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) {
        const std::string bare = ProgramDir + name.substr(0, name.size() - 4);
        if (IsFile(bare))
            return bare;
    }
    return {};
}

std::string TExternalTools::HexLoaderArgs(const std::string& file, const TToolJob& job)
{
    char tail[64];
    // lowBaud selects 9600 baud, otherwise 38400.
    std::snprintf(tail, sizeof(tail), " -com%u -baudrate%s -auto -exit", static_cast<unsigned>(job.comNumber),
                  job.lowBaud ? "9600" : "38400");
    // Quoted, so a program directory with a blank stays one argument.
    return platform::QuoteArgument(file) + tail;
}

bool TExternalTools::RefuseNonFile(const std::string& file, const TToolJob& job)
{
    // A missing file is the tool's to report; a FIFO or a folder would
    // leave the tool waiting or failing without a word.
    if (!platform::PathExists(file))
        return false;
    std::string why;
    // Opening the path as a regular file proves it is one; the descriptor is closed at once.
    const int fd = platform::OpenRegularFile(file, why);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    host_.ToolLog((job.language == 0 ? "Programmdatei " : "Program file ") + file + ": " + why);
    return true;
}

int TExternalTools::RunTool(int fileType, const std::string& file, const TToolJob& job)
{
    switch (fileType / 2) {
    case 0:
        // Integer division truncates toward zero, so -1 / 2 is 0. This check keeps negative types
        // from reaching the hex loader.
        if (fileType >= 0)
            return RunHexLoader(file, job);
        break;
    case 1:
        return RunPic32Loader(file, job);
    default:
        break;
    }
    host_.ToolLog(job.language == 0 ? "Kein Programmierwerkzeug f\xfcr Dateityp " + std::to_string(fileType)
                                    : "No programming tool for file type " + std::to_string(fileType));
    return kExitNoTool;
}

void TExternalTools::LogNotStarted(const std::string& what, const std::string& why, const TToolJob& job)
{
    host_.ToolLog((job.language == 0 ? "Programm kann nicht gestartet werden: " : "Cannot start program: ") + what +
                  " (" + why + ")");
}

int TExternalTools::RunProgram(const std::string& name, const std::string& tail, int ticksExpected, long pause,
                               const TToolJob& job)
{
    const std::string path = FindProgram(name);
    if (path.empty()) {
        LogNotStarted(ProgramDir + name, job.language == 0 ? "nicht gefunden" : "not found", job);
        return kExitNotStarted;
    }
    const std::string commandLine = platform::QuoteArgument(path) + tail;
    int exitCode = 0;
    int runs = 0;
    do {
        host_.ToolTitleTimer(true, ticksExpected);
        platform::Process process;
        std::string error;
        if (!process.Start(commandLine, error)) {
            host_.ToolTitleTimer(false, 0);
            LogNotStarted(path, error, job);
            // The title timer was started just before, so it is stopped again before the log line.
            return kExitNotStarted; // starting again would fail the same way
        }
        // The window keeps working while the loader runs.
        while (!process.Poll(exitCode))
            delay_.DelayTime(kPollMs, true);
        host_.ToolTitleTimer(false, 0);
        delay_.DelayTime(pause, true);
        ++runs;
    } while (exitCode == 1 && runs < kMaxRuns);
    return exitCode;
}

int TExternalTools::PrepareLoaderRun(const std::string& file, const TToolJob& job)
{
    host_.ToolHideWaitPanel();
    // A ProgFile2 of four characters or fewer returns 1 before the port is released, so nothing
    // needs reopening.
    if (job.progFile2.size() <= 4)
        return 1;
    if (RefuseNonFile(file, job))
        return kExitNotStarted;
    // The port is released only after every refusal check, so a refused run leaves it open.
    host_.ToolReleasePort();
    return 0;
}

int TExternalTools::RunHexLoader(const std::string& file, const TToolJob& job)
{
    if (const int refused = PrepareLoaderRun(file, job))
        return refused;
    // Example: a 100000-byte file gives 100000 / 2000 = 50 expected ticks.
    const int ticksExpected = static_cast<int>(FileSize(file) / kHexBytesPerTick);
    int exitCode = 0;

    auto loader = std::make_unique<THexLoad>(true, &delay_, LibraryCandidates(), &relay_);
    const bool german = job.language == 0;
    // When the library did not load, the error is logged only if one of the candidate files
    // exists. With no candidate present, the program fallback is used without a message.
    if (!loader->LibraryLoaded()) {
        // A library file that is there but does not load would otherwise
        // silently hand the job to the loader program.
        for (const std::string& path : LibraryCandidates())
            if (IsFile(path)) {
                host_.ToolLog((german ? "Updater-Bibliothek nicht ladbar: " : "Updater library not loadable: ") +
                              loader->LoadError());
                break;
            }
    } else if (!loader->MissingEntries().empty()) {
        std::string names;
        for (const std::string& n : loader->MissingEntries())
            names += (names.empty() ? "" : ", ") + n;
        host_.ToolLog((german ? "Updater-Bibliothek ohne " : "Updater library lacks ") + names);
    }
    // A name over kMaxLibraryFileName is refused with kExitNotStarted rather than passed on to the
    // library.
    if (loader->LibraryLoaded() && file.size() > kMaxLibraryFileName) {
        // Cut, the name would name another file: refuse instead.
        host_.ToolLog((german ? "Dateiname zu lang f\xfcr die Updater-Bibliothek (h\xf6"
                                "chstens 79 Zeichen): "
                              : "File name too long for the updater library (79 characters at most): ") +
                      file);
        loader.reset();
        exitCode = kExitNotStarted;
    } else if (loader->LibraryLoaded()) {
        host_.ToolProgress(1, 0);
        host_.ToolProgress(2, 105);
        delay_.DelayTime(kLibrarySettleMs, true);
        loader->StartLoad(file, job.comNumber);
        // The library works in the background; IsBusy is checked once a second until it finishes.
        // exitCode stays 0 on this path.
        do
            delay_.DelayTime(kLibrarySettleMs, true);
        while (loader->IsBusy());
        loader.reset();
        // Progress the worker posted last is still queued: show it now.
        platform::CurrentLoop().ProcessMessages();
        host_.ToolTitleTimer(false, 0);
    } else {
        loader.reset();
        const std::string tail = " " + HexLoaderArgs(file, job);
        delay_.DelayTime(kHexPrepareMs, true);
        exitCode = RunProgram(kHexLoaderProgram, tail, ticksExpected, kHexAfterRunMs, job);
    }

    // The port is always reopened on this path. 9600 baud is forced only with StartMode 2 and exit
    // code 0.
    host_.ToolReopenPort(job.startMode == 2 && exitCode == 0);
    delay_.DelayTime(kHexReopenSettleMs, false);
    host_.ToolProgressText("", -1);
    return exitCode;
}

int TExternalTools::RunPic32Loader(const std::string& file, const TToolJob& job)
{
    if (const int refused = PrepareLoaderRun(file, job))
        return refused;
    delay_.DelayTime(kPicPrepareMs, true);
    // The loader takes its port as one character: COM1 is '1'. Beyond COM9
    // it would get a character that names no port, so refuse instead.
    if (job.comNumber < 1 || job.comNumber > 9) {
        host_.ToolLog(job.language == 0
                          ? "PIC32-Lader: COM" + std::to_string(job.comNumber) + " nicht m\xf6glich (nur COM1 bis COM9)"
                          : "PIC32 loader: COM" + std::to_string(job.comNumber) + " not possible (COM1 to COM9 only)");
        host_.ToolReopenPort(false);
        host_.ToolProgressText("", -1);
        return kExitNotStarted;
    }
    char tail[32];
    // Example: COM3 gives '1' + 2 = '3', so the tail is " -c3 -b7 -a".
    std::snprintf(tail, sizeof(tail), " -c%c -b7 -a", static_cast<char>('1' + job.comNumber - 1));
    const int ticksExpected = static_cast<int>(FileSize(file) / kPicBytesPerTick);
    const int exitCode =
        RunProgram(kPic32Program, " -f" + platform::QuoteArgument(file) + tail, ticksExpected, kPicAfterRunMs, job);
    // After the PIC32 loader, the port is always reopened with its saved parameters.
    host_.ToolReopenPort(false);
    delay_.DelayTime(kPicReopenSettleMs, true);
    host_.ToolProgressText("", -1);
    return exitCode;
}
