// The parameter set, ComData.cfg and the settings dialog's logic.
#include "comport/V24Parameter.h"
#include "comport/ComPort.h"
#include "comport/V24Dialog.h"
#include "platform/PortTable.h"
#include "platform/VirtualMessageLoop.h"
#include "tests/support/ProcessWide.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Reads the whole file as raw bytes. A missing file gives an empty vector, because the stream
// fails and the iterators start at end.
std::vector<uint8_t> ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the bytes exactly as given, replacing any earlier file.
void WriteAll(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A record with every field distinct, and its 48 bytes as stored.
V24ParameterTag Sample()
{
    // Value-initialised first, so any field not set below starts at zero.
    V24ParameterTag r{};
    r.DatenBits = D_7;
    r.Paritaet = Space;
    r.StopBits = S_2;
    r.Baudrate = B256000;
    r.Handshake = VXO_XonXoff;
    r.RXTimeOut = 0x01020304;
    r.TXTimeOut = 10000;
    r.Schnittstelle = Com_12;
    r.KeinNullZeichen = true;
    r.KeinString = false;
    // The padding gets non-zero bytes so the tests can see that storing and loading keep them.
    r.Padding[0] = 0xAB;
    r.Padding[1] = 0xCD;
    r.RXNotification = 250;
    r.RXTimeOutproChar = -1;
    r.TXTimeOutproChar = 7;
    return r;
}

const std::vector<uint8_t> kSampleBytes = {
    0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x10, 0x27, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00,
    0x01, 0x00, 0xAB, 0xCD, 0xFA, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00,
};

// Compares the stored byte form, so padding counts: two records are the same only if their files
// would be.
bool Same(const V24ParameterTag& a, const V24ParameterTag& b)
{
    return V24ToBytes(a) == V24ToBytes(b);
}

class V24File : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // One directory per process. It is made the working directory so the bare name ComData.cfg
        // lands in it, and TearDown switches back before removing it.
        dir = fs::temp_directory_path() / ("v24test." + std::to_string(::getpid()));
        fs::create_directories(dir);
        old = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override
    {
        fs::current_path(old);
        fs::remove_all(dir);
    }
    fs::path dir, old;
    TV24Parameter set;
};

TEST_F(V24File, DefaultsAndTheByteExactLayout)
{
    const V24ParameterTag& d = set.Record();
    EXPECT_EQ(d.DatenBits, D_8);
    EXPECT_EQ(d.Baudrate, B__4800);
    EXPECT_EQ(d.TXTimeOut, 1000);
    EXPECT_EQ(d.Schnittstelle, Com__1);
    EXPECT_EQ(d.Padding[0] | d.Padding[1], 0);

    // The serialised sample must equal the fixed 48 bytes exactly, padding included.
    const auto bytes = V24ToBytes(Sample());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), kSampleBytes);

    // Saved through the set and read back: the same bytes, padding included.
    const V24ParameterTag sample = Sample();
    EXPECT_EQ(set.SaveConfigFile("ComData.cfg", &sample), 0);
    EXPECT_EQ(ReadAll("ComData.cfg"), kSampleBytes);
    TV24Parameter other;
    // A second set reads the file back through GetParameter with streaming on.
    EXPECT_TRUE(Same(*other.GetParameter(true, "ComData.cfg"), sample));
}

TEST_F(V24File, MissingFileIsCreatedFromTheRecord)
{
    set.Record().Baudrate = B_57600;
    const V24ParameterTag before = set.Record();
    // A missing file gives -10, leaves the record alone and is created from it, 48 bytes long.
    EXPECT_EQ(set.LoadConfigFile("ComData.cfg", &set.Record()), -10);
    EXPECT_TRUE(Same(set.Record(), before));
    EXPECT_EQ(ReadAll("ComData.cfg").size(), 48u);

    fs::remove("ComData.cfg");
    // GetParameter on a missing file does the same: it returns the record unchanged and writes it
    // out.
    EXPECT_TRUE(Same(*set.GetParameter(true, "ComData.cfg"), before));
    const auto stored = V24ToBytes(before);
    EXPECT_EQ(ReadAll("ComData.cfg"), std::vector<uint8_t>(stored.begin(), stored.end()));
}

TEST_F(V24File, ShortFileReadsOnlyWhatIsThere)
{
    set.Record().RXNotification = 99;
    set.Record().RXTimeOutproChar = 5;
    set.Record().TXTimeOutproChar = 6;
    // Only 36 bytes are in the file. The fields inside them load, RXNotification comes back 0, the
    // two per-character timeouts keep 5 and 6, and the load still returns 0.
    WriteAll("ComData.cfg", std::vector<uint8_t>(kSampleBytes.begin(), kSampleBytes.begin() + 36));
    EXPECT_EQ(set.LoadConfigFile("ComData.cfg", &set.Record()), 0);
    EXPECT_EQ(set.Record().Baudrate, B256000);
    EXPECT_EQ(set.Record().Padding[1], 0xCD);
    EXPECT_EQ(set.Record().RXNotification, 0);
    EXPECT_EQ(set.Record().RXTimeOutproChar, 5);
    EXPECT_EQ(set.Record().TXTimeOutproChar, 6);
}

TEST_F(V24File, NamesUnderFourCharactersAreNeverTouched)
{
    WriteAll("a.c", kSampleBytes);
    // Names of three characters, a.c and abc, are neither read by GetParameter nor written by
    // SetParameter.
    set.GetParameter(true, "a.c");
    EXPECT_EQ(set.Record().Baudrate, B__4800); // not read
    const V24ParameterTag sample = Sample();
    set.SetParameter(&sample);
    EXPECT_EQ(ReadAll("a.c"), kSampleBytes); // not written
    set.GetParameter(true, "abc");
    set.SetParameter(&sample);
    EXPECT_FALSE(fs::exists("abc"));

    // With a usable name and streaming on, SetParameter saves.
    set.GetParameter(true, "abcd");
    EXPECT_TRUE(fs::exists("abcd")); // created from the record
    set.Record().Baudrate = B__1200;
    const V24ParameterTag changed = set.Record();
    set.SetParameter(&changed);
    // The saved file now holds the changed baud rate, checked at one stored byte.
    EXPECT_EQ(ReadAll("abcd")[12], 0);
    // Streaming off: no file.
    set.GetParameter(false, "efgh");
    set.SetParameter(&changed);
    EXPECT_FALSE(fs::exists("efgh"));
}

TEST_F(V24File, SavingKeepsALongerFilesTailAndLeavesNoTemporaryFile)
{
    // Saving into a longer file writes the record over its start and keeps the size and the bytes
    // beyond the record.
    std::vector<uint8_t> longer(60, 0x5A);
    WriteAll("ComData.cfg", longer);
    const V24ParameterTag sample = Sample();
    EXPECT_EQ(set.SaveConfigFile("ComData.cfg", &sample), 0);
    const std::vector<uint8_t> now = ReadAll("ComData.cfg");
    ASSERT_EQ(now.size(), 60u);
    EXPECT_TRUE(std::equal(kSampleBytes.begin(), kSampleBytes.end(), now.begin()));
    EXPECT_EQ(now[59], 0x5A);
    // Only ComData.cfg is left in the directory, so saving leaves no side file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // A target in a directory that does not exist gives -10.
    EXPECT_EQ(set.SaveConfigFile((dir / "no-such-dir" / "ComData.cfg").string(), &sample), -10);
}

// ---------------------------------------------------------------- dialog

class ScriptedView : public V24DialogView
{
  public:
    // Keeps a copy of the model as the dialog built it, applies the scripted edit, and returns the
    // scripted answer. In these tests 1 acts as OK and 2 as Cancel.
    int ShowModal(V24DialogModel& model) override
    {
        seen = model;
        if (edit)
            edit(model);
        return answer;
    }
    V24DialogModel seen;
    std::function<void(V24DialogModel&)> edit;
    int answer = 1;
};

class V24Dlg : public ::testing::Test
{
  protected:
    // The view is installed for each test and removed afterwards, so no later dialog reaches this
    // object.
    void SetUp() override { SetV24DialogView(&view); }
    void TearDown() override { SetV24DialogView(nullptr); }
    ScriptedView view;
    const int32_t devices[3] = {0, 2, 4};
    bool flags[DlgFlagCount] = {};
};

TEST_F(V24Dlg, ListsEveryExistingPortAndMapsTheSelectionToIt)
{
    // Device indexes 0, 2 and 4 become COM1, COM3 and COM5. The selection is a position in that
    // list, so Com__3 shows as 1 and choosing 2 stores Com__5.
    TV24_Dialog dlg(nullptr, 0, devices, 3);
    V24ParameterTag r = TV24Parameter().Record();
    r.Schnittstelle = Com__3;
    view.edit = [](V24DialogModel& m) { m.value[CtlSchnittstellen] = 2; };
    EXPECT_EQ(dlg.ShowSettings(flags, &r), 1);
    EXPECT_EQ(view.seen.ports, (std::vector<std::string>{"COM1", "COM3", "COM5"}));
    EXPECT_EQ(view.seen.value[CtlSchnittstellen], 1);
    EXPECT_EQ(view.seen.caption, "Einstellungen");
    EXPECT_EQ(view.seen.cancelText, "Abbrechen");
    EXPECT_EQ(r.Schnittstelle, Com__5);

    // The record's port is not in the list and nothing is chosen: kept.
    r.Schnittstelle = Com__2;
    view.edit = nullptr;
    EXPECT_EQ(dlg.ShowSettings(flags, &r), 1);
    // A port missing from the list shows as -1, and with no choice made the record keeps Com__2.
    EXPECT_EQ(view.seen.value[CtlSchnittstellen], -1);
    EXPECT_EQ(r.Schnittstelle, Com__2);
}

TEST_F(V24Dlg, OkWritesTheControlsBackCancelLeavesTheRecord)
{
    flags[DlgParitaet] = true;
    flags[DlgBaudrate] = true;
    // The second argument 1 gives the caption Settings where 0 gave Einstellungen. The flags
    // enable only parity and baud rate.
    TV24_Dialog dlg(nullptr, 1, devices, 3);
    V24ParameterTag r = TV24Parameter().Record();
    r.TXTimeOut = 10000; // beyond the up-down's 1000, left alone by the user
    const V24ParameterTag before = r;
    view.edit = [](V24DialogModel& m) {
        m.value[CtlParitaet] = 1;     // "gerade"
        m.value[CtlBaudrate] = 7;     // 115200
        m.value[CtlRXTimeout] = 5000; // typed beyond the range
        m.value[CtlNullZeichen] = 1;
        m.value[CtlNoString] = 1;
    };
    view.answer = 2;
    // Cancel returns 2 and leaves every byte of r as it was, edits included.
    EXPECT_EQ(dlg.ShowSettings(flags, &r), 2);
    EXPECT_TRUE(Same(r, before));
    EXPECT_TRUE(view.seen.enabled[CtlParitaet]);
    EXPECT_TRUE(view.seen.enabled[CtlBaudrate]);
    EXPECT_FALSE(view.seen.enabled[CtlDatenbit]);
    EXPECT_EQ(view.seen.caption, "Settings");
    // B__4800 shows as list position 2. Positions 7 and 9 give 115200 and 256000 in these tests.
    EXPECT_EQ(view.seen.value[CtlBaudrate], 2);

    view.answer = 1;
    // OK writes the controls back. The timeout typed beyond range is cut to 1000, while TXTimeOut
    // keeps 10000 because nobody touched it.
    EXPECT_EQ(dlg.ShowSettings(flags, &r), 1);
    EXPECT_EQ(r.Paritaet, Even);
    EXPECT_EQ(r.Baudrate, B115200);
    EXPECT_EQ(r.RXTimeOut, 1000);
    EXPECT_EQ(r.TXTimeOut, 10000);
    EXPECT_TRUE(r.KeinNullZeichen);
    EXPECT_TRUE(r.KeinString);
    EXPECT_EQ(r.DatenBits, D_8);

    SetV24DialogView(nullptr); // no front end: Cancel
    EXPECT_EQ(dlg.ShowSettings(flags, &r), 2);
}

TEST_F(V24Dlg, OpenDialogStoresTheChoiceInTheFile)
{
    const fs::path dir = fs::temp_directory_path() / ("v24dlg." + std::to_string(::getpid()));
    fs::create_directories(dir);
    platform::VirtualMessageLoop loop;
    const testsupport::ScopedLoop current(&loop);
    // An empty port table. The port in the inner scope is gone before the override is cleared.
    platform::SetPortTableOverride(std::vector<std::string>{});
    {
        TComPort port;
        port.StreamOn = true;
        port.SetNewConfigPath(dir.string().c_str());
        view.edit = [](V24DialogModel& m) { m.value[CtlBaudrate] = 9; };
        // With StreamOn and the config path set, confirming the dialog updates the record and
        // writes ComData.cfg into that directory.
        port.OpenDialog();
        EXPECT_EQ(port.DialogResult(), 1);
        EXPECT_EQ(port.V24()->Record().Baudrate, B256000);
        EXPECT_EQ(ReadAll(dir / "ComData.cfg")[12], 9);
    }
    platform::SetPortTableOverride(std::nullopt);
    fs::remove_all(dir);
}

} // namespace
