#include "app/FileList.h"

#include "device/DeviceInfo.h"

#include <cstring>
#include <sys/stat.h>

namespace
{

bool Readable(const std::string& path)
{
    struct stat st {
    };
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream probe(path, std::ios::binary);
    return probe.good();
}

} // namespace

TFileListTransfer::~TFileListTransfer()
{
    if (active_)
        UnregisterHandler<&TFileListTransfer::FileTransferHandler>(events_, this);
}

std::string TFileListTransfer::AnnouncedName(const char* entry)
{
    std::string name = entry;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

std::string TFileListTransfer::LocalPath(const char* entry)
{
    std::string path = entry;
    if (Readable(path))
        return path;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

void TFileListTransfer::StartFileTransfer(const TDeviceInfo& info, int language)
{
    info_ = &info;
    language_ = language;
    const int count = info.FileCount < 0 ? 0 : (info.FileCount > 200 ? 200 : info.FileCount);
    for (int i = 0; i < count; ++i) {
        if (!Readable(LocalPath(info.FileList[i]))) {
            Fail(info.FileList[i]);
            return;
        }
    }
    if (count < 1) {
        host_.FileTransferDone();
        return;
    }
    RegisterHandler<&TFileListTransfer::FileTransferHandler>(events_, this);
    active_ = true;
    FileIndex = 0;
    if (!OpenEntry(0))
        return;
    host_.FileProgress(1, 0);
    host_.FileProgress(2, Remaining / kBlockData);
    Sending = true;
    Announce(0);
    FileIndex = 1;
}

bool TFileListTransfer::OpenEntry(int index)
{
    if (Stream.is_open())
        Stream.close();
    const std::string path = LocalPath(info_->FileList[index]);
    Stream.clear();
    Stream.open(path, std::ios::binary);
    struct stat st {
    };
    if (!Stream.is_open() || stat(path.c_str(), &st) != 0) {
        Fail(info_->FileList[index]);
        return false;
    }
    // The block header carries the count in one byte: files beyond 2 GiB
    // are not a case for an instrument's file list.
    Remaining = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
    return true;
}

void TFileListTransfer::Announce(int index)
{
    const std::string line = "A.12000#" + AnnouncedName(info_->FileList[index]) + "\r\n";
    host_.FileWrite(line.data(), static_cast<int>(line.size()));
}

void TFileListTransfer::Fail(const char* entry)
{
    host_.FileLog(language_ == 0 ? std::string("Datei kann nicht gelesen werden: ") + entry
                                 : std::string("Cannot read file: ") + entry);
    End();
    host_.FileTransferFailed();
}

void TFileListTransfer::End()
{
    if (Stream.is_open())
        Stream.close();
    Sending = false;
    if (active_) {
        active_ = false;
        UnregisterHandler<&TFileListTransfer::FileTransferHandler>(events_, this);
    }
}

TEventRecord TFileListTransfer::FileTransferHandler(TEvents* sender, TEventRecord event)
{
    (void)sender;
    if (event.Kind == EV_KEY && event.Code == 13)
        return ConsumeEvent(events_, event); // no new search during the transfer
    if (event.Kind != EV_COMMAND || event.Code != 10010)
        return event;
    event = ConsumeEvent(events_, event);
    if (Sending && Remaining >= 1) {
        const int n = Remaining < kBlockData ? Remaining : kBlockData;
        std::memcpy(Block, "A.12010#", 8);
        Block[8] = static_cast<unsigned char>(n);
        Stream.read(reinterpret_cast<char*>(Block + 9), n);
        if (Stream.gcount() != n) {
            // The file shrank while we sent it: what follows would be wrong.
            Fail(info_->FileList[FileIndex - 1]);
            return event;
        }
        Remaining -= n;
        host_.FileProgress(20, 1);
        host_.FileWrite(reinterpret_cast<const char*>(Block), 9 + n);
    } else if (Sending) {
        host_.FileProgress(1, 0);
        static const char kEnd[] = "A.12030\r\n";
        host_.FileWrite(kEnd, 9);
        Sending = false;
        Stream.close();
    } else {
        NextFileTransfer();
    }
    return event;
}

void TFileListTransfer::NextFileTransfer()
{
    const int count = info_->FileCount > 200 ? 200 : info_->FileCount;
    if (FileIndex >= count) {
        host_.FileProgress(1, 0);
        End();
        host_.FileTransferDone();
        return;
    }
    if (!OpenEntry(FileIndex))
        return;
    host_.FileProgress(1, 0);
    host_.FileProgress(2, Remaining / kBlockData + 1);
    Sending = true;
    Announce(FileIndex);
    FileIndex += 1;
    host_.FileProgress(20, 1);
}
