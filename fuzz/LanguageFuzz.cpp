// Language files: any file translates a window without fault; the file keeps
// every byte it had (texts it lacked are appended behind them); and a second
// translation from the file so written finds every text and adds nothing.
#include "fuzz/FuzzCheck.h"
#include "fuzz/TempFiles.h"
#include "language/Sprachdlg.h"
#include "platform/Files.h"

#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{

struct Form : ui::TForm {
    Form() : ui::TForm("UpdateForm")
    {
        Caption = "Download :";
        NameLabel.Caption = "Name:";
        OkBitBtn.Caption = "OK";
        OkBitBtn.Hint = "Start";
        Info.Caption = "Zeile 1\r\nZeile 2 \xE4\xF6\xFC";
        Tabs.Tabs.Add("Eins");
        Tabs.Tabs.Add("Zwei");
        Datei.Caption = "&Datei";
        Beenden.Caption = "&Beenden";
        Beenden.Hint = "Ende";
    }
    ui::TLabel NameLabel{this, "NameLabel"};
    ui::TBitBtn OkBitBtn{this, "OkBitBtn"};
    ui::TStaticText Info{this, "Info"};
    ui::TTabControl Tabs{this, "Tabs"};
    ui::TMainMenu Menu{this, "Menu"};
    ui::TMenuItem Datei{this, "Datei", &Menu.Items};
    ui::TMenuItem Beenden{this, "Beenden", &Datei};
};

const std::string& Path()
{
    static const std::string path = fuzzfiles::Path("Update.Eng");
    return path;
}

std::string Translate()
{
    Form form;
    TLanguage lang(nullptr, "Lang");
    lang.SetDialogfile(Path());
    try {
        lang.TranslateDialog(&form);
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(false, "the file could not be written: %s", e.what());
    }
    std::string bytes;
    FUZZ_CHECK(platform::ReadWholeFile(Path(), bytes));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string original(reinterpret_cast<const char*>(data), size);
    fuzzfiles::Write(Path(), original);
    const std::string first = Translate();
    FUZZ_CHECK(first.compare(0, original.size(), original) == 0, "the file lost bytes it had");
    const std::string second = Translate();
    FUZZ_CHECK(second == first, "a second translation changed the file (%zu -> %zu bytes)", first.size(),
               second.size());
    return 0;
}
