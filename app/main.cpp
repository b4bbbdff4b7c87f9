// Entry point: reads the options and starts the window or the console.
#include "comport/PortTable.h"
#include "console/Console.h"
#include "platform/Files.h"
#ifdef DOWNLOAD_HAVE_QT
#include "gui/RunWindow.h"
#endif

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

const char* kVersion = "Download 0.1.0";

bool DisplayPresent()
{
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Firmware updates for the instrument family over a serial line.\n"
                 "DOWNLOAD_PORTS=/dev/ttyUSB0,/dev/ttyS0 names the devices used as COM1, COM2, ...",
                 "download"};
    app.footer("Exit status: 0 download completed, 1 the program ended itself, 2 bad options,\n"
               "3 nothing more happens without the user (console).");
    bool showVersion = false, console = false, listPorts = false;
    bool yes = false, no = false;
    std::string dir;
    console::Options options;
    app.add_flag("--version", showVersion, "print the program version and end");
    app.add_flag("--console", console, "run on the terminal (also without a display)");
    app.add_flag("--list-ports", listPorts, "list the serial port table and end");
    app.add_option("--dir", dir, "program directory and current directory (configuration, program files)")
        ->check(CLI::ExistingDirectory);
    auto* yesFlag = app.add_flag("--yes", yes, "answer every question with Yes");
    auto* noFlag = app.add_flag("--no", no, "answer every question with No");
    yesFlag->excludes(noFlag);
    app.add_option("--language", options.language, "switch the language first (menu Sprache)")
        ->check(CLI::IsMember({"de", "en"}));
    app.add_flag("--debug", options.debug, "Debug-Mode: protocol lines in the log (Ctrl+F1)");
    app.add_flag("--ignore-version", options.ignoreVersion, "ignore the software versions (Ctrl+Alt+F10)");
    app.add_option("--file", options.file, "program file chosen by hand (Ctrl+Alt+F12, open program file)");
    app.add_flag("--set-clock", options.setClock, "set the instrument's clock (Shift+F12)");
    app.add_option("--program", options.program, "program through the menu Programmieren instead of OK")
        ->check(CLI::IsMember({"zudiz", "ph", "rur", "vire", "lab"}));
    app.add_flag("--readme", options.readme, "open the help document (Hilfe / Read me)");
    app.add_flag("--show-version", options.showVersion, "show the version box (Hilfe / Version)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : console::kExitBadOptions;
    }
    if (showVersion) {
        std::puts(kVersion);
        return 0;
    }
    if (listPorts)
        return PrintPortTable(stdout);
    options.answer = yes ? console::Answer::Yes : (no ? console::Answer::No : console::Answer::Ask);

    std::string programDirectory = platform::ExecutableDirectory(argv[0]);
    if (!dir.empty()) {
        if (!platform::SetCurrentDirectory(dir)) {
            std::fprintf(stderr, "download: cannot change to directory %s\n", dir.c_str());
            return console::kExitBadOptions;
        }
        programDirectory = platform::CurrentDirectory();
    }
    if (!console && DisplayPresent()) {
#ifdef DOWNLOAD_HAVE_QT
        return gui::RunWindow(argc, argv, programDirectory);
#endif
    }
    try {
        return console::RunConsole(programDirectory, options);
    } catch (const std::exception& e) {
        // What reaches the entry point is shown and ends the program.
        std::fprintf(stderr, "download: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "download: unexpected failure\n");
    }
    return console::kExitEnded;
}
