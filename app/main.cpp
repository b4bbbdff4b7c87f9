// Entry point: reads the options and starts the window or the console.
#include "comport/PortTable.h"
#include "console/Console.h"
#include "console/EachPort.h"
#include "platform/Files.h"
#ifdef DOWNLOAD_HAVE_QT
#include "gui/RunWindow.h"
#endif

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const char* kVersion = "Download 0.1.0";

// A variable that is set but empty counts as absent.
bool DisplayPresent()
{
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Shown as the footer of --help.
const char* kExitCodes = "Exit status:\n"
                         "  0  the update completed (programmed and checked)\n"
                         "  1  the program ended itself (missing configuration, no instrument found, no usable port)\n"
                         "  2  bad options (also a --file or --dir that does not exist)\n"
                         "  3  nothing was changed and the program waits for the user (declined, already current,\n"
                         "     refused or wrong device)\n"
                         "  4  the update was tried and failed (loader or tool error, transfer error, device lost)\n";

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{
        "Firmware updates for the instrument family over a serial line.\n"
        "DOWNLOAD_PORTS=/dev/ttyUSB0,/dev/ttyS0 (or --port, repeated) names the devices used as COM1, COM2, ...",
        "download"};
    app.footer(kExitCodes);
    bool showVersion = false, console = false, listPorts = false, eachPort = false;
    bool yes = false, no = false;
    std::string dir, bundle;
    std::vector<std::string> ports;
    console::Options options;
    app.add_flag("--version", showVersion, "print the program version and end");
    app.add_flag("--console", console, "run on the terminal (also without a display)");
    app.add_flag("--list-ports", listPorts, "list the serial port table with each port's state and end");
    // Each --port takes exactly one device. Repeat the option for more.
    app.add_option("--port", ports, "device used as the next COM port (repeatable: COM1, COM2, ...)")
        ->allow_extra_args(false);
    app.add_option("--dir", dir,
                   "bundle folder: program directory and current directory (configuration, program files)")
        ->check(CLI::ExistingDirectory);
    app.add_option("bundle", bundle, "bundle folder, as --dir")->check(CLI::ExistingDirectory);
    auto* yesFlag = app.add_flag("--yes", yes, "answer every question with Yes");
    auto* noFlag = app.add_flag("--no", no, "answer every question with No");
    // Giving both flags is a parse error and ends with the bad-options status.
    yesFlag->excludes(noFlag);
    app.add_option("--language", options.language, "switch the language first (menu Sprache)")
        ->check(CLI::IsMember({"de", "en"}));
    app.add_flag("--debug", options.debug, "Debug-Mode: protocol lines in the log (Ctrl+F1)");
    app.add_flag("--ignore-version", options.ignoreVersion, "ignore the software versions (Ctrl+Alt+F10)");
    app.add_option("--file", options.file, "program file chosen by hand (Ctrl+Alt+F12, open program file)")
        ->check(CLI::ExistingFile);
    app.add_flag("--set-clock", options.setClock, "set the instrument's clock (Shift+F12)");
    app.add_option("--program", options.program, "program through the menu Programmieren instead of OK")
        ->check(CLI::IsMember({"zudiz", "ph", "rur", "vire", "lab"}));
    app.add_flag("--readme", options.readme, "open the help document (Hilfe / Read me)");
    app.add_flag("--show-version", options.showVersion, "show the version box (Hilfe / Version)");
    app.add_flag("--quiet,-q", options.quiet,
                 "console: no log or progress on standard output (boxes and errors "
                 "still go to standard error)");
    app.add_option("--log", options.logFile, "write the whole log with time stamps and the trace lines to FILE");
    app.add_option("--trace", options.traceFile,
                   "write every byte on the line (both directions) as a hex dump to FILE");
    app.add_option("--report", options.reportFile, "write a JSON report of the run to FILE (docs/report-schema.md)");
    app.add_flag("--each-port", eachPort,
                 "service bench: update the instrument on every usable port at once, one "
                 "worker per port; exit 0 only when every one was updated");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error message. --help yields 0 and returns 0, and every
        // other parse error becomes kExitBadOptions.
        int rc = app.exit(e);
        return rc == 0 ? 0 : console::kExitBadOptions;
    }
    if (showVersion) {
        std::puts(kVersion);
        return 0;
    }
    // The folder may be given as --dir or as the positional argument. Giving both is accepted only
    // when they are equal.
    if (!dir.empty() && !bundle.empty() && dir != bundle) {
        std::fprintf(stderr, "download: give the bundle folder once (--dir %s or %s)\n", dir.c_str(), bundle.c_str());
        return console::kExitBadOptions;
    }
    if (dir.empty())
        dir = bundle;
    // --port overrides DOWNLOAD_PORTS by overwriting it. For example, --port /dev/ttyUSB0 --port
    // /dev/ttyS0 gives "/dev/ttyUSB0,/dev/ttyS0". This happens before --list-ports, so the listing
    // shows the same table.
    if (!ports.empty()) {
        std::string joined;
        for (size_t i = 0; i < ports.size(); ++i)
            joined += (i ? "," : "") + ports[i];
        ::setenv("DOWNLOAD_PORTS", joined.c_str(), 1);
    }
    // The table is listed before any change of directory, and the listing's result becomes the
    // exit status.
    if (listPorts)
        return PrintPortTable(stdout);
    // Yes and No exclude each other, so at most one applies. With neither, each question is asked.
    options.answer = yes ? console::Answer::Yes : (no ? console::Answer::No : console::Answer::Ask);
    // Files named on the command line stay valid after the change of directory.
    const std::string startDirectory = platform::CurrentDirectory();
    // Relative paths are joined to the start directory. An empty path means the option was not
    // given and stays empty.
    auto absolute = [&startDirectory](std::string& path) {
        if (!path.empty() && path[0] != '/')
            path = platform::JoinPath(startDirectory, path);
    };
    absolute(options.file);
    absolute(options.logFile);
    absolute(options.traceFile);
    absolute(options.reportFile);
    // The each-port run starts before the directory change below and gets the raw arguments.
    if (eachPort)
        return console::RunEachPort(argc, argv, options);

    // Defaults to the executable's folder. With a bundle folder it becomes that folder, read back
    // as the current directory after the change.
    std::string programDirectory = platform::ExecutableDirectory(argv[0]);
    if (!dir.empty()) {
        if (!platform::SetCurrentDirectory(dir)) {
            std::fprintf(stderr, "download: cannot change to directory %s\n", dir.c_str());
            return console::kExitBadOptions;
        }
        programDirectory = platform::CurrentDirectory();
    }
    // The window is tried only without --console and with a display variable set. In a build
    // without the window, execution falls through to the console silently.
    if (!console && DisplayPresent()) {
#ifdef DOWNLOAD_HAVE_QT
        std::string why;
        if (gui::DisplayUsable(argc, argv, why)) {
            // A requested report is not written by the window. The warning is printed and the
            // window starts anyway.
            if (!options.reportFile.empty())
                std::fprintf(stderr, "download: --report is written by the console: add --console\n");
            return gui::RunWindow(argc, argv, programDirectory, dir.empty(), options.logFile, options.traceFile);
        }
        std::fprintf(stderr, "download: no usable display (%s); running on the console\n", why.c_str());
#endif
    }
    // Also reached when the display exists but cannot be used.
    try {
        return console::RunConsole(programDirectory, options);
    } catch (const std::exception& e) {
        // What reaches the entry point is shown and ends the program.
        std::fprintf(stderr, "download: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "download: unexpected failure\n");
    }
    // Any exception from the console run ends with the "program ended itself" status.
    return console::kExitEnded;
}
