// ComData.cfg: a file of any length loads without reading past it; its
// first 48 bytes come back as they were (flags as 0/1) when the record is stored; the
// settings dialog, filled from whatever the file held, shows only entries
// its lists have, and OK without a change leaves the record as it was.
#include "comport/V24Dialog.h"
#include "comport/V24Parameter.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/TempFiles.h"

#include <cstring>
#include <string>

namespace
{

class AcceptingView : public V24DialogView
{
  public:
    V24DialogModel shown;
    int ShowModal(V24DialogModel& model) override
    {
        shown = model;
        return 1;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzfiles::Path("ComData.cfg");
    fuzzfiles::Write(path, data, size);

    TV24Parameter parameter;
    const V24ParameterTag before = parameter.Record();
    V24ParameterTag* record = parameter.GetParameter(true, path);
    FUZZ_CHECK(record == &parameter.Record());
    const auto stored = V24ToBytes(*record);
    const auto defaults = V24ToBytes(before);
    for (size_t i = 0; i < stored.size(); ++i) {
        // RXNotification (bytes 36..39) is cleared by every load.
        const bool notification = i >= 36 && i < 40;
        const uint8_t expected = i < size ? data[i] : (notification ? 0 : defaults[i]);
        if (notification && i >= size)
            continue;
        if (i == 32 || i == 33) { // the two flags: any non-zero byte is set
            FUZZ_CHECK(stored[i] == (expected != 0 ? 1 : 0), "flag byte %zu", i);
            continue;
        }
        FUZZ_CHECK(stored[i] == expected, "byte %zu: 0x%02X instead of 0x%02X", i, stored[i], expected);
    }
    V24ParameterTag again = before;
    V24FromBytes(again, stored.data(), stored.size());
    FUZZ_CHECK(V24ToBytes(again) == stored);
    (void)BaudTagToRate(record->Baudrate);

    static AcceptingView view;
    SetV24DialogView(&view);
    const int32_t devices[2] = {0, 3};
    TV24_Dialog dialog(nullptr, data && size ? data[0] & 1 : 0, devices, 2);
    bool flags[DlgFlagCount];
    std::memset(flags, 1, sizeof flags);
    V24ParameterTag edited = *record;
    FUZZ_CHECK(dialog.ShowSettings(flags, &edited) == 1);
    const auto& rows = V24DialogRows();
    for (size_t c = 0; c < rows.size() && c < CtlCount; ++c) {
        const int v = view.shown.value[c];
        if (c == CtlSchnittstellen)
            FUZZ_CHECK(v >= -1 && v < static_cast<int>(view.shown.ports.size()), "port entry %d", v);
        else if (!rows[c].entries.empty())
            FUZZ_CHECK(v >= -1 && v < static_cast<int>(rows[c].entries.size()), "row %zu shows entry %d", c, v);
    }
    // OK without a change leaves the record as the file gave it.
    FUZZ_CHECK(V24ToBytes(edited) == V24ToBytes(*record), "OK without a change altered the record");
    SetV24DialogView(nullptr);
    return 0;
}
