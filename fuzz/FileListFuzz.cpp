// The file list: a list text as ProgDevice.ini gives it behind the program
// file ("A.TXT,FW\*.*,...") fills at most 200 entries, each ending inside
// its field; the transfer of the list then ends (done or failed) within a
// bounded number of acknowledgements, sends each file as an announcement
// with its name in lower case, blocks of at most 255 bytes that add up to
// the file, and an end mark, and never reports done after a failure.
#include "app/FileList.h"
#include "fuzz/FormOnce.h"

#include <map>
#include <sys/stat.h>

namespace
{

class Host : public TFileListHost
{
  public:
    std::string written;
    int done = 0, failed = 0;
    void FileWrite(const char* data, int length) override { written.append(data, static_cast<size_t>(length)); }
    void FileProgress(int, int) override {}
    void FileLog(const std::string&) override {}
    void FileTransferDone() override { ++done; }
    void FileTransferFailed() override { ++failed; }
    // The window resolves entries in its program directory.
    std::string ResolveFile(const char* name) const override
    {
        const platform::BundleFile file = platform::FindBundleFile(fuzzfiles::Dir(), name ? name : "");
        return file.Result == platform::BundleLookup::Ambiguous ? std::string() : file.Path;
    }
};

void MakeBundle()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    ::mkdir(fuzzfiles::Path("FW").c_str(), 0755);
    ::mkdir(fuzzfiles::Path("Sub Dir").c_str(), 0755);
    ::mkdir(fuzzfiles::Path("Folder").c_str(), 0755);
    std::string big;
    for (int i = 0; i < 600; ++i)
        big += static_cast<char>(i * 7);
    fuzzfiles::Write(fuzzfiles::Path("A.TXT"), std::string(300, 'a'));
    fuzzfiles::Write(fuzzfiles::Path("b.bin"), std::string());
    fuzzfiles::Write(fuzzfiles::Path("FW/one.dat"), std::string("one\r\n"));
    fuzzfiles::Write(fuzzfiles::Path("FW/Two"), big);
    fuzzfiles::Write(fuzzfiles::Path("Sub Dir/x y.txt"), std::string(255, 'x'));
    ::mkfifo(fuzzfiles::Path("pipe").c_str(), 0600);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // What lies outside the bundle ("..") is not ours to send, and can
    // change while the target runs.
    const std::string list(reinterpret_cast<const char*>(data), size);
    if (list.find("..") != std::string::npos)
        return 0;
    TUpdateForm& f = fuzzform::Form();
    MakeBundle();
    TDeviceInfo& info = f.DeviceInfo;
    info.FileCount = 0;
    f.AppendFileListItems(list);
    FUZZ_CHECK(info.FileCount >= 0 && info.FileCount <= 200, "%d entries", info.FileCount);
    for (int i = 0; i < info.FileCount; ++i)
        fuzzform::ExpectTerminated(info.FileList[i], "FileList entry");

    Host host;
    // Acknowledgements the transfer may take: one per block, one for the end
    // mark and one to go on, per entry.
    size_t bound = 2;
    for (int i = 0; i < info.FileCount; ++i) {
        struct stat st {
        };
        if (::stat(host.ResolveFile(info.FileList[i]).c_str(), &st) == 0)
            bound += static_cast<size_t>(st.st_size) / 255 + 3;
    }
    TFileListTransfer transfer(f.Events, host);
    transfer.StartFileTransfer(info, 1);
    size_t acks = 0;
    while (transfer.Active()) {
        FUZZ_CHECK(++acks <= bound, "the transfer does not end");
        TEventRecord ev;
        ev.Kind = EV_COMMAND;
        ev.Code = 10010;
        transfer.FileTransferHandler(f.Events, ev);
    }
    while (f.Events->Pending() > 0)
        PopEvent(f.Events);
    FUZZ_CHECK(host.done + host.failed == 1, "done %d, failed %d", host.done, host.failed);
    if (host.failed)
        return 0;

    // What went out, entry by entry.
    const std::string& w = host.written;
    size_t p = 0;
    for (int i = 0; i < info.FileCount; ++i) {
        const std::string announce = "A.12000#" + TFileListTransfer::AnnouncedName(info.FileList[i]) + "\r\n";
        FUZZ_CHECK(w.compare(p, announce.size(), announce) == 0, "entry %d not announced", i);
        p += announce.size();
        std::string content;
        while (w.compare(p, 8, "A.12010#") == 0) {
            const size_t n = static_cast<uint8_t>(w[p + 8]);
            FUZZ_CHECK(n >= 1 && p + 9 + n <= w.size(), "block of %zu bytes", n);
            content.append(w, p + 9, n);
            p += 9 + n;
        }
        FUZZ_CHECK(w.compare(p, 9, "A.12030\r\n") == 0, "entry %d has no end mark", i);
        p += 9;
        std::string bytes;
        FUZZ_CHECK(platform::ReadWholeFile(host.ResolveFile(info.FileList[i]), bytes));
        FUZZ_CHECK(content == bytes, "entry %d: %zu bytes sent, the file has %zu", i, content.size(), bytes.size());
    }
    FUZZ_CHECK(p == w.size(), "bytes after the last entry");
    return 0;
}
