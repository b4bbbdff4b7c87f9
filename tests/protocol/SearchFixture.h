// The window started in a scratch program directory on the virtual loop,
// with simulated instruments (or silence) on its ports, recorded message
// boxes, and a catcher for the start events the identification posts.
#pragma once

#include "app/UpdateMain.h"
#include "comport/ComPort.h"
#include "platform/Dialogs.h"
#include "platform/Encoding.h"
#include "platform/PortTable.h"
#include "platform/SimSerial.h"
#include "platform/VirtualMessageLoop.h"
#include "sim/SimInstrument.h"
#include "support/AppFixture.h"
#include "support/TextBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace searchtest
{

using testsupport::Box;
using Boxes = testsupport::RecordingDialogs;
using Silent = testsupport::SilentDevice;

struct DeviceCfg {
    std::string startCmd = "1";
    std::string nrDef = "22074";
    std::string nr = "21050";
    std::string name = "Zudiz 7800";
    std::string progFile1;
    std::string progFile2 = "MAIN.TXT";
    std::string progFile3;
    std::string swKenn2 = "@F000\\r\\n";
    std::string progDefFile;
    std::string bootLoadKenn;
};

inline std::string DeviceBlock(const DeviceCfg& d)
{
    return "DevStartCmd=" + d.startCmd + "\r\nDeviceNrDef=" + d.nrDef + "\r\nDeviceNr=" + d.nr +
           "\r\nDeviceName=" + d.name + "\r\nProgFile1=" + d.progFile1 + "\r\nProgFile2=" + d.progFile2 +
           "\r\nProgFile3=" + d.progFile3 + "\r\nSWKenn1=\r\nSWKenn2=" + d.swKenn2 +
           "\r\nSWKenn3=\r\nBootLoadKenn=" + d.bootLoadKenn +
           "\r\nFlashErase1=\r\nFlashErase2=0x200\r\nFlashErase3=512\r\n"
           "ProgDefFile=" +
           d.progDefFile + "\r\nProzTyp=149\r\n\r\n";
}

// A TI-TXT file whose marker "@F000" CR LF is followed by the hex-coded version.
inline std::string VersionedFile(const std::string& version)
{
    return testsupport::VersionedFile(version, "q\r\n");
}

// Start events of a successful identification, caught before the dispatch.
struct StartCatcher {
    std::vector<int> codes;
    TEventRecord Handle(TEvents* events, TEventRecord ev)
    {
        if (ev.Kind == EV_COMMAND && (ev.Code == 10023 || ev.Code == 10025 || ev.Code == 10043 || ev.Code == 10050 ||
                                      ev.Code == 10051 || ev.Code == 10052)) {
            codes.push_back(ev.Code);
            return ConsumeEvent(events, ev);
        }
        return ev;
    }
};

class SearchFlow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/dl-search-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::filesystem::current_path(dir_);
        inst = std::make_unique<sim::SimInstrument>();
        inst->personality().deviceNumber = "21050.000";
        inst->personality().pcbNumber = "22074.001";
        inst->personality().version = "1.20";
        inst->personality().serialNumber = "12345678";
        inst->personality().baud = 4800;
    }
    void TearDown() override
    {
        if (form && catcherOn_)
            UnregisterHandler<&StartCatcher::Handle>(form->Events, &catcher);
        form.reset();
        for (const std::string& p : paths_)
            platform::UnregisterSimulatedPort(p);
        paths_.clear();
        lines.clear();
        catcher = StartCatcher();
        catcherOn_ = false;
        dialogs = Boxes();
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }

    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    // Update.ini, ProgDevice.ini and the main program file at fileVersion.
    void Bundle(const std::vector<DeviceCfg>& devices, const std::string& baud = "2", const std::string& exception = "",
                const std::string& abortDe = "Abbruch")
    {
        Write("Update.ini",
              "Language=0\r\nVersion=1.00\r\nBaud=" + baud + "\r\nCom=\r\nException=" + exception + "\r\n");
        std::string ini;
        for (const DeviceCfg& d : devices)
            ini += DeviceBlock(d);
        ini += "StarttextD=Start\r\nStarttextE=Start\r\nAbbruchtextD=" + platform::Utf8ToCp1252(abortDe) +
               "\r\nAbbruchtextE=Abort\r\n\r\n";
        Write("ProgDevice.ini", ini);
    }

    // Devices on COM1, COM2, ... in this order.
    // Between the rows of a table test: everything the test built goes and
    // comes back as at the start of a new test.
    void NextCase()
    {
        TearDown();
        processWide.Renew();
        SetUp();
    }

    void Ports(const std::vector<platform::SimDevice*>& devices)
    {
        std::vector<std::string> table;
        for (size_t i = 0; i < devices.size(); ++i) {
            const std::string path = "sim:search" + std::to_string(i + 1);
            lines.push_back(platform::RegisterSimulatedPort(path, devices[i]));
            paths_.push_back(path);
            table.push_back(path);
        }
        platform::SetPortTableOverride(table);
    }

    TUpdateForm& Start(bool catchStarts = true)
    {
        if (paths_.empty())
            Ports({inst.get()});
        form = std::make_unique<TUpdateForm>(dir_.string());
        if (catchStarts) {
            RegisterHandler<&StartCatcher::Handle>(form->Events, &catcher);
            catcherOn_ = true;
        }
        return *form;
    }

    void PressOk() { form->OkBitBtn.Click(); }

    // Runs until a start event was caught, OK is usable again or the window closed.
    void RunUntilSettled(uint32_t limitMs = 600000)
    {
        loop.RunUntil([this] { return !catcher.codes.empty() || form->OkBitBtn.Enabled() || form->Terminated; },
                      limitMs);
    }

    // Commands the instrument understood at its own rate (noise from a
    // wrong rate left out).
    std::vector<std::string> Heard() const
    {
        std::vector<std::string> out;
        for (const auto& h : inst->Received())
            if (h.baud == inst->personality().baud && h.line.size() >= 2 && h.line[1] == '.' && h.line[0] >= 'A' &&
                h.line[0] <= 'Z')
                out.push_back(h.line);
        return out;
    }

    std::string Log() const { return testsupport::MemoText(*form); }

    std::filesystem::path dir_, old_;
    platform::VirtualMessageLoop loop;
    Boxes dialogs;
    std::unique_ptr<sim::SimInstrument> inst;
    std::vector<platform::SimSerialLine*> lines;
    std::vector<std::string> paths_;
    StartCatcher catcher;
    bool catcherOn_ = false;
    std::unique_ptr<TUpdateForm> form;
    testsupport::ScopedApp processWide{loop, dialogs};
};

} // namespace searchtest
