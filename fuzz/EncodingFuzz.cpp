// Windows-1252 <-> UTF-8 / UTF-16: every Windows-1252 text survives both
// round trips; any UTF-8 or UTF-16 input gives a text that converts back to
// itself; the decoder steps through every byte exactly once; a text file in
// each encoding with a mark reads back as written.
#include "fuzz/FuzzCheck.h"
#include "platform/Encoding.h"
#include "platform/Files.h"

#include <string>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // Taken as Windows-1252.
    FUZZ_CHECK(Utf8ToCp1252(Cp1252ToUtf8(bytes)) == bytes, "UTF-8 round trip");
    FUZZ_CHECK(Utf16ToCp1252(Cp1252ToUtf16(bytes)) == bytes, "UTF-16 round trip");
    FUZZ_CHECK(Cp1252ToUtf16(bytes).size() == bytes.size());
    for (TextEncoding enc : {TextEncoding::Utf8Bom, TextEncoding::Utf16LeBom, TextEncoding::Utf16BeBom}) {
        TextEncoding read = TextEncoding::Ansi;
        FUZZ_CHECK(DecodeTextFile(EncodeTextFile(bytes, enc), read) == bytes, "file encoding %d", int(enc));
        FUZZ_CHECK(read == enc);
    }

    // Taken as UTF-8: the decoder covers every byte once, each ill-formed
    // part becomes one '?'.
    size_t chars = 0;
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        const size_t used = DecodeUtf8(bytes, i, cp);
        FUZZ_CHECK(used >= 1 && used <= 4 && i + used <= bytes.size(), "step %zu at %zu", used, i);
        FUZZ_CHECK(cp == kNoCharacter || (cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)), "U+%X", cp);
        i += used;
        ++chars;
    }
    const std::string narrow = Utf8ToCp1252(bytes);
    FUZZ_CHECK(narrow.size() == chars, "%zu characters, %zu bytes out", chars, narrow.size());
    FUZZ_CHECK(Utf8ToCp1252(Cp1252ToUtf8(narrow)) == narrow);

    // Taken as UTF-16 code units.
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    const std::string fromUnits = Utf16ToCp1252(units);
    FUZZ_CHECK(fromUnits.size() <= units.size());
    FUZZ_CHECK(Utf16ToCp1252(Cp1252ToUtf16(fromUnits)) == fromUnits);

    // Any file: lines never hold a line break.
    TextEncoding enc = TextEncoding::Ansi;
    for (const std::string& line : SplitTextLines(DecodeTextFile(bytes, enc)))
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    return 0;
}
