// The 5xx loader's image reader (T_BSL_54XX_430::ParseImage): a text it
// accepts becomes blocks with full addresses that put every byte of the file
// at its own address, vector blocks last, none outside the caller's array.
#include "fuzz/TiTxtImage.h"
#include "programmers/BSL_54XX_Unit.h"

#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* loader = new T_BSL_54XX_430(TLoaderContext{});
    std::vector<char> text(data, data + size);
    constexpr int kMax = T_BSL430::kMaxBlocks;
    static ImageBlock5xx blocks[kMax]; // a global: ASan guards its end
    const int last = loader->ParseImage(text.data(), text.size(), blocks);
    if (last < 0) {
        FUZZ_CHECK(!loader->ParseError().Reason.empty(), "a refused text needs a reason");
        return 0;
    }
    FUZZ_CHECK(last < kMax);

    fuzzimage::Memory image;
    bool vectorsSeen = false;
    for (int i = 0; i <= last; ++i) {
        const ImageBlock5xx& b = blocks[static_cast<size_t>(i)];
        FUZZ_CHECK(b.Length > 6 && b.Length <= 252, "block %d has length %u", i, b.Length);
        const uint32_t n = b.Length - 6u;
        FUZZ_CHECK(b.Address + n <= 0x1000000u, "block %d runs past 24 bits", i);
        const bool vector = b.Address < 0x10000u && b.Address + n >= 0xFE00u;
        FUZZ_CHECK(vector || !vectorsSeen, "block %d follows a vector block", i);
        vectorsSeen = vectorsSeen || vector;
        for (uint32_t k = 0; k < n; ++k)
            image[b.Address + k].insert(b.Data[k]);
    }
    fuzzimage::ExpectImageHolds(fuzzimage::FileBytes(text.data(), text.size()), image);
    return 0;
}
