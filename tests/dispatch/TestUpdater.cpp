// A stand-in for the maker's updater library, for tests: records every call
// into a log the test reads back and drives the progress callback. Its
// results are set through UpdTest_Configure.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace
{
std::mutex g_mutex;
std::string g_log;
int g_initResult = 1;
int g_btlActive = 1;
int g_clearResult = 1;
int g_programResult = 1;
std::thread::id g_programThread;
std::string g_recordPath, g_recordVersion;

void Record(const std::string& s)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log += s;
    g_log += ';';
}
} // namespace

extern "C" {

void UpdTest_Configure(int init, int btl, int clear, int program)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_initResult = init;
    g_btlActive = btl;
    g_clearResult = clear;
    g_programResult = program;
    g_log.clear();
}

// Copies the call log into buf (zero-terminated).
void UpdTest_Log(char* buf, int size)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::snprintf(buf, static_cast<size_t>(size), "%s", g_log.c_str());
}

// A job that programs successfully adds "<file> <version>" to this file (the
// simulated instrument's tool target reads it).
void UpdTest_Record(const char* path, const char* version)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recordPath = path ? path : "";
    g_recordVersion = version ? version : "";
}

int UpdTest_SameThread()
{
    return g_programThread == std::this_thread::get_id() ? 1 : 0;
}

int R52Upd_Init(int com)
{
    Record("Init(" + std::to_string(com) + ")");
    return g_initResult;
}

int R52Upd_IsBTLActive()
{
    Record("IsBTLActive");
    return g_btlActive;
}

int R52Upd_Clear()
{
    Record("Clear");
    return g_clearResult;
}

int R52Upd_Program(const char16_t* file, int zero, void (*progress)(int))
{
    std::string name;
    for (const char16_t* p = file; p && *p; ++p)
        name += *p < 0x80 ? static_cast<char>(*p) : '?';
    g_programThread = std::this_thread::get_id();
    Record("Program(" + name + "," + std::to_string(zero) + ")");
    for (int pct = 0; pct <= 100; pct += 50)
        progress(pct);
    if (g_programResult && !g_recordPath.empty())
        if (FILE* f = std::fopen(g_recordPath.c_str(), "a")) {
            std::fprintf(f, "%s %s\n", name.c_str(), g_recordVersion.c_str());
            std::fclose(f);
        }
    return g_programResult;
}

int R52Upd_MakeValid()
{
    Record("MakeValid");
    return 1;
}

int R52Upd_ExitAndStartApplication()
{
    Record("ExitAndStart");
    return 1;
}

int R52Upd_Deinit()
{
    Record("Deinit");
    return 1;
}

} // extern "C"
