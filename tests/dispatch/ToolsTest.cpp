/*
 * Drives TExternalTools against scripted loader programs and a test updater library placed in a
 * scratch directory, with FakeToolHost standing in for the window that hosts the tools. Each run
 * is judged in three places: the returned exit code, the loader.log in which every loader run
 * leaves its bracketed arguments, and the host's recorded calls, log lines and progress pairs. The
 * checks cover the command line of each file type, the retry on exit code 1, how the port is
 * released and reopened around a run, and the refusals that come before the port is touched.
 */
#include "ToolLoop.h"
#include "app/ExternalTools.h"
#include "comport/Delay.h"
#include "tests/support/ProcessWide.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace
{

// Records every host callback so tests can compare order: panel, port and title calls as strings
// in calls, log lines in log, and ToolProgress pairs in progress.
struct FakeToolHost : TToolHost {
    std::vector<std::string> calls;
    std::vector<std::string> log;
    std::vector<std::pair<int, int>> progress;
    // Captured when the fixture is built, on the test's own thread; a ToolProgress call from any
    // other thread sets progressOffThread, which the updater-library test expects to stay false.
    std::thread::id mainThread = std::this_thread::get_id();
    bool progressOffThread = false;

    void ToolHideWaitPanel() override { calls.push_back("hide"); }
    void ToolProgress(int kind, int value) override
    {
        if (std::this_thread::get_id() != mainThread)
            progressOffThread = true;
        progress.emplace_back(kind, value);
    }
    void ToolProgressText(const std::string&, int percent) override
    {
        // Only the percent is kept; the runs checked here all end with "text-1".
        calls.push_back("text" + std::to_string(percent));
    }
    void ToolTitleTimer(bool on, int expected) override
    {
        // Encodes the title timer as "title" plus the expected value, or "untitle" when it is
        // switched off.
        calls.push_back(on ? "title" + std::to_string(expected) : "untitle");
    }
    void ToolReleasePort() override { calls.push_back("release"); }
    // A fast reopen is recorded as "reopen9600", which the tests expect after a successful
    // start-mode-2 run at the low rate and after every start-mode-2 updater-library run.
    void ToolReopenPort(bool fast) override { calls.push_back(fast ? "reopen9600" : "reopen"); }
    void ToolLog(const std::string& line) override { log.push_back(line); }
};

class ToolsTest : public ::testing::Test
{
  protected:
    // Every test starts with the delay enabled, the scratch directory as program directory,
    // MAIN.HEX as the job's main program file and port 3, which is why the command lines below
    // carry -com3 and -c3.
    void SetUp() override
    {
        delay.SetEnable(true);
        tools.ProgramDir = dir.Dir();
        job.progFile2 = "MAIN.HEX";
        job.comNumber = 3;
        // Files are named relative to the current directory, as the loaders get them.
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
    }
    // Puts back the working directory saved in SetUp, since the current directory is shared by the
    // whole process.
    void TearDown() override { std::filesystem::current_path(old); }

    ToolAwareLoop loop;
    ScratchDir dir;
    FakeToolHost host;
    TDelay delay;
    // host and delay are declared above tools, so both are constructed before tools is initialised
    // from them and destroyed after it.
    TExternalTools tools{host, delay};
    TToolJob job;
    std::filesystem::path old;
    // Installs loop as the current loop for the test's lifetime; as the last member it is built
    // after all others and removed first.
    testsupport::ScopedLoop current{&loop};
};

} // namespace

TEST_F(ToolsTest, HexLoaderCommandLineAndRetriesOnExitCodeOne)
{
    // Each case gives the exit codes the scripted loader returns on successive runs, the job's
    // lowBaud and startMode, and the expected result, number of runs and reopen call. Together
    // they show that exit code 1 starts the loader again up to three runs in all, 0 stops at once,
    // and another code such as 2 ends at once with that code.
    struct Case {
        const char* codes;
        bool lowBaud;
        int startMode;
        int result;
        int runs;
        const char* reopen;
    } cases[] = {
        {"0\n", false, 0, 0, 1, "reopen"},
        {"0\n", true, 2, 0, 1, "reopen9600"}, // start mode 2 and success: 9600 8N2
        {"1\n1\n1\n1\n", false, 2, 1, 3, "reopen"},
        {"1\n0\n", false, 0, 0, 2, "reopen"},
        {"2\n0\n", false, 0, 2, 1, "reopen"},
    };
    for (const Case& c : cases) {
        // The log is removed and the calls cleared each round, so the checks see only this case's
        // runs.
        std::filesystem::remove(dir.path / "loader.log");
        host.calls.clear();
        dir.WriteLoader("HEXLoad_8N1.exe", c.codes);
        dir.Write("FW.HEX", std::string(4500, 'x'));
        job.lowBaud = c.lowBaud;
        job.startMode = c.startMode;
        EXPECT_EQ(tools.RunHexLoader("FW.HEX", job), c.result) << c.codes;
        std::string expectedLog;
        // One identical line per run: the file, -com3 from the job, 9600 when lowBaud is set and
        // 38400 otherwise, then -auto and -exit.
        for (int i = 0; i < c.runs; ++i)
            expectedLog +=
                std::string("[FW.HEX][-com3][-baudrate") + (c.lowBaud ? "9600" : "38400") + "][-auto][-exit]\n";
        EXPECT_EQ(dir.Read("loader.log"), expectedLog) << c.codes;
        // Whatever the outcome, the port is released after the panel is hidden and before the
        // title timer starts, and reopened just before the final text-1.
        ASSERT_GE(host.calls.size(), 4u);
        EXPECT_EQ(host.calls[0], "hide");
        EXPECT_EQ(host.calls[1], "release");
        EXPECT_EQ(host.calls[2], "title2"); // 4500 / 2000
        EXPECT_EQ(host.calls[host.calls.size() - 2], c.reopen);
        EXPECT_EQ(host.calls.back(), "text-1");
    }
}

TEST_F(ToolsTest, LoaderWithoutExeSuffixIsFoundAndMissingOneIsAFailedRun)
{
    // Written without the .exe suffix, the loader still runs with the usual command line.
    dir.WriteLoader("HEXLoad_8N1", "0\n");
    EXPECT_EQ(tools.RunHexLoader("FW.HEX", job), 0);
    EXPECT_EQ(dir.Read("loader.log"), "[FW.HEX][-com3][-baudrate38400][-auto][-exit]\n");

    // With the loader gone the run cannot start: the log line names the .exe name, no title timer
    // appears, yet the port is still released and reopened.
    std::filesystem::remove(dir.path / "HEXLoad_8N1");
    host.calls.clear();
    EXPECT_EQ(tools.RunHexLoader("FW.HEX", job), TExternalTools::kExitNotStarted);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_NE(host.log[0].find("HEXLoad_8N1.exe"), std::string::npos) << host.log[0];
    EXPECT_EQ(host.calls, (std::vector<std::string>{"hide", "release", "reopen", "text-1"}));
}

TEST_F(ToolsTest, NoMainProgramFileMeansFailureWithoutTouchingThePort)
{
    // A.TX is never written into the scratch directory, so the job names a main program file that
    // does not exist.
    job.progFile2 = "A.TX";
    EXPECT_EQ(tools.RunTool(1, "FW.HEX", job), 1);
    EXPECT_EQ(tools.RunTool(3, "FW.HEX", job), 1);
    // Each call only hides the panel; neither the port nor the title timer is touched.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"hide", "hide"}));
}

TEST_F(ToolsTest, Pic32LoaderByFileTypeWithItsCommandLine)
{
    dir.WriteLoader("PIC32_Serial_Bootloader.exe", "1\n3\n");
    dir.Write("FW.HEX", std::string(1700, 'x'));
    EXPECT_EQ(tools.RunTool(2, "FW.HEX", job), 3); // 1 runs again, 3 ends
    // This loader's arguments are -f with the file, -c with the port number, -b7 and -a, one line
    // per run.
    EXPECT_EQ(dir.Read("loader.log"), "[-fFW.HEX][-c3][-b7][-a]\n[-fFW.HEX][-c3][-b7][-a]\n");
    EXPECT_EQ(host.calls.front(), "hide");
    EXPECT_EQ(host.calls[2], "title2"); // 1700 / 800
    // As with the HEX loader, the port is reopened just before the last call, here after the
    // non-zero result 3.
    EXPECT_EQ(host.calls[host.calls.size() - 2], "reopen");

    job.comNumber = 12; // the loader names its port with one character
    host.log.clear();
    EXPECT_NE(tools.RunTool(3, "FW.HEX", job), 0);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_NE(host.log[0].find("COM12"), std::string::npos);
}

TEST_F(ToolsTest, FileTypeWithoutToolIsReported)
{
    // Type 4 has no tool: kExitNoTool comes back, the log line carries the type number, and unlike
    // types 1 to 3 not even the wait panel is hidden.
    EXPECT_EQ(tools.RunTool(4, "FW.BIN", job), TExternalTools::kExitNoTool);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_NE(host.log[0].find("4"), std::string::npos);
    EXPECT_TRUE(host.calls.empty());
}

namespace
{
using ConfigureFn = void (*)(int, int, int, int);
using LogFn = void (*)(char*, int);
} // namespace

TEST_F(ToolsTest, UpdaterLibraryJobRunsOnWorkerAndReportsThroughTheLoop)
{
    // The test library is linked into the scratch directory under the name the tool loads.
    std::filesystem::create_symlink(TEST_UPDATER_LIB, dir.path / "libVXOR52Updater.so");
    platform::SharedLibrary lib; // the same loaded instance the tool uses
    ASSERT_TRUE(lib.Load(dir.Dir() + "libVXOR52Updater.so")) << lib.Error();
    // UpdTest_Configure sets which steps succeed, in the order init, BTL active, clear, program;
    // UpdTest_Log copies out the trace of calls the library received.
    auto configure = lib.Function<ConfigureFn>("UpdTest_Configure");
    auto readLog = lib.Function<LogFn>("UpdTest_Log");
    char buf[512];

    // Each case sets the four step results and expects the call trace and the value of the last
    // progress pair. The traces show Init with the port number, IsBTLActive, Clear, Program with
    // the file and 0, MakeValid, ExitAndStart, and Deinit in every case; a failed Init or Program
    // skips straight to Deinit, and a BTL check that fails twice ends the run.
    struct Case {
        int init, btl, clear, program;
        const char* calls;
        int lastTitle;
    } cases[] = {
        {1, 1, 1, 1, "Init(3);IsBTLActive;Clear;Program(FW.HEX,0);MakeValid;ExitAndStart;Deinit;", 100},
        {1, 0, 1, 1, "Init(3);IsBTLActive;IsBTLActive;Deinit;", 3},
        {0, 1, 1, 1, "Init(3);Deinit;", 2},
        {1, 1, 1, 0, "Init(3);IsBTLActive;Clear;Program(FW.HEX,0);Deinit;", 100},
    };
    for (const Case& c : cases) {
        configure(c.init, c.btl, c.clear, c.program);
        host.progress.clear();
        host.calls.clear();
        // With startMode 2 the port comes back through reopen9600 in every case, even when Init
        // fails.
        job.startMode = 2;
        EXPECT_EQ(tools.RunHexLoader("FW.HEX", job), 0); // the library path always reports 0
        readLog(buf, sizeof buf);
        EXPECT_STREQ(buf, c.calls);
        // Every ToolProgress call is expected on the test thread although the job runs on a
        // worker.
        EXPECT_FALSE(host.progressOffThread);
        ASSERT_GE(host.progress.size(), 2u);
        // The second pair is always (2, 105); the last is (23, 100) in the cases whose trace
        // reaches Program and (22, 3) or (22, 2) in the others.
        EXPECT_EQ(host.progress[1], std::make_pair(2, 105));
        EXPECT_EQ(host.progress.back(), std::make_pair(c.lastTitle == 100 ? 23 : 22, c.lastTitle));
        EXPECT_EQ(host.calls[host.calls.size() - 2], "reopen9600");
    }
}

TEST_F(ToolsTest, LibraryTroublesAreNamedInTheLog)
{
    // A library file that does not load: said so, and the program runs.
    dir.Write("VXOR52Updater.so", "not a library");
    dir.WriteLoader("HEXLoad_8N1.exe", "0\n");
    EXPECT_EQ(tools.RunHexLoader("FW.HEX", job), 0);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_NE(host.log[0].find("VXOR52Updater.so"), std::string::npos) << host.log[0];
    EXPECT_EQ(dir.Read("loader.log"), "[FW.HEX][-com3][-baudrate38400][-auto][-exit]\n");

    // A name the library's 80-character field cannot hold is refused, not cut.
    std::filesystem::remove(dir.path / "VXOR52Updater.so");
    // The unloadable file is removed and the test library linked under libVXOR52Updater.so,
    // configured so every step would succeed.
    std::filesystem::create_symlink(TEST_UPDATER_LIB, dir.path / "libVXOR52Updater.so");
    platform::SharedLibrary lib;
    ASSERT_TRUE(lib.Load(dir.Dir() + "libVXOR52Updater.so")) << lib.Error();
    lib.Function<ConfigureFn>("UpdTest_Configure")(1, 1, 1, 1);
    host.log.clear();
    const std::string longName(80, 'A');
    EXPECT_NE(tools.RunHexLoader(longName, job), 0);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_NE(host.log[0].find(longName), std::string::npos);
    // The library's trace comes back empty: the name is refused before even Init is called.
    char calls[64];
    lib.Function<LogFn>("UpdTest_Log")(calls, sizeof calls);
    EXPECT_STREQ(calls, "");
}

// A program directory with a blank (as under "Program Files"): the file
// reaches each loader as one argument, and a FIFO or a folder in its place
// is refused before the port is released.
TEST_F(ToolsTest, FileArgumentSurvivesABlankAndMustBeAFile)
{
    std::filesystem::create_directory(dir.path / "my bundle");
    const std::string bundle = dir.Dir() + "my bundle/";
    // A program directory with a blank in its path; both loaders and their shared log live inside
    // it.
    tools.ProgramDir = bundle;
    dir.WriteLoader("my bundle/HEXLoad_8N1.exe", "0\n");
    dir.WriteLoader("my bundle/PIC32_Serial_Bootloader.exe", "0\n");
    dir.Write("my bundle/codes", "0\n0\n");
    dir.Write("my bundle/FW.HEX", "x");
    // Type 1 runs the HEX loader and type 3 the PIC32 loader; both append to the same loader.log,
    // so the expected log holds one line of each with the full path as a single bracketed
    // argument.
    EXPECT_EQ(tools.RunTool(1, bundle + "FW.HEX", job), 0);
    EXPECT_EQ(tools.RunTool(3, bundle + "FW.HEX", job), 0);
    EXPECT_EQ(dir.Read("my bundle/loader.log"), "[" + bundle + "FW.HEX][-com3][-baudrate38400][-auto][-exit]\n" +
                                                    "[-f" + bundle + "FW.HEX][-c3][-b7][-a]\n");

    ASSERT_EQ(::mkfifo((bundle + "PIPE.HEX").c_str(), 0600), 0);
    std::filesystem::create_directory(bundle + "DIR.HEX");
    for (const char* name : {"PIPE.HEX", "DIR.HEX"}) {
        for (int type : {1, 3}) {
            SCOPED_TRACE(name);
            host.calls.clear();
            host.log.clear();
            EXPECT_EQ(tools.RunTool(type, bundle + name, job), TExternalTools::kExitNotStarted);
            // Only hide is recorded, so the refusal comes before the port release, together with
            // kExitNotStarted and one log line naming the file and its kind.
            EXPECT_EQ(host.calls, std::vector<std::string>{"hide"});
            ASSERT_EQ(host.log.size(), 1u);
            EXPECT_NE(host.log[0].find(name), std::string::npos) << host.log[0];
            EXPECT_NE(host.log[0].find(std::string(name) == "PIPE.HEX" ? "FIFO" : "directory"), std::string::npos)
                << host.log[0];
        }
    }
}
