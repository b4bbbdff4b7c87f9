#include "language/Sprachdlg.h"

#include "platform/Files.h"

#include <stdexcept>
#include <typeinfo>
#include <unistd.h>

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

// A line is the key's line when it starts with the whole key (blanks before
// it allowed): "[OkBitBtn]" is not the key of "[Hint][OkBitBtn]...".
bool StartsWithKey(const std::string& line, const std::string& key)
{
    const size_t start = line.find_first_not_of(" \t");
    return start != std::string::npos && line.compare(start, key.size(), key) == 0;
}

template <class T> bool Is(const ui::TComponent* c)
{
    return typeid(*c) == typeid(T);
}

} // namespace

static_assert(static_cast<int>(TLanguage::FileEncoding::Utf8) == static_cast<int>(platform::TextEncoding::Utf8) &&
                  static_cast<int>(TLanguage::FileEncoding::Utf16BeBom) ==
                      static_cast<int>(platform::TextEncoding::Utf16BeBom),
              "the two encoding lists share their order");

TLanguage::TLanguage(ui::TForm* owner, std::string name) : ui::TComponent(owner, std::move(name)) {}

namespace
{

// A language file missing from the bundle is taken from the installed
// share/download beside the program's bin/.
bool ReadInstalledLanguageFile(const std::string& name, std::string& bytes)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    return platform::ReadWholeFile(dir + "/../share/download/" + name, bytes);
}

} // namespace

void TLanguage::LoadTranslateText()
{
    std::string bytes, why;
    notAFile_.clear();
    const bool read = platform::ReadWholeFile(dialogFile_, bytes, why) ||
                      (!platform::PathExists(dialogFile_) && ReadInstalledLanguageFile(dialogFile_, bytes));
    if (!read) {
        if (platform::PathExists(dialogFile_))
            notAFile_ = why;
        // A new file lists this window's texts only: what the table held
        // came from another language's file.
        FNewFile = true;
        FTable.clear();
        fromFile_ = false;
        Encoding = FileEncoding::Ansi;
        return;
    }
    // A file that is there ends the collecting state of an earlier miss.
    FNewFile = false;
    platform::TextEncoding enc;
    const std::string text = platform::DecodeTextFile(bytes, enc);
    FTable = platform::SplitTextLines(text);
    loadedBytes_ = std::move(bytes);
    loadedLines_ = FTable.size();
    fromFile_ = true;
    endsWithBreak_ = text.empty() || text.back() == '\n' || text.back() == '\r';
    Encoding = static_cast<FileEncoding>(enc);
}

void TLanguage::SaveTranslateText()
{
    if (!FNewFile && !FModified)
        return;
    if (!notAFile_.empty())
        throw std::runtime_error(dialogFile_ + ": " + notAFile_ + "; it is left as it is");
    const auto enc = static_cast<platform::TextEncoding>(Encoding);
    std::string out;
    if (fromFile_ && !FNewFile) {
        if (FTable.size() <= loadedLines_)
            return; // nothing new since the file was read
        // Only the new lines are added: the file keeps every byte it had.
        // A UTF-16 file cut inside a code unit: the unit is completed and
        // ended by a line break of its own, else every appended line would be
        // read one byte off (or behind the completed unit).
        const bool cutUnit = (enc == platform::TextEncoding::Utf16LeBom || enc == platform::TextEncoding::Utf16BeBom) &&
                             loadedBytes_.size() % 2 == 1;
        std::string added = endsWithBreak_ && !cutUnit ? "" : "\r\n";
        for (size_t i = loadedLines_; i < FTable.size(); ++i)
            added += FTable[i] + "\r\n";
        std::string body =
            loadedBytes_.empty() ? platform::EncodeTextFile(added, enc) : platform::EncodeTextBody(added, enc);
        if (cutUnit)
            body.insert(0, 1, '\0');
        out = loadedBytes_ + body;
    } else {
        std::string text;
        for (const std::string& line : FTable) {
            text += line;
            text += "\r\n";
        }
        out = platform::EncodeTextFile(text, enc);
    }
    std::string error;
    if (!platform::WriteFileAtomic(dialogFile_, out, error))
        throw std::runtime_error(error);
    if (fromFile_ && !FNewFile) {
        loadedBytes_ = std::move(out);
        loadedLines_ = FTable.size();
        endsWithBreak_ = true;
    }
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
        if (!StartsWithKey(line, key))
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
        if (!StartsWithKey(line, key))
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
