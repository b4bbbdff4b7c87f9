// The raw-image loader: its CRC, the padded image with its trailer, the
// packets, and whole jobs against the simulated instrument and its boot
// loader in virtual time (modes, rates, loader versions, faults).
#include "programmers/BslFixture.h"
#include "programmers/EMF_LoadUnit.h"
#include "programmers/EmfImages.h"
#include "sim/EmfBootLoader.h"
#include "sim/SimInstrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// Deterministic test data: each byte mixes its index with the seed, and the i >> 7 term shifts the
// pattern by one every 128 bytes so neighbouring blocks differ; for seed 1 the first bytes are
// 101, 114 and 127.
std::vector<uint8_t> FileBytes(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 13 + seed * 101 + (i >> 7)) & 0xFF);
    return v;
}

// True when part occurs anywhere in text; used to match pieces of failure reasons, dialog texts
// and the raw bytes the host sent.
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Each test gets a fresh simulated instrument whose firmware answers the start command A.1000 at
// 19200 baud after 5 ms, with the simulated boot loader installed in it and the fixture's line
// connected to it.
class Emf : public bsltest::BslFixture
{
  protected:
    void SetUp() override
    {
        BslFixture::SetUp();
        instrument = std::make_unique<sim::SimInstrument>();
        loader = std::make_unique<sim::EmfBootLoader>();
        instrument->personality().startCommand = "A.1000";
        instrument->personality().baud = 19200;
        instrument->personality().answerDelayMs = 5;
        loader->Install(*instrument);
        Connect(instrument.get());
    }

    // Writes the file as IMAGE.BIN, builds a new loader for the given mode and runs the whole job;
    // prog is replaced on every call, so FailureReason, PacketsBuilt and IsNewLoader describe the
    // latest run.
    bool Run(const std::vector<uint8_t>& file, int mode = 0)
    {
        WriteFile("IMAGE.BIN", std::string(file.begin(), file.end()));
        prog = std::make_unique<T_EMFLoader>(Context(mode));
        return prog->Program("IMAGE.BIN");
    }

    // The loader received the padded file with its trailer, found nothing
    // wrong and started the new firmware.
    void ExpectProgrammed(const std::vector<uint8_t>& file)
    {
        // Received must equal the file padded with 0xFF and followed by the length and CRC, as
        // built by emftest::Expected.
        EXPECT_EQ(loader->Received(), emftest::Expected(file));
        EXPECT_TRUE(loader->TrailerOk());
        EXPECT_TRUE(loader->Started());
        // The streamed front() is evaluated only when the expectation fails, that is, only when
        // the list is not empty.
        EXPECT_TRUE(loader->Errors().empty()) << loader->Errors().front();
        EXPECT_TRUE(NoTimerLent());
        EXPECT_TRUE(dialogs.boxes.empty());
    }

    // What the instrument and its loader heard, for a failure message.
    std::string Heard() const
    {
        std::string t = "\ninstrument heard:";
        for (const std::string& c : instrument->Commands())
            t += " [" + c + "]";
        t += "\nloader found:";
        for (const std::string& e : loader->Errors())
            t += " [" + e + "]";
        return t;
    }

    // prog, loader and instrument are released after the base fixture's teardown: the programmer
    // first and the instrument last.
    void TearDown() override
    {
        BslFixture::TearDown();
        prog.reset();
        loader.reset();
        instrument.reset();
    }

    std::unique_ptr<sim::SimInstrument> instrument;
    std::unique_ptr<sim::EmfBootLoader> loader;
    std::unique_ptr<T_EMFLoader> prog;
};

} // namespace

// 0x31C3 is the usual CRC-16 check value for the nine ASCII digits; the loader's CRC and the
// simulation's must both give it, and they must also agree on 1000 patterned bytes.
TEST(EmfCrc, CheckValueAndTheSimulatedLoaderAgree)
{
    const std::string check = "123456789";
    const auto* p = reinterpret_cast<const uint8_t*>(check.data());
    EXPECT_EQ(emf::Crc16(p, check.size()), 0x31C3);
    EXPECT_EQ(sim::EmfBootLoader::Crc(p, check.size()), 0x31C3);
    const std::vector<uint8_t> data = FileBytes(1000, 7);
    EXPECT_EQ(emf::Crc16(data.data(), data.size()), sim::EmfBootLoader::Crc(data.data(), data.size()));
}

// Padding adds at least one 0xFF and stops when the size plus the six trailer bytes is a multiple
// of 128: 121 bytes become 122 (one block), 122 become 123 and then 250 (two blocks), and 250
// become 378 (three). Length is the padded size without the trailer.
TEST(EmfImage, PaddingTrailerAndBlockCountBySize)
{
    struct Case {
        size_t size;
        int32_t blocks;
        uint32_t length;
    };
    const Case cases[] = {
        {1, 1, 122},   {121, 1, 122}, {122, 2, 250}, {123, 2, 250},
        {250, 3, 378}, {249, 2, 250}, {256, 3, 378}, {128 * 300, 301, 128 * 301 - 6},
    };
    T_EMFLoader prog(TLoaderContext{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> file = FileBytes(c.size);
        ASSERT_TRUE(prog.LoadImage(file.data(), file.size()));
        EXPECT_EQ(prog.Blocks(), c.blocks);
        EXPECT_EQ(prog.Length(), c.length);
        const std::vector<uint8_t> expected = emftest::Expected(file);
        // Checks the helper itself: its output must fill exactly that many whole 128-byte blocks
        // before it can serve as the reference image.
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.blocks) * 128);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), prog.Image()));
    }
    const uint8_t none = 0;
    // A zero-length file yields no image.
    EXPECT_FALSE(prog.LoadImage(&none, 0));
}

// Each packet is 133 bytes: 0x01, the block number modulo 256, its complement 0xFF minus that
// number, 128 image bytes and the block's CRC with the high byte first, unlike the little-endian
// CRC in the trailer. Running to 257 crosses the wrap: packet 256 carries 0x00 and 0xFF, and
// packet 257 carries 0x01 again.
TEST(EmfImage, PacketsCarryNumberComplementBlockAndCrc)
{
    T_EMFLoader prog(TLoaderContext{});
    const std::vector<uint8_t> file = FileBytes(128 * 300);
    ASSERT_TRUE(prog.LoadImage(file.data(), file.size()));
    for (int k = 1; k <= 257; ++k) {
        prog.BuildNextPacket();
        const uint8_t* p = prog.Packet();
        ASSERT_EQ(p[0], 0x01);
        ASSERT_EQ(p[1], static_cast<uint8_t>(k));
        ASSERT_EQ(p[2], static_cast<uint8_t>(0xFF - k));
        // With 300 whole blocks of file, the first 257 blocks are file bytes only, so the data can
        // be compared with the file itself.
        ASSERT_TRUE(std::equal(p + 3, p + 131, file.begin() + (k - 1) * 128));
        const uint16_t crc = sim::EmfBootLoader::Crc(p + 3, 128);
        ASSERT_EQ(p[131], crc >> 8);
        ASSERT_EQ(p[132], crc & 0xFF);
        if (k == 1) {
            EXPECT_EQ(std::vector<uint8_t>(p, p + 3), (std::vector<uint8_t>{0x01, 0x01, 0xFE}));
        }
        if (k == 256) {
            EXPECT_EQ(std::vector<uint8_t>(p, p + 3), (std::vector<uint8_t>{0x01, 0x00, 0xFF}));
        }
    }
}

TEST_F(Emf, SmallFilesFitTheirPacketsWithTheTrailer)
{
    // Sizes at the block edges from the padding table: 121 bytes fit one packet with the trailer,
    // 122 need two and 250 need three.
    for (const size_t size : {121u, 122u, 250u}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> file = FileBytes(size, static_cast<uint32_t>(size));
        ASSERT_TRUE(Run(file)) << prog->FailureReason();
        ExpectProgrammed(file);
        EXPECT_EQ(prog->PacketsBuilt(), size == 121 ? 1 : size == 122 ? 2 : 3);
        loop.Advance(10000); // the new firmware is up again
    }
}

TEST_F(Emf, StartByModeRateAndLoaderVersion)
{
    struct Case {
        int mode;
        bool noSensor, lowBaud;
        const char* version;
        const char* command; // what the instrument heard
        bool twoStage;
        uint32_t baud; // of the packet transfer
    };
    // In these rows LowBaud gives #3 at 9600 baud and otherwise #7 at 115200. Mode 0 starts with
    // 1250, mode 1 with 1255, or 1256 without a sensor, and mode 2 with 1256; every 1256 start
    // runs in two stages.
    const Case cases[] = {
        {0, false, false, "1.06", "A.1250#7", false, 115200}, {1, false, false, "1.05", "A.1255#7", false, 115200},
        {0, false, true, "1.05", "A.1250#3", false, 9600},    {1, true, false, "1.06", "A.1256#7", true, 115200},
        {2, false, false, "1.10", "A.1256#7", true, 115200},  {2, false, true, "1.06", "A.1256#3", true, 9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" loader ") + c.version);
        NextCase();
        loader->config().version = c.version;
        info.NoSensor = c.noSensor;
        info.LowBaud = c.lowBaud;
        const std::vector<uint8_t> file = FileBytes(1000, 3);
        ASSERT_TRUE(Run(file, c.mode)) << prog->FailureReason() << Heard();
        ExpectProgrammed(file);
        EXPECT_EQ(loader->StartCommand(), c.command);
        EXPECT_EQ(loader->TwoStage(), c.twoStage);
        EXPECT_EQ(loader->LoaderBaud(), c.baud);
        // Versions are compared as strings, which orders these same-format versions correctly, so
        // 1.10 counts as new and 1.05 as old.
        EXPECT_EQ(prog->IsNewLoader(), std::string(c.version) >= "1.06");
        EXPECT_EQ(instrument->Commands(), (std::vector<std::string>{"A.1000", c.command}));
        // The first stage hears its own command, always for 9600 baud.
        const std::string sent(line->HostSent().begin(), line->HostSent().end());
        EXPECT_EQ(Has(sent, c.command + std::string("\r\nA.1250#3\r\n")), c.twoStage);
        // The port is back at the instrument's settings.
        EXPECT_EQ(line->HostSettings().baud, 19200u);
    }
}

TEST_F(Emf, NewLoaderGetsTheAccessTextBehindEveryCommandByte)
{
    loader->config().version = "1.06";
    const std::vector<uint8_t> file = FileBytes(300);
    ASSERT_TRUE(Run(file));
    const std::vector<uint8_t>& sent = line->HostSent();
    const std::string all(sent.begin(), sent.end());
    // The explicit length of seven keeps the trailing NUL, which the plain literal constructor
    // would stop at; each of the new loader's command bytes u, c and r must be followed by the
    // access text and that NUL.
    const std::string tail("6481\r\n\0", 7);
    for (const char b : {'u', 'c', 'r'})
        EXPECT_TRUE(Has(all, std::string(1, b) + tail)) << b;
    EXPECT_TRUE(prog->IsNewLoader());
}

TEST_F(Emf, RepeatedAndDamagedPacketsAreSentAgain)
{
    struct Case {
        int nak, times, corrupt;
    };
    // The cases refuse packet 3 once, refuse packet 1 ten times, damage packet 2 once, and refuse
    // packet 258 twice, which lies past the wrap of the one-byte packet number.
    for (const Case c : {Case{3, 1, 0}, Case{1, 10, 0}, Case{0, 0, 2}, Case{258, 2, 0}}) {
        SCOPED_TRACE(c.nak * 100 + c.corrupt);
        NextCase();
        loader->faults.nakPacket = c.nak;
        loader->faults.nakTimes = c.times;
        loader->faults.corruptPacket = c.corrupt;
        // 700 bytes pad to 762, plus the trailer that makes six packets; 128 * 260 bytes need 261
        // packets, enough to reach packet 258.
        const std::vector<uint8_t> file = FileBytes(c.nak > 255 ? 128 * 260 : 700, 5);
        ASSERT_TRUE(Run(file)) << prog->FailureReason();
        ExpectProgrammed(file);
        // A damaged packet costs one refusal and a refused one costs nakTimes refusals; in each
        // case the job must still deliver the exact image.
        EXPECT_EQ(loader->Refusals(), c.corrupt ? 1 : c.times);
    }
}

TEST_F(Emf, LoaderThatRefusesAPacketForeverEndsTheJob)
{
    // With nakTimes -1, packet 2 is refused on every try; the job must give up within 30000 ticks
    // after eleven tries of that packet, so the loader saw packet 1 once and packet 2 eleven
    // times.
    loader->faults.nakPacket = 2;
    loader->faults.nakTimes = -1;
    const uint32_t t0 = loop.TickCount();
    EXPECT_FALSE(Run(FileBytes(700)));
    EXPECT_LT(loop.TickCount() - t0, 30000u);
    EXPECT_TRUE(Has(prog->FailureReason(), "packet 2 11 times")) << prog->FailureReason();
    EXPECT_EQ(loader->Packets(), 1 + 11);
    EXPECT_FALSE(loader->Started());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Error in bootloader !!  Programming abort.");
    EXPECT_EQ(dialogs.boxes[0].caption, "Error");
    EXPECT_TRUE(NoTimerLent());
    EXPECT_EQ(line->HostSettings().baud, 19200u);
}

TEST_F(Emf, WrongChecksumIsAFailureAndTheFirmwareIsNotStarted)
{
    // The simulated loader takes in the whole image and then reports a wrong checksum, which must
    // fail the job and show one error box.
    loader->faults.wrongChecksum = true;
    const std::vector<uint8_t> file = FileBytes(500);
    EXPECT_FALSE(Run(file));
    EXPECT_EQ(loader->Received(), emftest::Expected(file)); // the image itself arrived
    EXPECT_FALSE(loader->Started());
    // Nothing followed the transfer's end ('c' and the access text).
    const std::vector<uint8_t>& sent = line->HostSent();
    EXPECT_EQ(std::string(sent.end() - 8, sent.end()), std::string("c6481\r\n\0", 8));
    EXPECT_TRUE(Has(prog->FailureReason(), "checksum")) << prog->FailureReason();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Error in bootloader !!  Programming abort.");
}

TEST_F(Emf, SilenceEndsTheJobAfterTenSeconds)
{
    struct Case {
        int silentAt;
        const char* reason;
        const char* box;
    };
    // Silence at packet 2 fails the job mid-transfer with the bootloader error box. A firmware
    // that expects A.9999 never answers A.1000, which fails the job before any transfer with the
    // not-available box.
    const Case cases[] = {
        {2, "fell silent for 10 s (packet 2 of", "Error in bootloader !!  Programming abort."},
        {-1, "did not answer A.1000", "bootloader in target not available!!  Programming abort."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        NextCase();
        if (c.silentAt > 0)
            loader->faults.silentAtPacket = c.silentAt;
        else
            instrument->personality().startCommand = "A.9999"; // the firmware ignores A.1000
        EXPECT_FALSE(Run(FileBytes(700)));
        EXPECT_TRUE(Has(prog->FailureReason(), c.reason)) << prog->FailureReason();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, c.box);
        EXPECT_TRUE(NoTimerLent());
        EXPECT_EQ(line->HostSettings().baud, 19200u);
    }
}

TEST_F(Emf, EmptyOrOversizedFileIsRefusedBeforeAnythingIsSent)
{
    // An empty file is refused, and its name appears both in the box and in the failure reason.
    EXPECT_FALSE(Run({}));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(Has(dialogs.boxes[0].text, "IMAGE.BIN")) << dialogs.boxes[0].text;
    EXPECT_TRUE(Has(dialogs.boxes[0].text, "empty")) << dialogs.boxes[0].text;
    EXPECT_TRUE(Has(prog->FailureReason(), "IMAGE.BIN"));

    dialogs.boxes.clear();
    // One byte over kMaxFileSize is refused as well; the line check below covers both runs, since
    // neither may have sent anything.
    EXPECT_FALSE(Run(std::vector<uint8_t>(emf::kMaxFileSize + 1, 0x55)));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(Has(dialogs.boxes[0].text, "IMAGE.BIN")) << dialogs.boxes[0].text;
    EXPECT_TRUE(Has(dialogs.boxes[0].text, "larger")) << dialogs.boxes[0].text;
    EXPECT_TRUE(line->HostSent().empty());
    EXPECT_TRUE(NoTimerLent());

    // The largest file that fits goes through the loader's image area.
    EXPECT_TRUE(prog->LoadImage(std::vector<uint8_t>(emf::kMaxFileSize, 1).data(), emf::kMaxFileSize));
    // With kMaxFileSize bytes, the padded length plus the six-byte trailer equals the largest
    // whole number of 128-byte blocks in kImageCapacity.
    EXPECT_EQ(prog->Length() + 6, emf::kImageCapacity / 128 * 128);
}
