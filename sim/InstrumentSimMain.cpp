// instrument-sim: the simulated instrument on a pseudo-terminal. Prints the
// slave path (the port to give the program, e.g. DOWNLOAD_PORTS=<path>) and
// serves until it is stopped or its time limit passes.
#include "sim/BasicLoaderTerminal.h"
#include "sim/EfmReceiver.h"
#include "sim/EmfBootLoader.h"
#include "sim/FileReceiver.h"
#include "sim/PtyLine.h"
#include "sim/Sensor.h"
#include "sim/SimInstrument.h"
#include "sim/WinCeInstrument.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Set by the signal handler and polled by Run.
std::atomic<bool> g_stop{false};

void OnSignal(int)
{
    g_stop = true;
}

bool Unhex(const std::string& text, std::string& bytes)
{
    // Odd lengths are refused; empty text succeeds with no bytes.
    if (text.size() % 2)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        // strtol stops at the first non-hex character, so any rest makes the pair invalid, e.g.
        // "8G".
        if (*end)
            return false;
        bytes.push_back(static_cast<char>(v));
    }
    return true;
}

// Each key is both an option name and a personality key; given values are applied as "key=value"
// lines.
const char* const kKeys[][2] = {
    {"device", "device number answer (A.2000), e.g. 21157.000 or 21157.000,23001.000"},
    {"pcb", "PCB number answer (A.2003)"},
    {"version", "software version answer (A.2001): 1.23, X.XX, Y.YY or meter,sensor"},
    {"serial", "serial number answer (A.4001)"},
    {"generation", "answer codes with 2, 3 or 4 digits (23, 203, 2013)"},
    {"start", "the start command it waits for (A.1111, A.1000, A.1131)"},
    {"baud", "the baud rate it listens and answers on"},
    {"parity", "its parity: N, E, O, M or S"},
    {"kalmir", "answer to A.2100 (code 2011); none when empty"},
    {"prompt", "the prompt line (default !)"},
    {"delay", "milliseconds before each answer"},
    {"serial-command", "no: A.4001 is unknown to it"},
    {"prompts-only", "yes: answers every line it hears with the prompt and nothing else"},
    {"split", "yes: its answers leave in pieces split at random points, a few ms apart"},
    {"noise", "a burst of random line noise every this many milliseconds (0 = none)"},
    {"seed", "seed of the random pieces and noise"},
    {"loader-ack", "Q or 90: it waits in its Lab loader and answers the sync byte 0x80 with this byte"},
};

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"The simulated instrument on a pseudo-terminal. Prints the slave path first.\n"
                 "A personality file holds key=value lines with the keys of the options below\n"
                 "(cue=COMMAND => LINE | LINE sends those lines instead of the answer).\n"
                 "Lines end with CR LF only; commands that await no answer (A.1121, A.1600#...)\n"
                 "get none. A host at another parity than --parity gets the bytes as a UART\n"
                 "decodes them; at another rate, garbage.",
                 "instrument-sim"};
    std::string personalityFile, transcriptFile, link;
    std::vector<std::string> cues, cuesOnce;
    uint32_t limitMs = 0;
    std::vector<std::string> probes;
    std::vector<std::pair<std::string, std::string>> settings;
    // One value per key, in the same order as kKeys.
    std::string values[std::size(kKeys)];
    app.add_option("--personality", personalityFile, "file of key=value lines")->check(CLI::ExistingFile);
    for (size_t i = 0; i < std::size(kKeys); ++i)
        app.add_option(std::string("--") + kKeys[i][0], values[i], kKeys[i][1]);
    app.add_option("--cue", cues, "COMMAND => LINE | LINE: answer a command with these lines");
    app.add_option("--cue-once", cuesOnce, "as --cue, the first time only");
    app.add_option("--probe", probes,
                   "HEX=HEX: be a bootloader that answers these bytes with those (at --baud, --parity), "
                   "e.g. 80=90 or 680000680000000016=<frame>");
    app.add_option("--transcript", transcriptFile, "write every line received and sent to this file");
    app.add_option("--link", link, "also make a symbolic link with this name to the slave path");
    app.add_option("--time-limit", limitMs, "end after this many milliseconds (0 = until stopped)");
    bool bsl = false;
    app.add_flag("--bsl", bsl,
                 "its processor has an MSP430 ROM loader, opened by A.5577; after a job it takes the "
                 "version text found at 0xF000 of the new program");
    bool emf = false;
    // Built before parsing, so the options bind straight to its config and faults.
    sim::EmfBootLoader emfLoader;
    app.add_flag("--emf", emf,
                 "it has a boot loader for raw images (start commands A.1250#d, A.1255#d, A.1256#d; "
                 "128-byte CRC packets); after a job it takes the version text behind --emf-marker");
    app.add_option("--emf-version", emfLoader.config().version, "the raw-image loader's version (default 1.06)");
    app.add_option("--emf-marker", emfLoader.config().versionMarker,
                   "the new firmware's version text follows this marker in the image (one byte between)");
    app.add_option("--emf-nak", emfLoader.faults.nakPacket, "fault: refuse packet K (1 = the first)");
    app.add_option("--emf-nak-times", emfLoader.faults.nakTimes, "how often --emf-nak refuses it (-1: always)");
    app.add_option("--emf-corrupt", emfLoader.faults.corruptPacket, "fault: a byte of packet K arrives changed");
    app.add_option("--emf-silent", emfLoader.faults.silentAtPacket, "fault: no answer from packet K on");
    app.add_flag("--emf-wrong-checksum", emfLoader.faults.wrongChecksum,
                 "fault: the loader reports a checksum that is not the image's");
    bool efm = false;
    sim::EfmReceiver::Config efmConfig;
    std::string efmImage;
    app.add_flag("--efm", efm,
                 "its firmware takes BIN images as hex lines: A.5004 opens the transfer, A.9000 starts its "
                 "loader (answer 264), which checks every line and the end line; after the job it listens at "
                 "9600 baud");
    app.add_option("--efm-image", efmImage, "write each image the hex-line loader took to this file");
    app.add_option("--efm-version-marker", efmConfig.versionMarker,
                   "after a job, take the text behind this marker (and one byte) in the image as the version");
    app.add_option("--efm-loader-name", efmConfig.loaderName, "text of answer 264");
    app.add_option("--efm-repeat-line", efmConfig.repeatLine, "answer data line K with 263 text 2 (fault)");
    app.add_option("--efm-repeat-times", efmConfig.repeatTimes,
                   "how often --efm-repeat-line asks again before it takes the line (-1: always)");
    app.add_option("--efm-silent-line", efmConfig.silentLine, "fall silent from data line K on (fault)");
    app.add_option("--efm-silent-from", efmConfig.silentFrom,
                   "fall silent from the first command starting with this text (fault), e.g. A.1262");
    app.add_flag("--efm-refuse-checksum", efmConfig.refuseChecksum,
                 "answer the end line with 263 text 3 even when it matches (fault)");
    bool wince = false;
    sim::WinCeStore winceStore;
    app.add_flag("--wince", wince,
                 "it runs a WinCE system that takes files: A.1300#<rate> changes its rate, then "
                 "A.1201#/A.1205# announcements, D. blocks, A.1202, A.1203");
    app.add_option("--wince-dir", winceStore.saveDir, "with --wince: write every file received below this directory");
    app.add_option("--wince-repeat-block", winceStore.repeatBlock,
                   "with --wince: ask for data block K (counted from 1) again with I.261#2");
    app.add_option("--wince-repeat-times", winceStore.repeatTimes, "with --wince-repeat-block: how often (default 1)");
    app.add_option("--wince-silent-block", winceStore.silentBlock, "with --wince: do not answer data block K (once)");
    std::string basicSegment;
    bool basicSilent = false;
    int basicDefect = 0;
    app.add_option("--basic-loader", basicSegment,
                   "its second processor has the terminal Basic-Loader: A.2005 is answered with "
                   "I.208#SEGMENT (0 high, 1 low) and a prompt, A.1220 opens the loader at 19200 baud")
        ->check(CLI::IsMember({"0", "1"}));
    app.add_flag("--basic-silent", basicSilent, "the Basic-Loader never says a word");
    app.add_option("--basic-defect", basicDefect, "the Basic-Loader reports record N (1-based) as defective")
        ->check(CLI::PositiveNumber);
    // Returns from main on a parse error or on --help.
    CLI11_PARSE(app, argc, argv);

    sim::Personality p;
    std::string error;
    // The file is loaded first, and options given on the command line then override it.
    if (!personalityFile.empty() && !sim::LoadPersonality(personalityFile, p, error)) {
        std::fprintf(stderr, "instrument-sim: %s\n", error.c_str());
        return 2;
    }
    auto apply = [&](const std::string& line) {
        if (!sim::ParsePersonalityLine(line, p, error)) {
            std::fprintf(stderr, "instrument-sim: %s\n", error.c_str());
            return false;
        }
        return true;
    };
    // Only options actually given count, so an unset option does not blank a value from the file.
    for (size_t i = 0; i < std::size(kKeys); ++i)
        if (app.count(std::string("--") + kKeys[i][0]) && !apply(std::string(kKeys[i][0]) + "=" + values[i]))
            return 2;
    for (const std::string& c : cues)
        if (!apply("cue=" + c))
            return 2;
    for (const std::string& c : cuesOnce)
        if (!apply("cue-once=" + c))
            return 2;

    std::FILE* transcript = nullptr;
    if (!transcriptFile.empty()) {
        transcript = std::fopen(transcriptFile.c_str(), "w");
        if (!transcript) {
            std::fprintf(stderr, "instrument-sim: cannot write transcript %s\n", transcriptFile.c_str());
            return 2;
        }
    }

    sim::PtyLine line;
    if (!line.Open(error)) {
        std::fprintf(stderr, "instrument-sim: %s\n", error.c_str());
        return 1;
    }
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(line.SlavePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "instrument-sim: cannot make link %s\n", link.c_str());
            return 1;
        }
    }
    std::map<std::string, std::string> replies;
    for (const std::string& probe : probes) {
        const size_t eq = probe.find('=');
        std::string in, out;
        // A probe needs '=', even-length hex on both sides and a non-empty input; the output may
        // be empty. A repeated input keeps its last output.
        if (eq == std::string::npos || !Unhex(probe.substr(0, eq), in) || !Unhex(probe.substr(eq + 1), out) ||
            in.empty()) {
            std::fprintf(stderr, "instrument-sim: --probe wants HEX=HEX, not \"%s\"\n", probe.c_str());
            return 2;
        }
        replies[in] = out;
    }
    sim::EfmReceiver efmReceiver(efmConfig); // outlives the instrument that hands it the line
    sim::SimInstrument instrument(p);
    // The responder uses the personality's rate, parity and stop bits with 8 data bits.
    sim::ProbeResponder responder({p.baud, p.parity, 8, p.stopBits}, replies);
    // Files of a file-list transfer are taken in; the loader is optional.
    sim::FileListInstrument front(instrument);
    // Built in any case, but added to the instrument only with --bsl.
    sim::BslRom chip(sim::BslRom::Config{});
    sim::LoaderTarget loader{"A.5577", &chip};
    loader.versionAddress = 0xF000;
    if (bsl)
        sim::AddLoaderTarget(instrument, loader);
    if (emf)
        emfLoader.Install(instrument);
    if (efm) {
        sim::AddEfmReceiver(instrument, efmReceiver);
        if (!efmImage.empty())
            efmReceiver.OnImage = [efmImage](const std::vector<uint8_t>& image) {
                std::FILE* f = std::fopen(efmImage.c_str(), "wb");
                if (!f) {
                    std::fprintf(stderr, "instrument-sim: cannot write %s\n", efmImage.c_str());
                    return;
                }
                std::fwrite(image.data(), 1, image.size(), f);
                std::fclose(f);
            };
    }
    if (wince)
        sim::AddWinCe(instrument, winceStore);
    // Shared so the summary can be printed after Run returns.
    auto basicState = std::make_shared<sim::BasicLoaderState>();
    sim::BasicLoaderConfig basic;
    if (!basicSegment.empty()) {
        // Only the first character is used; IsMember allows only "0" or "1".
        basic.segment = basicSegment[0];
        basic.silent = basicSilent;
        basic.defectAtRecord = basicDefect;
        sim::AddBasicLoader(instrument, basic, basicState);
    }
    line.SetTranscript(transcript);
    // With probes, the responder takes the line instead of the instrument, its loaders and the
    // file receiver.
    if (replies.empty())
        line.SetDevice(&front);
    else
        line.SetDevice(&responder);
    // Printed and flushed first so that a waiting script can read the path at once.
    std::printf("%s\n", line.SlavePath().c_str());
    std::fflush(stdout);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Blocks until a signal sets g_stop or the time limit passes.
    line.Run(g_stop, limitMs);
    if (!basicSegment.empty())
        std::fprintf(stderr, "instrument-sim: Basic-Loader took %d records (%zu bytes), %zu flash bytes%s%s\n",
                     basicState->records, basicState->bytesReceived, basicState->flash.size(),
                     basicState->programmed ? ", programmed" : "",
                     basicState->defect ? (", defect: " + basicState->defectReason).c_str() : "");
    // The link is removed on a normal exit.
    if (!link.empty())
        ::unlink(link.c_str());
    if (transcript)
        std::fclose(transcript);
    return 0;
}
