/*
 * Tests the platform helpers for command lines, child processes and shared libraries.
 * SplitCommandLine and QuoteArgument are checked against quote and backslash rules and against
 * each other. Process runs small scripts from a ScratchDir, and after each run ExternalWorkPending
 * must be zero. SharedLibrary must name the file or symbol in its errors.
 */
#include "platform/Process.h"
#include "ToolLoop.h"
#include "platform/SharedLibrary.h"
#include "tests/support/ProcessWide.h"

#include <gtest/gtest.h>

using platform::SplitCommandLine;

TEST(SplitCommandLine, FollowsQuoteAndBackslashRules)
{
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog   a\t b  ", {"prog", "a", "b"}},
        {"\"C:\\dir with blank\\prog.exe\" -f x", {"C:\\dir with blank\\prog.exe", "-f", "x"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog a\\\\b", {"prog", "a\\\\b"}},       // backslashes without quote stay
        {"prog a\\\\\"b c\"", {"prog", "a\\b c"}}, // 2n + quote: n and quoting
        {"prog a\\\"b", {"prog", "a\"b"}},         // 2n+1 + quote: literal quote
        {"prog \"a\"\"b\"", {"prog", "a\"b"}},     // "" inside quotes
        {"prog \"\"", {"prog", ""}},               // empty argument
        {"C:\\dir\\\\prog.exe -fFW.HEX -c3", {"C:\\dir\\\\prog.exe", "-fFW.HEX", "-c3"}},
        {"", {}},
    };
    // Each case is compared as a whole argument vector, so a wrong count fails as well as a wrong
    // word.
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(SplitCommandLine, QuoteArgumentRoundTrips)
{
    // The "p " prefix means the quoted argument is never first, and each argument must come back
    // unchanged, including the empty one and the one with a trailing backslash.
    for (std::string arg : {"plain", "with blank", "", "q\"uote", "trail\\", "both \\\" x\\\\"})
        EXPECT_EQ(SplitCommandLine("p " + platform::QuoteArgument(arg)), (std::vector<std::string>{"p", arg})) << arg;
}

TEST(Process, RunsProgramWithSplitArgumentsAndReportsExitCode)
{
    ToolAwareLoop loop;
    const testsupport::ScopedLoop current(&loop);
    ScratchDir dir;
    dir.WriteLoader("tool", "0\n7\n");
    for (int expected : {0, 7}) {
        platform::Process p;
        std::string error;
        ASSERT_TRUE(p.Start(platform::QuoteArgument(dir.Dir() + "tool") + " \"a b\" c", error)) << error;
        int code = -5;
        // Waiting for outside work to be idle first means Poll sees a process that has already
        // ended.
        ASSERT_TRUE(platform::WaitExternalWorkIdle(10000));
        ASSERT_TRUE(p.Poll(code));
        EXPECT_EQ(code, expected);
        EXPECT_EQ(platform::ExternalWorkPending(), 0);
    }
    // The quoted "a b" arrives as one argument in both runs.
    EXPECT_EQ(dir.Read("loader.log"), "[a b][c]\n[a b][c]\n");
}

TEST(Process, StartFailuresSayWhy)
{
    ScratchDir dir;
    dir.Write("notexec", "x");
    platform::Process p;
    std::string error;
    EXPECT_FALSE(p.Start(dir.Dir() + "missing -x", error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(p.Start(dir.Dir() + "notexec", error));
    EXPECT_NE(error.find("execute permission"), std::string::npos) << error;
    // A blank line holds no program, so Start must fail.
    EXPECT_FALSE(p.Start("   ", error));
    EXPECT_EQ(platform::ExternalWorkPending(), 0);
}

TEST(Process, DestroyingARunningProcessKillsIt)
{
    ScratchDir dir;
    dir.Write("sleeper", "#!/bin/sh\nexec sleep 30\n");
    // owner_all adds the execute bit that notexec lacks.
    std::filesystem::permissions(dir.path / "sleeper", std::filesystem::perms::owner_all);
    {
        platform::Process p;
        std::string error;
        ASSERT_TRUE(p.Start(dir.Dir() + "sleeper", error)) << error;
        int code;
        // The 30 s sleep is still running, so Poll reports no exit code yet.
        EXPECT_FALSE(p.Poll(code));
        EXPECT_TRUE(p.Running());
    }
    // This succeeds within 5 s only if destroying p ended the sleeper.
    EXPECT_TRUE(platform::WaitExternalWorkIdle(5000));
}

TEST(SharedLibrary, ErrorsNameFileAndSymbol)
{
    platform::SharedLibrary lib;
    EXPECT_FALSE(lib.Load("/nonexistent/libnothing.so"));
    EXPECT_NE(lib.Error().find("/nonexistent/libnothing.so"), std::string::npos);
    ASSERT_TRUE(lib.Load(TEST_UPDATER_LIB)) << lib.Error();
    EXPECT_NE(lib.Symbol("R52Upd_Init"), nullptr);
    EXPECT_EQ(lib.Symbol("NoSuchEntry"), nullptr);
    // A failed Symbol lookup replaces the earlier error text with one naming the symbol.
    EXPECT_NE(lib.Error().find("NoSuchEntry"), std::string::npos);
}
