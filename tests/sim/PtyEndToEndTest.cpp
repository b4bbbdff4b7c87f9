// download --console against instrument-sim on a pseudo-terminal, through
// the real serial stack: the exchange on the line, byte for byte, at the
// right rate.
#include "tests/support/Spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using testsupport::ReadAll;
using testsupport::Spawn;

TEST(PtyEndToEnd, AlreadyCurrentInstrumentDeclined)
{
    char tmpl[] = "/tmp/dl-pty-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    // Minimal configuration: one rate, one device, MAIN.TXT as its program file; the \r\n line
    // endings are written as bytes.
    std::ofstream(dir / "Update.ini", std::ios::binary)
        << "Language=1\r\nVersion=1.00\r\nBaud=2\r\nCom=\r\nException=\r\n";
    std::ofstream(dir / "ProgDevice.ini", std::ios::binary)
        << "DevStartCmd=1\r\nDeviceNrDef=22074\r\nDeviceNr=21050\r\nDeviceName=Zudiz 7800\r\nProgFile1=\r\n"
           "ProgFile2=MAIN.TXT\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=@F000\\r\\n\r\nSWKenn3=\r\nBootLoadKenn=\r\n"
           "FlashErase1=\r\nFlashErase2=\r\nFlashErase3=\r\nProgDefFile=\r\nProzTyp=149\r\n\r\n"
           "StarttextD=Start\r\nStarttextE=Start\r\nAbbruchtextD=Abbruch\r\nAbbruchtextE=Abort\r\n\r\n";
    // The version marker's pairs in this file are expected to give 1.30, the same as the
    // instrument reports.
    std::ofstream(dir / "MAIN.TXT", std::ios::binary) << "@F000\r\n31 2E 33 30 00\r\nq\r\n";

    // The simulator writes its pseudo-terminal path into "slave" and records every line, with
    // direction and rate, in "transcript".
    const pid_t sim = Spawn({INSTRUMENT_SIM, "--baud", "4800", "--device", "21050.000", "--version", "1.30",
                             "--transcript", (dir / "transcript").string(), "--time-limit", "30000"},
                            (dir / "slave").string());
    ASSERT_GT(sim, 0);
    std::string slave;
    // Polls for up to about two seconds; a path without its final newline may still be partly
    // written, so it is discarded and read again.
    for (int i = 0; i < 100 && slave.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        slave = ReadAll(dir / "slave");
        if (!slave.empty() && slave.back() != '\n')
            slave.clear();
    }
    ASSERT_FALSE(slave.empty());
    slave.pop_back();

    // The download program finds the port through DOWNLOAD_PORTS and sends its output to "out".
    const pid_t dl = Spawn({DOWNLOAD_PROGRAM, "--console", "--no", "--dir", dir.string()}, (dir / "out").string(), {},
                           {"DOWNLOAD_PORTS=" + slave});
    ASSERT_GT(dl, 0);
    int status = 0;
    waitpid(dl, &status, 0);
    // The simulator is stopped only after the download program has exited, so its transcript is
    // complete.
    kill(sim, SIGTERM);
    int simStatus = 0;
    waitpid(sim, &simStatus, 0);

    const std::string out = ReadAll(dir / "out");
    EXPECT_TRUE(WIFEXITED(status));
    // Exit status 3 is the console's state of waiting for the user.
    EXPECT_EQ(WEXITSTATUS(status), 3) << out; // waiting for the user
    EXPECT_NE(out.find("The latest software version1.30 is already in device."), std::string::npos) << out;

    // Every line as the instrument got it, at its own rate.
    const std::string transcript = ReadAll(dir / "transcript");
    std::vector<std::string> received, sent;
    size_t at = 0;
    // Splits the transcript at newlines; a last line without one is taken up to the end.
    while (at < transcript.size()) {
        const size_t end = transcript.find('\n', at);
        const std::string line = transcript.substr(at, end - at);
        at = end == std::string::npos ? transcript.size() : end + 1;
        const size_t colon = line.find(": ");
        // Only lines at 4800 8N1 are accepted, so a line at any other rate or with another prefix
        // fails the test.
        if (line.find("host->sim   4800 8N1: ") != std::string::npos)
            received.push_back(line.substr(colon + 2));
        else if (line.find("sim->host   4800 8N1: ") != std::string::npos)
            sent.push_back(line.substr(colon + 2));
        else
            ADD_FAILURE() << "unexpected: " << line;
    }
    // Control characters appear in the transcript as escape text, hence the doubled backslashes.
    EXPECT_EQ(received, (std::vector<std::string>{"\\r\\n", "\\r\\n", "A.1111\\r\\n", "A.1000\\r\\n", "A.2003\\r\\n",
                                                  "A.2000\\r\\n", "A.2001\\r\\n", "A.4001\\r\\n", "A.1121\\r\\n"}));
    // Six replies for nine lines received: the instrument does not answer "A.1121".
    EXPECT_EQ(sent, (std::vector<std::string>{"!\\r\\n", "!\\r\\n", "I.23#22074.001\\r\\n", "I.20#21050.000\\r\\n",
                                              "I.21#1.30\\r\\n", "I.25#12345678\\r\\n"})); // A.1121: no answer
    fs::remove_all(dir);
}

} // namespace
