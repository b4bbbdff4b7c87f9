// ProgDevice.ini: any file is read into at most 255 device entries whose
// every field ends inside its width, start and abort texts that end inside
// theirs, a start mode 0..5 and a file type 0..3; nothing is written beyond.
#include "fuzz/FormOnce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TUpdateForm& f = fuzzform::Form();
    fuzzfiles::Write(fuzzfiles::Path("ProgDevice.ini"), data, size);
    f.ConfigNotes.clear();
    f.StartMode = 0;
    FUZZ_CHECK(f.ReadProgDeviceIni(fuzzfiles::Path("ProgDevice.ini")) == 0,
               "a ProgDevice.ini that is there was refused");
    FUZZ_CHECK(f.DeviceCount >= 0 && f.DeviceCount <= kMaxDevices, "%d devices", f.DeviceCount);
    for (int i = 0; i < f.DeviceCount; ++i) {
        const TDeviceEntry& d = f.DeviceTable[i];
        using fuzzform::ExpectTerminated;
        ExpectTerminated(d.DeviceNrDef, "DeviceNrDef");
        ExpectTerminated(d.DeviceNr, "DeviceNr");
        ExpectTerminated(d.DeviceName, "DeviceName");
        ExpectTerminated(d.ProgFile1, "ProgFile1");
        ExpectTerminated(d.ProgFile2, "ProgFile2");
        ExpectTerminated(d.ProgFile3, "ProgFile3");
        ExpectTerminated(d.SWKenn1, "SWKenn1");
        ExpectTerminated(d.SWKenn2, "SWKenn2");
        ExpectTerminated(d.SWKenn3, "SWKenn3");
        ExpectTerminated(d.BootLoadKenn, "BootLoadKenn");
        ExpectTerminated(d.FlashErase1, "FlashErase1");
        ExpectTerminated(d.FlashErase2, "FlashErase2");
        ExpectTerminated(d.FlashErase3, "FlashErase3");
        ExpectTerminated(d.ProgDefFile, "ProgDefFile");
    }
    for (int k = 0; k < 2; ++k) {
        fuzzform::ExpectTerminated(f.StartText[k], "StartText");
        fuzzform::ExpectTerminated(f.AbortText[k], "AbortText");
    }
    FUZZ_CHECK(f.StartMode >= 0 && f.StartMode <= 5, "start mode %d", f.StartMode);
    FUZZ_CHECK(f.FileType >= 0 && f.FileType <= 3, "file type %d", f.FileType);
    return 0;
}
