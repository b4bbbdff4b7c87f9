// The classic TI-TXT reader: a text it accepts becomes blocks that put every
// byte of the file at its own address (16-bit block addresses, the high
// blocks behind the low ones, the vector blocks last behind a separator),
// and no block is written outside the caller's array.
#include "fuzz/TiTxtImage.h"
#include "programmers/BSL_Unit.h"
#include "programmers/TiTxt.h"

#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly the input and exactly the blocks: ASan sees one byte too far.
    std::vector<char> text(data, data + size);
    constexpr int kMax = T_BSL430::kMaxBlocks;
    static ImageBlock blocks[kMax]; // a global: ASan guards its end
    int firstHigh = -2;
    TiTxtError err;
    const int last = TiTxtReader(text.data(), text.size(), blocks, kMax, firstHigh, err);
    if (last < 0) {
        FUZZ_CHECK(!err.Reason.empty(), "a refused text needs a reason");
        return 0;
    }
    FUZZ_CHECK(last < kMax);
    FUZZ_CHECK(firstHigh == -1 || (firstHigh >= 0 && firstHigh <= last + 1));

    fuzzimage::Memory image;
    bool separatorSeen = false;
    for (int i = 0; i <= last; ++i) {
        const ImageBlock& b = blocks[static_cast<size_t>(i)];
        if (IsSeparator(b)) {
            FUZZ_CHECK(firstHigh >= 0 && i > firstHigh && !separatorSeen, "separator at %d", i);
            separatorSeen = true;
            continue;
        }
        FUZZ_CHECK(b.Length > 4 && b.Length <= 250, "block %d has length %u", i, b.Length);
        const uint32_t n = b.Length - 4u;
        const bool high = firstHigh >= 0 && i >= firstHigh && !separatorSeen;
        const uint32_t base = b.Address + (high ? 0x10000u : 0u);
        // A block's address is 16 bits: it must not run over the 64K border.
        FUZZ_CHECK(b.Address + n <= 0x10000u, "block %d at 0x%X with %u bytes crosses 64K", i, base, n);
        if (separatorSeen)
            FUZZ_CHECK(b.Address + n >= 0xFE00u, "block %d behind the separator is no vector block", i);
        for (uint32_t k = 0; k < n; ++k)
            image[base + k].insert(b.Data[k]);
    }
    fuzzimage::ExpectImageHolds(fuzzimage::FileBytes(text.data(), text.size()), image);
    return 0;
}
