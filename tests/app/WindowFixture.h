// A temporary program bundle (directory with Update.ini, ProgDevice.ini and
// program files) and a window started in it on the virtual loop, with
// recorded message boxes and simulated ports.
#pragma once

#include "app/UpdateMain.h"
#include "comport/ComPort.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/PortTable.h"
#include "platform/SimLine.h"
#include "platform/SimSerial.h"
#include "platform/VirtualMessageLoop.h"
#include "support/AppFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace windowtest
{

using testsupport::Box;
using testsupport::RecordingDialogs;
using testsupport::SilentDevice;

// Device blocks of ProgDevice.ini, 16 keys each (a device block has more
// than 10 lines).
inline std::string DeviceBlock(const std::string& startCmd, const std::string& nr, const std::string& name,
                               const std::string& progFile2, const std::string& extra = "")
{
    // Sixteen keys, more than the ten lines a block needs to count as a device. The block ends
    // with an empty line, and extra, when given, goes before that line and must bring its own CR
    // LF. ProzTyp=1A and ProgDefFile=def.txt are the same for every device.
    return "DevStartCmd=" + startCmd + "\r\nDeviceNrDef=" + nr + "\r\nDeviceNr=" + nr + "\r\nDeviceName=" + name +
           "\r\nProgFile1=\r\nProgFile2=" + progFile2 +
           "\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=\r\nSWKenn3=\r\nBootLoadKenn=\r\nFlashErase1=0\r\n"
           "FlashErase2=0\r\nFlashErase3=0\r\nProgDefFile=def.txt\r\nProzTyp=1A\r\n" +
           extra + "\r\n";
}

// The default German text holds backslash-r as two characters in the file; the window expands them
// only when showing the text.
inline std::string TextBlock(const std::string& startDe = "Start NAME an COM X\\rweiter",
                             const std::string& startEn = "Start of NAME")
{
    return "StarttextD=" + startDe + "\r\nStarttextE=" + startEn +
           "\r\nAbbruchtextD=Abbruch\\rHinweis\\r\r\nAbbruchtextE=Abort\\rhint\\r\r\n\r\n";
}

class Bundle : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        oldCwd_ = platform::CurrentDirectory();
        // mkdtemp replaces the six X characters in place with a unique directory name.
        char tmpl[] = "/tmp/dl-window-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        // Tests that use relative paths, such as the config mirror and program discovery, rely on
        // the bundle being current.
        ASSERT_TRUE(platform::SetCurrentDirectory(dir_));
        // Every test starts with a simulated COM1 unless it calls Ports again.
        Ports({1});
    }
    void TearDown() override
    {
        // The form goes first, before its simulated ports are unregistered and the bundle is
        // removed.
        form_.reset();
        for (const std::string& p : simPaths_)
            platform::UnregisterSimulatedPort(p);
        platform::SetCurrentDirectory(oldCwd_);
        std::filesystem::remove_all(dir_);
    }

    // Creates parent directories, so nested names such as "pf/Maker/Download/Update.ini" work;
    // trunc replaces any earlier content.
    void Write(const std::string& name, const std::string& bytes)
    {
        std::string path = platform::JoinPath(dir_, name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }
    std::string Read(const std::string& name)
    {
        std::string bytes;
        platform::ReadWholeFile(platform::JoinPath(dir_, name), bytes);
        return bytes;
    }
    // Simulated ports at these COM numbers (others left without a device).
    void Ports(const std::vector<int>& comNumbers)
    {
        std::vector<std::string> table;
        for (int com : comNumbers) {
            std::string path = "sim:window" + std::to_string(com);
            // COM n goes to table index n-1. Skipped numbers stay empty strings, so those COM
            // numbers have no port path.
            if (static_cast<int>(table.size()) < com)
                table.resize(static_cast<size_t>(com));
            table[static_cast<size_t>(com - 1)] = path;
            // All simulated ports share the one device_.
            platform::RegisterSimulatedPort(path, &device_);
            simPaths_.push_back(path);
        }
        // Replaces the whole table, so ports from an earlier call are no longer listed although
        // they stay registered.
        platform::SetPortTableOverride(table);
    }
    // The usual bundle: German, one device, the text block.
    void Standard(const std::string& updateIni = "Language=0\r\nVersion=1.5\r\n")
    {
        Write("Update.ini", updateIni);
        Write("ProgDevice.ini", DeviceBlock("1", "12345", "Rur 780x", "RUR.MOT") + TextBlock());
    }
    // Assigning builds the new form before the old one is destroyed, so tests reset form_ first
    // when the earlier form must be gone during construction.
    TUpdateForm& Start()
    {
        form_ = std::make_unique<TUpdateForm>(dir_);
        return *form_;
    }

    std::string dir_, oldCwd_;
    platform::VirtualMessageLoop loop_;
    RecordingDialogs dialogs_;
    SilentDevice device_;
    std::vector<std::string> simPaths_;
    std::unique_ptr<TUpdateForm> form_;
    // Declared after loop_ and dialogs_, which it is given, so both exist when it is built.
    testsupport::ScopedApp processWide{loop_, dialogs_};
};

} // namespace windowtest
