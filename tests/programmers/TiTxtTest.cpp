// The TI-TXT readers of the two loaders and their frames.
#include "BslFixture.h"

#include "programmers/BslFrames.h"
#include "programmers/TiTxt.h"
#include "sim/Bsl5xx.h"

#include <random>
#include <sys/wait.h>

using namespace bsltest;

namespace
{

// Runs the classic reader once, on construction, and keeps what it reports: the filled blocks, one
// pad marker per block, the index of the first high block, the index of the last block, and the
// error. Memory() then replays the blocks into a map of addresses and bytes, so tests can compare
// memory contents rather than block layouts.
struct Classic {
    std::vector<ImageBlock> blocks = std::vector<ImageBlock>(T_MAX);
    std::vector<uint8_t> pads = std::vector<uint8_t>(T_MAX);
    // Both stay at -1 unless the reader sets them; the malformed-file cases expect last to remain
    // -1.
    int firstHigh = -1;
    int last = -1;
    TiTxtError err;
    static constexpr int T_MAX = 1280;

    // max is the block capacity handed to the reader. The "full" case passes 2 so that a long
    // record overruns it.
    explicit Classic(const std::string& text, int max = T_MAX)
    {
        // The return value is the index of the last filled block, so an image of one block gives
        // 0. When the reader fails it fills err.
        last = TiTxtReader(text.data(), text.size(), blocks.data(), max, firstHigh, err, pads.data());
    }
    // Memory as the loader will program it.
    std::map<uint32_t, uint8_t> Memory() const
    {
        // From index firstHigh onward, each address is lifted by 0x10000 until a separator block
        // resets the flag. Blocks after the separator therefore land in the low 64K again. For
        // example, a block at Address 0x0100 with index firstHigh maps to 0x10100.
        std::map<uint32_t, uint8_t> mem;
        bool high = false;
        for (int i = 0; i <= last; ++i) {
            const ImageBlock& b = blocks[static_cast<size_t>(i)];
            if (IsSeparator(b)) {
                high = false;
                continue;
            }
            if (i == firstHigh)
                high = true;
            // Length counts 4 bytes more than the data. Three lines of 16 bytes give Length 52 and
            // 48 data bytes.
            for (int k = 0; k < b.Length - 4; ++k)
                mem[b.Address + (high ? 0x10000u : 0u) + static_cast<uint32_t>(k)] = b.Data[k];
        }
        return mem;
    }
};

// Does the same for the 5xx reader, which has a fixed capacity of 1280 blocks. Its blocks carry
// full addresses, so no high flag is needed, and Length counts 6 bytes beyond the data.
struct Five {
    std::vector<ImageBlock5xx> blocks = std::vector<ImageBlock5xx>(1280);
    int last = -1;
    TiTxtError err;
    explicit Five(const std::string& text)
    {
        last = TiTxtReader5xx(text.data(), text.size(), blocks.data(), 1280, err);
    }
    std::map<uint32_t, uint8_t> Memory() const
    {
        std::map<uint32_t, uint8_t> mem;
        for (int i = 0; i <= last; ++i) {
            const ImageBlock5xx& b = blocks[static_cast<size_t>(i)];
            for (int k = 0; k < b.Length - 6; ++k)
                mem[b.Address + static_cast<uint32_t>(k)] = b.Data[k];
        }
        return mem;
    }
};

// Every byte of the file at its own address; anything more is a 0xFF pad.
void ExpectSameMemory(const std::map<uint32_t, uint8_t>& reference, const std::map<uint32_t, uint8_t>& read)
{
    // Every byte of the reference must be read at the same address with the same value.
    for (const auto& [a, v] : reference) {
        auto it = read.find(a);
        ASSERT_TRUE(it != read.end()) << std::hex << "missing 0x" << a;
        ASSERT_EQ(it->second, v) << std::hex << "at 0x" << a;
    }
    // Bytes the reader added beyond the reference are allowed only as 0xFF pads.
    for (const auto& [a, v] : read) {
        if (!reference.count(a)) {
            ASSERT_EQ(v, 0xFF) << std::hex << "extra byte at 0x" << a;
        }
    }
}

// Builds count lines of perLine two-digit hex bytes, separated by spaces and ending in CRLF. A
// byte's value is (l * 16 + i) & 0xFF, so line l starts at l * 16 even when perLine is not 16.
std::string Lines(int count, int perLine = 16)
{
    std::string t;
    for (int l = 0; l < count; ++l) {
        for (int i = 0; i < perLine; ++i) {
            // Room for the two digits and the terminator.
            char b[4];
            std::snprintf(b, sizeof b, "%02X", (l * 16 + i) & 0xFF);
            t += b;
            t += i + 1 == perLine ? "\r\n" : " ";
        }
    }
    return t;
}

TEST(BslFrames, FixedVectors)
{
    uint8_t f[bsl::kMaxFrame];
    // The expected frames are fixed byte sequences, so any change to the framing or the checksum
    // fails these comparisons.
    size_t n = bsl::BuildFrame(f, 0x1E, 0x58, 0x58, 0x58, 0x58, nullptr, 0);
    EXPECT_EQ(std::vector<uint8_t>(f, f + n),
              (std::vector<uint8_t>{0x80, 0x1E, 0x04, 0x04, 0x58, 0x58, 0x58, 0x58, 0x7B, 0xE5}));
    n = bsl::BuildFrame(f, 0x16, 0x00, 0xFC, 0x02, 0xA5, nullptr, 0);
    EXPECT_EQ(std::vector<uint8_t>(f, f + n),
              (std::vector<uint8_t>{0x80, 0x16, 0x04, 0x04, 0x00, 0xFC, 0x02, 0xA5, 0x79, 0xB4}));

    const uint8_t version[] = {0x19};
    n = bsl::BuildFrame5xx(f, version, 1);
    EXPECT_EQ(std::vector<uint8_t>(f, f + n), (std::vector<uint8_t>{0x80, 0x01, 0x00, 0x19, 0xE8, 0x62}));

    // The byte-wise CRC agrees with the chip model's bit-wise one.
    std::mt19937 rng(5);
    // There are 50 buffers with lengths from 0 to 299, the empty buffer included. The fixed seed
    // makes every run draw the same data.
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> d(rng() % 300);
        for (auto& b : d)
            b = static_cast<uint8_t>(rng());
        EXPECT_EQ(bsl::Crc16(d.data(), d.size()), sim::Bsl5xx::Crc(d.data(), d.size()));
    }
}

TEST(TiTxtReader, BlocksAndPadding)
{
    // Three lines of 16 bytes give one block with Length 48 + 4.
    Classic one("@FC00\r\n" + Lines(3) + "q\r\n");
    ASSERT_EQ(one.last, 0);
    EXPECT_EQ(one.blocks[0].Address, 0xFC00);
    EXPECT_EQ(one.blocks[0].Length, 52);
    EXPECT_EQ(one.firstHigh, -1);

    // 15 bytes before another record: padded with 0xFF; the last record is not.
    Classic pad("@E000\r\n" + Lines(1, 15) + "@E100\r\n" + Lines(1, 15) + "q\r\n");
    ASSERT_EQ(pad.last, 1);
    EXPECT_EQ(pad.blocks[0].Length, 4 + 16);
    EXPECT_EQ(pad.blocks[0].Data[15], 0xFF);
    EXPECT_EQ(pad.blocks[1].Length, 4 + 16); // the last one too: the loader takes words only

    // 17 lines: 240 bytes, then 32 at the address + 240.
    Classic cut("@E000\r\n" + Lines(17) + "q\r\n");
    ASSERT_EQ(cut.last, 1);
    EXPECT_EQ(cut.blocks[0].Length, 4 + 240);
    EXPECT_EQ(cut.blocks[1].Address, 0xE000 + 240);
    EXPECT_EQ(cut.blocks[1].Length, 4 + 32);
}

// An odd count at a 15-line cut, and an odd record followed by one right
// behind it: blocks stay even and every byte keeps its address.
TEST(TiTxtReader, OddCountsKeepAddresses)
{
    // 7 * 16 + 15 + 10 * 16 gives 287 bytes. Wherever the cut falls in that odd run, block 0 must
    // stay even, and block 1 must start right after block 0's data.
    const std::string oddCut = "@E000\r\n" + Lines(7) + Lines(1, 15) + Lines(10) + "q\r\n";
    Classic a(oddCut);
    ASSERT_EQ(a.last, 1);
    EXPECT_EQ(a.blocks[0].Length % 2, 0);
    EXPECT_EQ(a.blocks[1].Address, 0xE000 + a.blocks[0].Length - 4);
    ExpectSameMemory(ReferenceImage(oddCut), a.Memory());

    // The first record fills 0xE000..0xE00E and the second starts at the odd address 0xE00F, so 47
    // bytes run from 0xE000 to 0xE02E. Making the blocks even adds one byte, which gives 48.
    // ExpectSameMemory accepts that byte only as 0xFF.
    const std::string adjacent = "@E000\r\n" + Lines(1, 15) + "@E00F\r\n" + Lines(2) + "q\r\n";
    Classic b(adjacent);
    ExpectSameMemory(ReferenceImage(adjacent), b.Memory());
    for (int i = 0; i <= b.last; ++i)
        EXPECT_EQ(b.blocks[static_cast<size_t>(i)].Address % 2, 0) << i;
    EXPECT_EQ(b.Memory().size(), ReferenceImage(adjacent).size() + 1); // a filler behind the last byte
}

// Every block at an even address with an even count, whatever the records;
// a pad never lands outside the 64K of a classic block.
TEST(TiTxtReader, BlocksAreEvenAndPadsStayInside)
{
    // The cases are a lone byte at 0xFFFF followed by an address line with no data, records that
    // start at odd addresses, and a byte at 0x1FFFF together with three bytes that start at 0xFFFE
    // and run past 0xFFFF.
    const std::string texts[] = {
        "@FFFF\r\nFF\r\n@F\r\nq\r\n",
        "@E001\r\n01 02 03\r\n@E101\r\n04 05\r\n@F000\r\n06\r\nq\r\n",
        "@1FFFF\r\n07\r\n@FFFE\r\n08 09 0A\r\nq\r\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Classic c(text);
        ASSERT_GE(c.last, 0) << c.err.Reason;
        Five f(text);
        ASSERT_GE(f.last, 0) << f.err.Reason;
        ExpectSameMemory(ReferenceImage(text), c.Memory());
        ExpectSameMemory(ReferenceImage(text), f.Memory());
        for (int i = 0; i <= c.last; ++i) {
            const ImageBlock& b = c.blocks[static_cast<size_t>(i)];
            EXPECT_EQ(b.Address % 2, 0) << i;
            EXPECT_EQ(b.Length % 2, 0) << i;
        }
        for (int i = 0; i <= f.last; ++i) {
            const ImageBlock5xx& b = f.blocks[static_cast<size_t>(i)];
            EXPECT_EQ(b.Address % 2, 0u) << i;
            EXPECT_EQ(b.Length % 2, 0) << i;
        }
        // A pad for an odd end at 0xFFFF must not go to 0x10000, which a 16-bit classic block
        // would turn into 0x0000.
        EXPECT_FALSE(c.Memory().count(0)) << "a pad wrapped to 0x0000";
    }
    // The byte at 0xFFFF alone: one word at 0xFFFE whose first byte is a pad.
    Classic top(texts[0]);
    ASSERT_EQ(top.last, 0);
    EXPECT_EQ(top.blocks[0].Address, 0xFFFE);
    EXPECT_EQ(top.blocks[0].Length, 6);
    EXPECT_EQ(top.pads[0], kPadFirst);
}

TEST(TiTxtReader, HighBlocksAndVectors)
{
    // Low code, a run across 64K, high code, vectors, and low code behind
    // the high part in the file.
    const std::string text = MakeTiTxt({{0x4000, Pattern(100, 1)},
                                        {0xFFE0, Vectors(0x4000)},
                                        {0xFFF8, Pattern(0x20, 2)}, // crosses into 0x10000
                                        {0x10100, Pattern(300, 3)},
                                        {0x5000, Pattern(50, 4)}});
    // MakeTiTxt writes the records in the order given, so the low record at 0x5000 comes after the
    // high one in the file.
    Classic c(text);
    ASSERT_GE(c.last, 0);
    ExpectSameMemory(ReferenceImage(text), c.Memory());
    ASSERT_GT(c.firstHigh, 0);
    // Each low block's data must end below 0xFE00; the vector area is written after the separator.
    for (int i = 0; i < c.firstHigh; ++i) // low blocks first, none in the top segment
        EXPECT_LT(c.blocks[static_cast<size_t>(i)].Address + c.blocks[static_cast<size_t>(i)].Length - 4, 0xFE00);
    int sep = -1;
    for (int i = 0; i <= c.last; ++i)
        if (IsSeparator(c.blocks[static_cast<size_t>(i)]))
            sep = i;
    ASSERT_GT(sep, c.firstHigh);
    // The two blocks after the separator are the vector record and the run at 0xFFF8, in that
    // order. Memory() maps both without the 0x10000 lift.
    EXPECT_EQ(c.blocks[static_cast<size_t>(sep + 1)].Address, 0xFFE0);
    EXPECT_EQ(c.blocks[static_cast<size_t>(sep + 2)].Address, 0xFFF8);

    // High blocks without vectors get no separator.
    Classic noVectors(MakeTiTxt({{0x4000, Pattern(20, 1)}, {0x10000, Pattern(20, 2)}}));
    ASSERT_EQ(noVectors.last, 1);
    EXPECT_EQ(noVectors.firstHigh, 1);
    EXPECT_FALSE(IsSeparator(noVectors.blocks[1]));
}

TEST(TiTxtReader, MalformedFilesNameTheLine)
{
    // For each case: the text, the line the error must name (0 when the text has no lines at all),
    // and a piece of the reason.
    struct Case {
        std::string text;
        int line;
        const char* reason;
    } cases[] = {
        {"01 02\r\n@E000\r\n", 1, "before the first address"},
        {"@E000\r\n01 02 0304\r\n", 2, "not separated"},
        {"@E000\r\n" + Lines(1, 17), 2, "more than 16"},
        {"@20000\r\n01 02\r\n", 1, "beyond"},
        {"@1FFFE\r\n01 02 03\r\n", 2, "past"},
        {"@E000\r\n01 0G\r\n", 2, "'G'"},
        {"@E0X0\r\n", 1, "not a hexadecimal number"},
        {"@E000\r\n01 2\r\n", 2, "one digit"},
        {"q\r\n", 1, "no data"},
        {"", 0, "no data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Classic r(c.text);
        EXPECT_EQ(r.last, -1);
        EXPECT_EQ(r.err.Line, c.line);
        EXPECT_NE(r.err.Reason.find(c.reason), std::string::npos) << r.err.Reason;
    }
    // 40 lines make 640 bytes, which would need blocks of 240, 240 and 160 bytes. The capacity of
    // 2 is too small, and the reason must name it.
    Classic full("@E000\r\n" + Lines(40), 2);
    EXPECT_EQ(full.last, -1);
    EXPECT_NE(full.err.Reason.find("holds 2"), std::string::npos) << full.err.Reason;
}

TEST(TiTxtReader5xx, VectorBlocksGoLastWithoutSeparator)
{
    const std::string text = MakeTiTxt({{0x5C00, Pattern(500, 1)},
                                        {0xFF80, Vectors(0x5C00)},
                                        {0xFFF0, Pattern(0x30, 2)}, // runs on into 0x10000
                                        {0x8000, Pattern(15, 3)},
                                        {0x8100, Pattern(20, 4)}});
    Five f(text);
    ASSERT_GE(f.last, 0);
    ExpectSameMemory(ReferenceImage(text), f.Memory());
    // Counting back from the end, the blocks are the 0xFFF0 run at last, the vectors at last - 1,
    // the 0x8100 record at last - 2 and the 15-byte 0x8000 record at last - 3.
    EXPECT_EQ(f.blocks[static_cast<size_t>(f.last - 1)].Address, 0xFF80u);
    EXPECT_EQ(f.blocks[static_cast<size_t>(f.last)].Address, 0xFFF0u);
    EXPECT_EQ(f.blocks[static_cast<size_t>(f.last)].Length, 6 + 0x30);   // no split at 64K
    EXPECT_EQ(f.blocks[static_cast<size_t>(f.last - 3)].Length, 6 + 16); // 15 bytes padded

    // The 5xx reader keeps an address such as 0x30000 whole, while the classic reader rejects
    // @20000 as "beyond".
    Five high(MakeTiTxt({{0x30000, Pattern(10, 1)}}));
    EXPECT_EQ(high.last, 0);
    EXPECT_EQ(high.blocks[0].Address, 0x30000u);
}

// srec_cat reads the same generated files to the same memory.
TEST(TiTxtReader, AgreesWithSrecCat)
{
    // The test is skipped rather than failed when the tool is not on PATH.
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    // mkdtemp replaces the X characters in place; the directory is removed after the last round.
    char tmpl[] = "/tmp/dl-titxt-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl;
    std::mt19937 rng(1234);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Records in a random order, odd and even, some crossing 64K.
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> recs;
        // Records start at an even address between 0x1000 and 0x107E and are 1 to 700 bytes long.
        // The gap after a record is 0 when a draw is divisible by 3 and otherwise 0 to 0x2FFF.
        // Generation stops once the next address reaches 0x1F000.
        uint32_t at = 0x1000 + (rng() % 64) * 2;
        const int count = 1 + static_cast<int>(rng() % 8);
        for (int r = 0; r < count && at < 0x1F000; ++r) {
            const size_t len = 1 + rng() % 700;
            std::vector<uint8_t> bytes(len);
            for (auto& b : bytes)
                b = static_cast<uint8_t>(rng());
            recs.push_back({at, bytes});
            at += static_cast<uint32_t>(len) + (rng() % 3 == 0 ? 0 : (rng() % 0x3000));
        }
        // Every third round adds a vector record. It can overlap a random record, and srec_cat
        // then refuses the file, so that round is skipped.
        if (round % 3 == 0)
            recs.push_back({0xFFE0, Vectors(0x4000)});
        std::shuffle(recs.begin(), recs.end(), rng);
        const std::string text = MakeTiTxt(recs);
        const std::string in = dir + "/in.txt", out = dir + "/out.s";
        {
            std::FILE* f = std::fopen(in.c_str(), "wb");
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        const std::string cmd = "srec_cat " + in + " -ti_txt -o " + out + " -motorola 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) // srec_cat refuses overlapping records
            continue;
        std::map<uint32_t, uint8_t> ref;
        std::FILE* f = std::fopen(out.c_str(), "rb");
        ASSERT_TRUE(f);
        char line[600];
        while (std::fgets(line, sizeof line, f)) {
            // Only S1, S2 and S3 data records are read; their address field is 2, 3 or 4 bytes
            // long.
            const char type = line[1];
            if (type < '1' || type > '3')
                continue;
            auto hex = [&](int pos) {
                return static_cast<uint32_t>(std::stoul(std::string(line + pos, 2), nullptr, 16));
            };
            const int addrBytes = type - '0' + 1;
            // The count covers the address, the data and the checksum. For example, an S1 record
            // with a count of 0x13 holds 19 - 2 - 1 = 16 data bytes.
            const uint32_t n = hex(2);
            uint32_t addr = 0;
            for (int k = 0; k < addrBytes; ++k)
                addr = addr * 256 + hex(4 + 2 * k);
            for (uint32_t k = 0; k + static_cast<uint32_t>(addrBytes) + 1 < n; ++k)
                ref[addr + k] = static_cast<uint8_t>(hex(4 + 2 * addrBytes + 2 * static_cast<int>(k)));
        }
        std::fclose(f);
        const Classic classic(text);
        const Five five(text);
        ExpectSameMemory(ref, classic.Memory());
        ExpectSameMemory(ref, five.Memory());
        for (int i = 0; i <= classic.last; ++i) {
            const ImageBlock& b = classic.blocks[static_cast<size_t>(i)];
            // The OR is even only if the address and the length are both even.
            EXPECT_EQ((b.Address | b.Length) % 2, 0);
        }
        for (int i = 0; i <= five.last; ++i) {
            const ImageBlock5xx& b = five.blocks[static_cast<size_t>(i)];
            EXPECT_EQ((b.Address | b.Length) % 2, 0u);
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
