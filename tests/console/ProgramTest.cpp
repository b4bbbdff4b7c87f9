// download --console against instrument-sim on pseudo-terminals: exit codes,
// ports that cannot be used and why, the run record, the service bench.
// Real processes in real time; each case takes at most a few seconds
// except the whole updates (about 20 s, run side by side).
#include "platform/Sha256.h"

#include "ReportSchema.h"
#include "tests/support/Spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

using testsupport::ReadAll;
using testsupport::Spawn;
using testsupport::Wait;

// Each test gets its own temp folder for bundles, outputs and reports, and every simulator started
// through Sim is tracked so that TearDown can end it.
class Program : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp rewrites the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/dl-console-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        // Each simulator is sent SIGTERM and reaped before the folder is removed, so no process
        // still holds a pty or writes into the deleted folder.
        for (pid_t p : sims_) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    // The demo bundle of the raw-image loader (1.20 -> 1.30), with the
    // language files.
    fs::path Bundle()
    {
        // The bundle is copied into the temp folder so that a test may overwrite its files, as the
        // search test does with Update.ini, without touching the source tree.
        const fs::path b = dir_ / "bundle";
        fs::create_directories(b);
        // Only the file names are kept, so the demo files and the language files end up side by
        // side in one flat folder.
        for (const char* f : {"demo/emf/Update.ini", "demo/emf/ProgDevice.ini", "demo/emf/DEMO.BIN", "data/Update.Deu",
                              "data/Update.Eng"})
            fs::copy_file(fs::path(DL_SOURCE_DIR) / f, b / fs::path(f).filename(),
                          fs::copy_options::overwrite_existing);
        return b;
    }

    // A simulated instrument; returns its pty slave path.
    std::string Sim(std::vector<std::string> extra = {})
    {
        // Each simulator writes to its own file, numbered by how many were started before it:
        // sim0.out, then sim1.out.
        const std::string out = (dir_ / ("sim" + std::to_string(sims_.size()) + ".out")).string();
        // Version 1.20 is the old side of the demo bundle, so an update always has something to
        // do.
        std::vector<std::string> args{INSTRUMENT_SIM, "--device", "21050.000", "--pcb",        "22074.001", "--version",
                                      "1.20",         "--baud",   "4800",      "--time-limit", "120000"};
        // With no extras the default options --emf, marker SWVER and start A.1000 are used; any
        // extras replace the whole set, which is why the NAK case repeats them.
        if (extra.empty())
            extra = {"--emf", "--emf-marker", "SWVER", "--start", "A.1000"};
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t pid = Spawn(args, out);
        EXPECT_GT(pid, 0);
        sims_.push_back(pid);
        // Polls up to 250 times at 20 ms, about 5 s, for the first complete line of the
        // simulator's output, which is taken as the pty slave path.
        for (int i = 0; i < 250; ++i) {
            const std::string s = ReadAll(out);
            if (!s.empty() && s.find('\n') != std::string::npos)
                return s.substr(0, s.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Returns empty, so the callers' ASSERT_FALSE(slave.empty()) stops the test.
        ADD_FAILURE() << "instrument-sim did not start";
        return {};
    }

    // Runs the program to its end; stdout always goes to dir_/out, stderr is captured into
    // dir_/err only when err is given (otherwise an empty path is passed to Spawn), and env adds
    // variables for the child.
    int Run(std::vector<std::string> args, std::string& out, std::string* err = nullptr,
            const std::vector<std::string>& env = {})
    {
        args.insert(args.begin(), DOWNLOAD_PROGRAM);
        const fs::path o = dir_ / "out", e = dir_ / "err";
        // The code returned is the one the help text lists: 0 completed, 1 ended itself, 2 bad
        // options, 3 nothing changed, 4 tried and failed.
        const int code = Wait(Spawn(args, o.string(), err ? e.string() : std::string(), env));
        out = ReadAll(o);
        if (err)
            *err = ReadAll(e);
        return code;
    }

    fs::path dir_;
    std::vector<pid_t> sims_;
};

TEST_F(Program, BadOptionsAndMissingFilesSayWhich)
{
    std::string out;
    // A missing --file or --dir counts as a bad option, exit 2, and the message names the path
    // that was given.
    EXPECT_EQ(Run({"--console", "--file", "/nonexistent/MAIN.TXT"}, out), 2);
    EXPECT_NE(out.find("/nonexistent/MAIN.TXT"), std::string::npos) << out;
    EXPECT_EQ(Run({"--console", "--dir", "/nonexistent/bundle"}, out), 2);
    EXPECT_NE(out.find("/nonexistent/bundle"), std::string::npos) << out;
    EXPECT_EQ(Run({"--console", "/nonexistent/bundle"}, out), 2);
    // --help exits 0, and its text must hold each exit-code line that the loop looks for.
    EXPECT_EQ(Run({"--help"}, out), 0);
    for (const char* code : {"0  the update completed", "1  the program ended itself", "2  bad options",
                             "3  nothing was changed", "4  the update was tried and failed"})
        EXPECT_NE(out.find(code), std::string::npos) << code;
    // A folder without the configuration: ends, naming where it looked.
    const fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    std::string err;
    // An existing but empty folder passes the option check and fails later with 1, giving the
    // German configuration message and the folder searched on stderr.
    EXPECT_EQ(Run({"--console", empty.string()}, out, &err), 1);
    EXPECT_NE(err.find("Konfigurationsdatei 1 nicht vorhanden"), std::string::npos) << err;
    EXPECT_NE(err.find("looked for in " + empty.string()), std::string::npos) << err;
}

TEST_F(Program, NoUsablePortEndsAtOnceWithTheReason)
{
    const fs::path bundle = Bundle();
    std::string out, err;
    const auto t0 = std::chrono::steady_clock::now();
    // A port path that does not exist leaves no port to try, so the program has to end with 1
    // instead of waiting for an instrument.
    EXPECT_EQ(Run({"--console", "--port", "/nonexistent/ttyUSB7", "--dir", bundle.string()}, out, &err), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_NE(err.find("No serial port can be used"), std::string::npos) << err;
    // The first --port is shown as COM1, followed by the reason it cannot be used.
    EXPECT_NE(err.find("COM1 (/nonexistent/ttyUSB7): missing"), std::string::npos) << err;
}

TEST_F(Program, StaleDisplayFallsBackToTheConsole)
{
    // No X server listens on :99 here.
    std::string out, err;
    // Without --console the program turns to the display named by DISPLAY; :99 has no server, so
    // the run must still reach the port check and end with 1.
    EXPECT_EQ(Run({"--port", "/nonexistent/ttyUSB7", Bundle().string()}, out, &err, {"DISPLAY=:99"}), 1);
    EXPECT_NE(err.find("No serial port can be used"), std::string::npos) << err;
#ifdef DL_WITH_WINDOW
    // The display messages exist only in builds with the window; without it, only the port message
    // is expected.
    EXPECT_NE(err.find("download: no usable display (DISPLAY=:99"), std::string::npos) << err;
    EXPECT_NE(err.find("running on the console"), std::string::npos) << err;
#endif
}

TEST_F(Program, PortOpenInAnotherProcessIsNamedAndLeftAlone)
{
    const std::string slave = Sim();
    ASSERT_FALSE(slave.empty());
    // Like `cat /dev/ttyUSB0`: open, no lock.
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const std::string who = "open in process " + std::to_string(::getpid());
    std::string out, err;
    // Listing the ports names the holder and still exits 0, while an update on the same port ends
    // with 1 and gives the same name on stderr.
    EXPECT_EQ(Run({"--list-ports", "--port", slave}, out), 0);
    EXPECT_NE(out.find(who), std::string::npos) << out;
    EXPECT_EQ(Run({"--console", "--port", slave, "--dir", Bundle().string()}, out, &err), 1);
    EXPECT_NE(err.find(who), std::string::npos) << err;
    ::close(fd);
    // The simulated instrument itself (the other end) does not count.
    EXPECT_EQ(Run({"--list-ports", "--port", slave}, out), 0);
    // Once the descriptor is closed the port counts as free, even though the simulator still holds
    // the other end.
    EXPECT_NE(out.find("free"), std::string::npos) << out;
}

TEST_F(Program, NoAccessNamesTheDialoutGroup)
{
    // Root can open a file with mode 0, so the no-access case cannot happen and the test is
    // skipped.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: every device can be opened";
    // A regular file with every permission bit cleared cannot be opened by a normal user, and the
    // listing must report that with the dialout hint.
    const fs::path node = dir_ / "ttyNOACCESS";
    std::ofstream(node) << "";
    ::chmod(node.c_str(), 0);
    std::string out;
    EXPECT_EQ(Run({"--list-ports", "--port", node.string()}, out), 0);
    EXPECT_NE(out.find("no access: join the dialout group"), std::string::npos) << out;
}

// Checks the file every 50 ms until text appears, 20 tries per second, e.g. 200 tries for 10
// seconds; returns false if time runs out.
bool WaitFor(const fs::path& file, const std::string& text, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (ReadAll(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A port the bundle names (Com=1) is opened even when another program has
// it open without a lock; the search then names that program.
TEST_F(Program, SearchNamesAProgramThatHasThePortOpenToo)
{
    // The 60000 delay keeps the simulator from answering while the test runs, so the program stays
    // in its search.
    const std::string slave = Sim({"--delay", "60000"});
    ASSERT_FALSE(slave.empty());
    const fs::path bundle = Bundle();
    // Com=1 makes the bundle name the port, so the program opens it even though another process
    // holds it.
    std::ofstream(bundle / "Update.ini") << "Language=0\nVersion=1.00\nBaud=2,3\nCom=1\nException=\n";
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const fs::path o = dir_ / "shared.out";
    const pid_t pid = Spawn({DOWNLOAD_PROGRAM, "--console", "--port", slave, "--dir", bundle.string()}, o.string());
    // The first --port is COM1, shown as busy because this test process has it open.
    const std::string who = "COM1 (" + slave + "): busy: open in process " + std::to_string(::getpid());
    EXPECT_TRUE(WaitFor(o, who, 10)) << ReadAll(o);
    // SIGINT ends the program while it is still searching, and Wait reaps it before the test
    // closes its descriptor.
    kill(pid, SIGINT);
    Wait(pid);
    ::close(fd);
}

TEST_F(Program, InterruptStopsWithinASecondAndSaysSo)
{
    const std::string slave = Sim({"--delay", "60000"}); // answers nothing in time
    const fs::path o = dir_ / "int.out";
    const pid_t pid = Spawn({DOWNLOAD_PROGRAM, "--console", "--port", slave, "--dir", Bundle().string(), "--report",
                             (dir_ / "int.json").string()},
                            o.string());
    // Interrupted once the search runs (its first baud rate is shown).
    ASSERT_TRUE(WaitFor(o, "| 4800", 10)) << ReadAll(o);
    // The clock starts only after the first baud rate has been shown, so the 1.5 s limit measures
    // the reaction to Ctrl+C and not the start-up.
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    const int code = Wait(pid);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    // An interrupt outside programming ends with 1, and the report file records the result
    // interrupted.
    EXPECT_EQ(code, 1);
    EXPECT_NE(ReadAll(o).find("Ctrl+C: stopping"), std::string::npos) << ReadAll(o);
    EXPECT_NE(ReadAll(dir_ / "int.json").find("\"result\": \"interrupted\""), std::string::npos);
}

// The loader refuses every packet: tried and failed, 4, with the reason.
TEST_F(Program, FailedUpdateIsExitFourWithTheReason)
{
    const std::string slave =
        Sim({"--emf", "--emf-marker", "SWVER", "--start", "A.1000", "--emf-nak", "1", "--emf-nak-times", "-1"});
    const fs::path bundle = Bundle();
    std::string out, err;
    EXPECT_EQ(Run({"--console", "--quiet", "--port", slave, bundle.string(), "--report", (dir_ / "f.json").string()},
                  out, &err),
              4)
        << err;
    // --quiet leaves stdout empty even on failure, while the error box still goes to stderr.
    EXPECT_EQ(out, "") << "--quiet";
    EXPECT_NE(err.find("Fehler im Bootloader"), std::string::npos) << err; // the box, on standard error
    const minijson::Value v = minijson::Parse(ReadAll(dir_ / "f.json"));
    EXPECT_EQ(v.members.at("result").text, "failed");
    EXPECT_NE(v.members.at("failure_reason").text.find("Paket 1"), std::string::npos);
    // After the failure the report still shows version 1.20.
    EXPECT_EQ(v.members.at("version_after").text, "1.20");
}

// While the loader runs, the first Ctrl+C warns and the second ends the
// program (the instrument is left to be updated again: a failure, 4).
TEST_F(Program, InterruptDuringProgrammingWarnsFirst)
{
    const std::string slave = Sim();
    const fs::path o = dir_ / "prog.out";
    const pid_t pid = Spawn({DOWNLOAD_PROGRAM, "--console", "--port", slave, "--dir", Bundle().string(), "--report",
                             (dir_ / "prog.json").string()},
                            o.string());
    // The first SIGINT is sent during the announced 3 s wait, once the loader path has begun.
    ASSERT_TRUE(WaitFor(o, "Waiting 3 s (the instrument starts its loader)", 10)) << ReadAll(o);
    kill(pid, SIGINT);
    EXPECT_TRUE(WaitFor(o, "Ctrl+C: noticed; the program is in a pause", 3)) << ReadAll(o);
    // The second SIGINT is held back until this prompt appears, so it is the one that ends the
    // program.
    ASSERT_TRUE(WaitFor(o, "Press Ctrl+C again to stop at once anyway.", 10)) << ReadAll(o);
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    // An interrupt during programming ends with 4, not 1, and the report carries both interrupted
    // and exit_code 4.
    EXPECT_EQ(Wait(pid), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    EXPECT_NE(ReadAll(o).find("the instrument is left half-programmed"), std::string::npos) << ReadAll(o);
    const std::string json = ReadAll(dir_ / "prog.json");
    EXPECT_NE(json.find("\"result\": \"interrupted\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"exit_code\": 4"), std::string::npos) << json;
}

// Two instruments at once on the service bench, with every record.
TEST_F(Program, EachPortUpdatesEveryInstrumentWithItsOwnRecords)
{
    // Two simulators with two pty slaves; given as --port in this order, they become COM1 and
    // COM2.
    const std::string a = Sim(), b = Sim();
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const fs::path bundle = Bundle();
    std::string out;
    // --each-port gives each port its own report, trace and log, named by PerPortName: run.json
    // becomes run-COM1.json and line.txt becomes line-COM1.txt.
    const int code = Run({"--each-port", "--port", a, "--port", b, "--yes", "--dir", bundle.string(), "--report",
                          (dir_ / "run.json").string(), "--trace", (dir_ / "line.txt").string(), "--log",
                          (dir_ / "run.log").string()},
                         out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("2 of 2 instruments updated"), std::string::npos) << out;
    EXPECT_NE(out.find("COM1 " + a + ": "), std::string::npos) << out;
    EXPECT_NE(out.find("COM2 " + b + ": "), std::string::npos) << out;
    // Each report must carry the SHA-256 of the program file, worked out here from the bundle's
    // DEMO.BIN.
    const std::string sha = platform::Sha256Hex(ReadAll(bundle / "DEMO.BIN"));
    for (const char* com : {"COM1", "COM2"}) {
        SCOPED_TRACE(com);
        const std::string json = ReadAll(dir_ / (std::string("run-") + com + ".json"));
        // Each per-port report has to hold exactly the fields of the schema table, each with its
        // type.
        reportschema::Check(json, DL_SOURCE_DIR "/docs/report-schema.md");
        const minijson::Value v = minijson::Parse(json);
        EXPECT_EQ(v.members.at("result").text, "completed");
        EXPECT_EQ(v.members.at("version_before").text, "1.20");
        EXPECT_EQ(v.members.at("version_after").text, "1.30");
        EXPECT_EQ(v.members.at("program_file_sha256").text, sha);
        EXPECT_FALSE(v.members.at("loader").text.empty());
        EXPECT_NE(v.members.at("bytes_sent").text, "0");

        const std::string trace = ReadAll(dir_ / (std::string("line-") + com + ".txt"));
        // The trace names the pty device path of the port.
        EXPECT_NE(trace.find(" /dev/pts/"), std::string::npos) << trace;
        // Time, port, device, settings, direction and count, then the dump.
        EXPECT_NE(trace.find("  4800 8N2  sent 8 bytes\n  0000  41 2e 31 30 30 30 0d 0a                           "
                             "A.1000..\n"),
                  std::string::npos);
        EXPECT_NE(trace.find("  received 3 bytes\n  0000  21 0d 0a"), std::string::npos);
        const std::string log = ReadAll(dir_ / (std::string("run-") + com + ".log"));
        EXPECT_NE(log.find("  trace: A.1000\n"), std::string::npos) << log; // without Debug-Mode too
        EXPECT_NE(log.find("Result: completed (exit code 0)"), std::string::npos);
        // Each log begins with a time stamp, checked here only by its first two characters, the
        // start of the year.
        EXPECT_EQ(log.compare(0, 2, "20"), 0) << "time stamp first";
    }
}

} // namespace
