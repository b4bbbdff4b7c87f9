// The window on a pseudo-terminal, through the real termios stack and real
// threads: the simulated instrument is served on the pty's master (as
// instrument-sim does) behind a device name that is a symbolic link, and
// the cable is pulled (the master closed) in the middle of the search and
// of a programming job. Real time, a few seconds.
#include "app/Texts.h"
#include "app/UpdateMain.h"
#include "comport/ComPort.h"
#include "dispatch/ToolLoop.h"
#include "platform/PortTable.h"
#include "platform/RealMessageLoop.h"
#include "sim/BslRom.h"
#include "sim/PtyLine.h"
#include "sim/Sensor.h"
#include "sim/SimInstrument.h"
#include "support/AppFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <unistd.h>

namespace
{

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Passes the line to the instrument; once the host has sent trigger, the
// line goes dead and the serving thread closes the master.
class CablePuller : public platform::SimDevice
{
  public:
    CablePuller(platform::SimDevice& inner, std::string trigger, std::atomic<bool>& stop)
        : inner_(inner), trigger_(std::move(trigger)), stop_(stop)
    {
    }
    void Attach(platform::SimLineEnd* line) override { inner_.Attach(line); }
    void OnModemLines(bool dtr, bool rts) override { inner_.OnModemLines(dtr, rts); }
    void OnReceive(const uint8_t* data, size_t n) override
    {
        if (pulled)
            return;
        inner_.OnReceive(data, n);
        heard_.append(reinterpret_cast<const char*>(data), n);
        if (!trigger_.empty() && Has(heard_, trigger_)) {
            pulled = true;
            stop_ = true;
        }
    }
    std::atomic<bool> pulled{false};

  private:
    platform::SimDevice& inner_;
    std::string trigger_;
    std::string heard_;
    std::atomic<bool>& stop_;
};

// An instrument on a fresh pty, reachable as linkName (re-pointed to it).
class PtyInstrument
{
  public:
    PtyInstrument(const std::string& linkName, const std::string& version, const std::string& trigger)
        : puller_(instrument_, trigger, stop_)
    {
        instrument_.personality().deviceNumber = "21050.000";
        instrument_.personality().pcbNumber = "22074.001";
        instrument_.personality().version = version;
        loader_.versionAddress = 0xF000;
        sim::AddLoaderTarget(instrument_, loader_);
        std::string error;
        line_ = std::make_unique<sim::PtyLine>();
        if (!line_->Open(error))
            return;
        line_->SetDevice(&puller_);
        const std::string fresh = linkName + ".new";
        ::unlink(fresh.c_str());
        ok_ = ::symlink(line_->SlavePath().c_str(), fresh.c_str()) == 0 &&
              std::rename(fresh.c_str(), linkName.c_str()) == 0;
        thread_ = std::thread([this] {
            line_->Run(stop_);
            line_.reset(); // the master closes: every open slave is hung up
        });
    }
    ~PtyInstrument()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool ok() const { return ok_; }
    bool Pulled() const { return puller_.pulled; }

  private:
    std::atomic<bool> stop_{false};
    sim::SimInstrument instrument_;
    sim::BslRom chip_{sim::BslRom::Config{}};
    sim::LoaderTarget loader_{"A.5577", &chip_};
    CablePuller puller_;
    std::unique_ptr<sim::PtyLine> line_;
    std::thread thread_;
    bool ok_ = false;
};

double ProcessCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

class PtyLineLoss : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        link = dir.Dir() + "ttyADAPTER";
        platform::SetPortTableOverride(std::vector<std::string>{link});
        dir.Write("Update.ini", "Language=0\r\nVersion=1.00\r\nBaud=2\r\nCom=\r\nException=\r\n");
        dir.Write("ProgDevice.ini",
                  "DevStartCmd=1\r\nDeviceNrDef=22074\r\nDeviceNr=21050\r\nDeviceName=Zudiz 7800\r\nProgFile1=\r\n"
                  "ProgFile2=MAIN.TXT\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=@F000\\r\\n\r\nSWKenn3=\r\n"
                  "BootLoadKenn=\r\nFlashErase1=\r\nFlashErase2=\r\nFlashErase3=\r\nProgDefFile=\r\nProzTyp=149\r\n\r\n"
                  "StarttextD=Start\r\nStarttextE=Start\r\nAbbruchtextD=Abbruch NAME\r\n"
                  "AbbruchtextE=Aborted NAME\r\n\r\n");
        dir.Write("MAIN.TXT", "@F000\r\n31 2E 33 30 00\r\n@C000\r\n00 01 02 03\r\n@FFFE\r\n00 C0\r\nq\r\n");
    }
    void TearDown() override
    {
        form.reset();
        std::filesystem::current_path(old);
    }

    bool Pump(const std::function<bool()>& pred, uint32_t ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            loop.ProcessMessages();
            if (pred())
                return true;
            loop.WaitMessage(20);
        }
        return true;
    }

    // The pull is seen and handled: the job is over and OK usable again.
    void PullAndExpectTheLoss(PtyInstrument& sim)
    {
        ASSERT_TRUE(Pump([&] { return sim.Pulled(); })) << Log();
        // Nothing may spin while the port is gone (a reader polling the
        // hung-up tty takes a whole core).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double before = ProcessCpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LT(ProcessCpuMs() - before, 30.0);

        ASSERT_TRUE(Pump([&] { return form->OkBitBtn.Enabled(); })) << Log();
        EXPECT_FALSE(form->DownloadCompleted);
        EXPECT_TRUE(Has(Log(), "COM 1 (" + link + ") getrennt")) << Log();
        ASSERT_FALSE(dialogs.boxes.empty());
        EXPECT_TRUE(Has(dialogs.boxes.back().text, "COM 1 (" + link + ") getrennt")) << dialogs.boxes.back().text;
        EXPECT_FALSE(form->Ports[0]->IsOpen());
    }

    std::string Log() const { return testsupport::MemoText(*form); }

    ScratchDir dir;
    std::filesystem::path old;
    platform::RealMessageLoop loop;
    testsupport::RecordingDialogs dialogs;
    std::string link;
    std::unique_ptr<TUpdateForm> form;
    testsupport::ScopedApp processWide{loop, dialogs};
};

TEST_F(PtyLineLoss, PulledDuringTheSearchThenFoundUnderTheSameNameAfterReplugging)
{
    auto first = std::make_unique<PtyInstrument>(link, "1.30", "A.2000\r\n");
    ASSERT_TRUE(first->ok());
    form = std::make_unique<TUpdateForm>(dir.Dir());
    form->OkBitBtn.Click();
    PullAndExpectTheLoss(*first);
    first.reset();

    // Plugged in again: a new pty under the old name. OK reopens the port
    // by that name and the search finds the instrument (already current:
    // the question is answered No).
    PtyInstrument second(link, "1.30", "");
    ASSERT_TRUE(second.ok());
    dialogs.answers = {platform::IdNo};
    const size_t boxes = dialogs.boxes.size();
    form->OkBitBtn.Click();
    ASSERT_TRUE(Pump([&] { return dialogs.boxes.size() > boxes && form->OkBitBtn.Enabled(); })) << Log();
    EXPECT_TRUE(Has(dialogs.boxes.back().text, "1.30 ist schon im Ger\xE4t")) << dialogs.boxes.back().text;
    EXPECT_TRUE(form->Ports[0]->IsOpen());
    EXPECT_FALSE(Has(Log(), "konnte nicht wieder")) << Log();
}

TEST_F(PtyLineLoss, PulledWhenTheLoaderStartsTheJobFailsNamingThePort)
{
    PtyInstrument sim(link, "1.20", "A.5577\r\n");
    ASSERT_TRUE(sim.ok());
    form = std::make_unique<TUpdateForm>(dir.Dir());
    form->OkBitBtn.Click();
    PullAndExpectTheLoss(sim);
    EXPECT_EQ(form->LastLoaderFailure, "COM 1 (" + link + ") getrennt");
    EXPECT_TRUE(Has(Log(), "Abbruch Zudiz 7800")) << Log();
    EXPECT_FALSE(Has(Log(), "erfolgreich")) << Log();
}

} // namespace
