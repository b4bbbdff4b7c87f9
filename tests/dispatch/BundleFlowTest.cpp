// Bundles as they come from a system that ignores case: names in
// ProgDevice.ini upper-cased, files on disk in any case, folders in list
// items with '\'. And program files that are no files. Whole updates from OK
// in virtual time against the simulated instrument and its ROM loader.
#include "FlowFixture.h"

#include "programmers/BslSupport.h"
#include "sim/Sensor.h"

#include <sys/stat.h>

using flowtest::Device;

namespace
{

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A TI-TXT program with its version text at 0xF000 (the marker's place).
std::string Program(const std::string& version)
{
    std::vector<uint8_t> text(version.begin(), version.end());
    text.resize(16, 0);
    return bsltest::MakeTiTxt({{0xF000, text}, {0xC000, bsltest::Pattern(300, 7)}, {0xFFE0, bsltest::Vectors(0xC000)}});
}

class BundleFlow : public flowtest::Flow
{
  protected:
    void SetUp() override
    {
        Flow::SetUp();
        target.versionAddress = 0xF000;
        AddLoaderTarget(instrument, target);
    }

    void Configure(const std::string& progFile2)
    {
        Device d;
        d.progFile2 = progFile2;
        Bundle({d});
    }

    // OK, then until the end or until OK is usable again.
    void Run()
    {
        Start();
        PressOk();
        RunUntilDoneOrOk();
    }

    bool Programmed() const { return target.jobs > 0; }

    sim::BslRom chip{sim::BslRom::Config{}};
    sim::LoaderTarget target{"A.5577", &chip};
};

} // namespace

// ProgDevice.ini names DEMO.TXT and DATA\*.*; the bundle holds demo.txt and
// Data/extra.dat: the firmware is written, the list goes out, the download
// ends with its leave command.
TEST_F(BundleFlow, MixedCaseBundleIsProgrammedWithItsFileList)
{
    Configure("DEMO.TXT,DATA\\*.*,NOTES.BIN");
    dir.Write("demo.txt", Program("1.30"));
    std::filesystem::create_directory(dir.path / "Data");
    dir.Write("Data/extra.dat", "extra bytes");
    dir.Write("Notes.bin", "notes");
    Run();
    ASSERT_TRUE(form->DownloadCompleted) << Trace();
    EXPECT_EQ(target.jobs, 1);
    for (const auto& [addr, byte] : bsltest::ReferenceImage(dir.Read("demo.txt")))
        ASSERT_EQ(chip.Memory().Get(addr), byte) << std::hex << addr;
    EXPECT_EQ(front.Receiver().Order(), "data\\extra.dat;notes.bin;");
    EXPECT_EQ(front.Receiver().Files().at("data\\extra.dat"), "extra bytes");
    EXPECT_EQ(instrument.Commands().back(), "U.606"); // the leave command after the list
    EXPECT_EQ(instrument.personality().version, "1.30");
}

// What can be wrong with the main program file is said as such, with its
// name: never "wrong device", never a hang, nothing written.
TEST_F(BundleFlow, UnusableMainProgramFileIsNamedNotTakenForTheWrongDevice)
{
    struct Case {
        const char* name;
        std::function<void(ScratchDir&)> make;
        std::vector<const char*> says;
    } cases[] = {
        {"missing", [](ScratchDir&) {}, {"MAIN.TXT fehlt im Programmverzeichnis"}},
        {"two names that differ in case",
         [](ScratchDir& d) {
             d.Write("main.txt", Program("1.30"));
             d.Write("MAIN.TXT", Program("1.30"));
         },
         {"MAIN.TXT ist nicht eindeutig", "\"main.txt\"", "\"MAIN.TXT\""}},
        {"a folder",
         [](ScratchDir& d) { std::filesystem::create_directory(d.path / "main.txt"); },
         {"MAIN.TXT ist nicht lesbar", "directory"}},
        {"a FIFO",
         [](ScratchDir& d) { ASSERT_EQ(::mkfifo((d.path / "Main.Txt").c_str(), 0600), 0); },
         {"MAIN.TXT ist nicht lesbar", "FIFO"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"main.txt", "MAIN.TXT", "Main.Txt"})
            std::filesystem::remove(dir.path / name);
        Configure("MAIN.TXT");
        c.make(dir);
        dialogs.boxes.clear();
        Run();
        EXPECT_FALSE(form->DownloadCompleted);
        EXPECT_TRUE(form->OkBitBtn.Enabled());
        EXPECT_FALSE(Programmed());
        ASSERT_EQ(dialogs.boxes.size(), 1u) << Trace();
        for (const char* part : c.says)
            EXPECT_TRUE(Has(dialogs.boxes[0].text, part)) << dialogs.boxes[0].text;
        EXPECT_FALSE(Has(Log(), "falsches Ger\xE4t")) << Log();
        form.reset();
        tool.reset();
        platform::UnregisterSimulatedPort(kPath);
    }
}

// A file chosen by hand (--file, Ctrl+Alt+F12) that is a FIFO: the loader
// refuses it at once and says what it is.
TEST_F(BundleFlow, ChosenFileThatIsAFifoFailsWithoutWaiting)
{
    Configure("MAIN.TXT");
    dir.Write("MAIN.TXT", Program("1.30"));
    ASSERT_EQ(::mkfifo((dir.path / "pipe.txt").c_str(), 0600), 0);
    dialogs.files.push_back(dir.Dir() + "pipe.txt");
    Start();
    form->KeyUp(ui::VK_F12, ui::ssCtrl | ui::ssAlt);
    form->LoadProgFile.Click();
    PressOk();
    RunUntilDoneOrOk();
    EXPECT_FALSE(form->DownloadCompleted);
    EXPECT_FALSE(Programmed());
    bool said = false;
    for (const flowtest::Box& b : dialogs.boxes)
        said = said || Has(b.text, "named pipe");
    EXPECT_TRUE(said || Has(Log(), "named pipe")) << Trace();
}
