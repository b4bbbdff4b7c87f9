// Starting a helper program and watching for its end without blocking the
// window. Command lines are split the way the programs we start expect them
// (quotes and backslashes as on the system they were written for).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform
{

// Splits a command line into arguments. The first argument (the program)
// ends at the first blank, or at the closing quote when it starts with one,
// and knows no escapes. The others follow the usual rules: blanks separate
// outside quotes; 2n backslashes before a quote give n backslashes and the
// quote opens or closes quoting; 2n+1 give n backslashes and a literal
// quote; "" inside quotes gives a literal quote; other backslashes are kept.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& arg);

// The running program's directory with a trailing '/'.
std::string ProgramDirectory();

// Work that runs outside the main thread's loop (a child process, a worker
// thread) and that a virtual-time test loop must let finish before it moves
// the clock on; otherwise waits would pass in no real time at all.
void ExternalWorkBegin();
void ExternalWorkEnd();
int ExternalWorkPending();
// Blocks (real time) until no external work is pending or ms passed;
// returns true when none is pending.
bool WaitExternalWorkIdle(uint32_t ms);

class Process
{
  public:
    Process();
    ~Process(); // a child still running is killed and reaped
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts the command line; the program is a path (no search in PATH).
    // On failure returns false and error says what went wrong.
    bool Start(const std::string& commandLine, std::string& error);
    bool Running() const;
    // Non-blocking: true once the program has ended; exitCode is its exit
    // status, or 128 + signal when a signal ended it.
    bool Poll(int& exitCode);
    int Pid() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
