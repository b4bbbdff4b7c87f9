#include "language/Sprachdlg.h"

#include "platform/Files.h"

#include <stdexcept>
#include <typeinfo>

namespace
{

// In the file a line break inside a text is written as two backslashes.
std::string EncodeBreaks(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\\\\";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string DecodeBreaks(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\r\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ValueOf(const std::string& line)
{
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// The source text stored in a line: between the end of its key and ":=".
std::string StoredSource(const std::string& line, const std::string& key)
{
    size_t k = line.find(key);
    size_t assign = line.find(":=");
    if (k == std::string::npos || assign == std::string::npos || k + key.size() > assign)
        return {};
    return line.substr(k + key.size(), assign - (k + key.size()));
}

template <class T> bool Is(const ui::TComponent* c)
{
    return typeid(*c) == typeid(T);
}

} // namespace

TLanguage::TLanguage(ui::TForm* owner, std::string name) : ui::TComponent(owner, std::move(name)) {}

void TLanguage::LoadTranslateText()
{
    std::string bytes;
    if (!platform::ReadWholeFile(dialogFile_, bytes)) {
        FNewFile = true;
        return;
    }
    platform::TextEncoding enc;
    FTable = platform::SplitTextLines(platform::DecodeTextFile(bytes, enc));
    switch (enc) {
    case platform::TextEncoding::Ansi:
        Encoding = FileEncoding::Ansi;
        break;
    case platform::TextEncoding::Utf8Bom:
        Encoding = FileEncoding::Utf8Bom;
        break;
    case platform::TextEncoding::Utf16LeBom:
        Encoding = FileEncoding::Utf16LeBom;
        break;
    case platform::TextEncoding::Utf16BeBom:
        Encoding = FileEncoding::Utf16BeBom;
        break;
    }
}

void TLanguage::SaveTranslateText()
{
    if (!FNewFile && !FModified)
        return;
    std::string text;
    for (const std::string& line : FTable) {
        text += line;
        text += "\r\n";
    }
    platform::TextEncoding enc = platform::TextEncoding::Ansi;
    switch (Encoding) {
    case FileEncoding::Ansi:
        enc = platform::TextEncoding::Ansi;
        break;
    case FileEncoding::Utf8Bom:
        enc = platform::TextEncoding::Utf8Bom;
        break;
    case FileEncoding::Utf16LeBom:
        enc = platform::TextEncoding::Utf16LeBom;
        break;
    case FileEncoding::Utf16BeBom:
        enc = platform::TextEncoding::Utf16BeBom;
        break;
    }
    std::string error;
    if (!platform::WriteFileAtomic(dialogFile_, platform::EncodeTextFile(text, enc), error))
        throw std::runtime_error(error);
}

std::string TLanguage::TranslateText(const std::string& name, const std::string& source)
{
    if (source.empty())
        return {};
    const std::string stored = EncodeBreaks(source);
    const std::string key = "[" + name + "]";
    if (FNewFile) {
        FTable.push_back(key + "=");
        return source;
    }
    for (const std::string& line : FTable) {
        if (line.find(key) == std::string::npos)
            continue;
        std::string value = ValueOf(line);
        if (!value.empty())
            return DecodeBreaks(value);
        std::string fromLine = StoredSource(line, key);
        // A collected line ("[Name]=") holds no text yet: blanking the caption
        // would leave the window without its texts until someone translates.
        if (fromLine.empty())
            return source;
        return DecodeBreaks(fromLine);
    }
    FModified = true;
    FTable.push_back(key + stored + ":=");
    return source;
}

std::string TLanguage::TranslateHintText(const std::string& name, const std::string& source)
{
    const std::string key = "[Hint][" + name + "]";
    if (FNewFile) {
        // A hint with a line break would split the file's line.
        FTable.push_back(key + EncodeBreaks(source) + ":=");
        return {};
    }
    for (const std::string& line : FTable) {
        if (line.find(key) == std::string::npos)
            continue;
        std::string value = ValueOf(line);
        if (!value.empty())
            return value;
        return StoredSource(line, key);
    }
    return {};
}

void TLanguage::TranslateMenuItems(ui::TMenuItem* item)
{
    if (!item)
        return;
    for (ui::TMenuItem* child : item->Items()) {
        child->Caption = TranslateText(child->Name, child->Caption);
        child->Hint = TranslateHintText(child->Name, child->Hint);
        TranslateMenuItems(child);
    }
}

void TLanguage::TranslateDialog(ui::TForm* form, bool)
{
    if (!Enabled() || !form)
        return;
    LoadTranslateText();
    form->Caption = TranslateText(form->Name, form->Caption);
    for (ui::TComponent* c : form->Components()) {
        if (c->ComponentTag() == TagNoTranslate)
            continue;
        if (Is<ui::TCheckBox>(c) || Is<ui::TButton>(c) || Is<ui::TBitBtn>(c) || Is<ui::TSpeedButton>(c) ||
            Is<ui::TRadioButton>(c) || Is<ui::TLabel>(c) || Is<ui::TStaticText>(c) || Is<ui::TPanel>(c) ||
            Is<ui::TGroupBox>(c) || Is<ui::TRadioGroup>(c) || Is<ui::TTabSheet>(c)) {
            c->Caption = TranslateText(c->Name, c->Caption);
            c->Hint = TranslateHintText(c->Name, c->Hint);
        } else if (auto* tabs = dynamic_cast<ui::TTabControl*>(c); tabs && Is<ui::TTabControl>(c)) {
            std::string joined;
            for (int i = 0; i < tabs->Tabs.Count(); ++i) {
                if (i)
                    joined += "\r\n";
                joined += tabs->Tabs[i];
            }
            tabs->Tabs.SetText(TranslateText(c->Name, joined));
            c->Hint = TranslateHintText(c->Name, c->Hint);
        } else if (auto* menu = dynamic_cast<ui::TMainMenu*>(c); menu && Is<ui::TMainMenu>(c)) {
            TranslateMenuItems(&menu->Items);
        }
    }
    SaveTranslateText();
}
