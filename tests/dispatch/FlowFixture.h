// A whole update in virtual time: a program bundle in a scratch directory,
// the window started in it, and the simulated instrument (with its file-list
// receiver and tool target) on COM1.
#pragma once

#include "ToolLoop.h"
#include "app/UpdateMain.h"
#include "platform/Dialogs.h"
#include "platform/PortTable.h"
#include "platform/SimSerial.h"
#include "sim/FileReceiver.h"
#include "sim/SimInstrument.h"
#include "sim/ToolTarget.h"
#include "support/AppFixture.h"
#include "support/TextBytes.h"

#include <gtest/gtest.h>

#include <memory>

namespace flowtest
{

using testsupport::Box;
using ScriptedDialogs = testsupport::RecordingDialogs;

// Each field feeds one ProgDevice.ini key through DeviceBlock. The defaults describe one meter
// that matches the personality Flow::SetUp sets. The escaped swKenn2 default holds a literal
// backslash-r backslash-n, not CR and LF.
struct Device {
    std::string startCmd = "1", nrDef = "22074", nr = "21050", name = "Zudiz 7800";
    std::string progFile1, progFile2 = "MAIN.MOT", progFile3, swKenn2 = "@F000\\r\\n", swKenn3, bootLoadKenn,
                           progDefFile, prozTyp = "149";
};

// SWKenn1 and the FlashErase keys are always written empty. The trailing empty line separates this
// block from the next device or from the texts.
inline std::string DeviceBlock(const Device& d)
{
    return "DevStartCmd=" + d.startCmd + "\r\nDeviceNrDef=" + d.nrDef + "\r\nDeviceNr=" + d.nr +
           "\r\nDeviceName=" + d.name + "\r\nProgFile1=" + d.progFile1 + "\r\nProgFile2=" + d.progFile2 +
           "\r\nProgFile3=" + d.progFile3 + "\r\nSWKenn1=\r\nSWKenn2=" + d.swKenn2 + "\r\nSWKenn3=" + d.swKenn3 +
           "\r\nBootLoadKenn=" + d.bootLoadKenn +
           "\r\nFlashErase1=\r\nFlashErase2=\r\nFlashErase3=\r\nProgDefFile=" + d.progDefFile +
           "\r\nProzTyp=" + d.prozTyp + "\r\n\r\n";
}

using testsupport::VersionedFile;

class Flow : public ::testing::Test
{
  protected:
    // The personality's device number 21050.000 and PCB number 22074.001 match Device's default nr
    // and nrDef. Version 1.20 is older than the 1.30 most test files carry.
    void SetUp() override
    {
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        instrument.personality().deviceNumber = "21050.000";
        instrument.personality().pcbNumber = "22074.001";
        instrument.personality().version = "1.20";
        instrument.personality().answerDelayMs = 20;
    }
    void TearDown() override
    {
        // The form goes before the tool and the simulated port, and the working directory is
        // restored last.
        form.reset();
        tool.reset();
        platform::UnregisterSimulatedPort(kPath);
        std::filesystem::current_path(old);
    }

    // Between the rows of a table test: everything the test built goes and
    // comes back as at the start of a new test.
    void NextCase()
    {
        // SetUp is virtual, so a derived fixture rebuilds its own parts too. The scratch directory
        // is kept, with its files.
        TearDown();
        processWide.Renew();
        SetUp();
    }

    void Bundle(const std::vector<Device>& devices, int language = 0)
    {
        dir.Write("Update.ini", "Language=" + std::to_string(language) +
                                    "\r\nVersion=1.00\r\nBaud=2\r\nCom=\r\n"
                                    "Exception=\r\n");
        std::string ini;
        for (const Device& d : devices)
            ini += DeviceBlock(d);
        // NAME in the abort texts is replaced by the device name: the tests look for "Abbruch
        // Zudiz 7800".
        ini += "StarttextD=Start\r\nStarttextE=Start\r\nAbbruchtextD=Abbruch NAME\r\n"
               "AbbruchtextE=Aborted NAME\r\n\r\n";
        dir.Write("ProgDevice.ini", ini);
    }

    TUpdateForm& Start()
    {
        // The tests write the bundle before calling this. The port table lists only kPath, so the
        // update sees it as its first port: loader runs get -com1, and the English end text names
        // COM 1.
        line = platform::RegisterSimulatedPort(kPath, &front);
        platform::SetPortTableOverride(std::vector<std::string>{kPath});
        tool = std::make_unique<sim::ToolTarget>(instrument, *line, dir.Dir() + "tool.record");
        form = std::make_unique<TUpdateForm>(dir.Dir());
        return *form;
    }

    void PressOk() { form->OkBitBtn.Click(); }

    // Runs until the download ended, the OK button is usable again or the
    // virtual-time limit passes.
    void RunUntilDoneOrOk(uint32_t limitMs = 600000)
    {
        // A stuck loop becomes a non-fatal failure with the trace, so the test's later checks
        // still run. The default limit of 600000 ms is ten minutes of virtual time.
        try {
            loop.RunUntil([this] { return form->DownloadCompleted || form->OkBitBtn.Enabled(); }, limitMs);
        } catch (const platform::StuckLoopError& e) {
            ADD_FAILURE() << e.what() << "\n" << Trace();
        }
    }

    void RunUntil(const std::function<bool()>& pred, uint32_t limitMs = 600000)
    {
        try {
            loop.RunUntil(pred, limitMs);
        } catch (const platform::StuckLoopError& e) {
            ADD_FAILURE() << e.what() << "\n" << Trace();
        }
    }

    // What happened, for a failure message.
    std::string Trace() const
    {
        std::string t = "log:\n" + Log() + "instrument heard:";
        for (const std::string& c : instrument.Commands())
            t += " [" + c + "]";
        t += "\nboxes:";
        for (const flowtest::Box& b : dialogs.boxes)
            t += " [" + b.text + "]";
        t += "\ninstrument sent:";
        for (const std::string& c : instrument.Sent())
            t += " [" + c + "]";
        return t + "\n";
    }

    // Reads the form's log memo, so Start must have run.
    std::string Log() const { return testsupport::MemoText(*form); }

    static constexpr const char* kPath = "sim:dispatch1";
    ScratchDir dir;
    std::filesystem::path old;
    ToolAwareLoop loop;
    ScriptedDialogs dialogs;
    sim::SimInstrument instrument;
    sim::FileListInstrument front{instrument};
    platform::SimSerialLine* line = nullptr;
    std::unique_ptr<sim::ToolTarget> tool;
    std::unique_ptr<TUpdateForm> form;
    // Declared last so that the loop and dialogs it takes are built before it and destroyed after
    // it.
    testsupport::ScopedApp processWide{loop, dialogs};
};

} // namespace flowtest
