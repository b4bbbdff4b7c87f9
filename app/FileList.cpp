/*
 * Sends each file of the device's list to the instrument as a chain of lines, and each line goes
 * out only when the instrument's prompt has acknowledged the one before it. StartFileTransfer
 * checks every entry, registers FileTransferHandler and announces the first file. Each CMD_PROMPT
 * then makes the handler send the next block of the open file, or the end mark once Remaining is
 * zero, or hand over to NextFileTransfer, which opens and announces the next entry or finishes.
 * Every line passes through Write, which restarts the acknowledgement timer, and an expiry of that
 * timer ends the run through Silent. End stops the timer, closes the stream and unregisters the
 * handler, and Fail, Silent and the finish in NextFileTransfer all go through it.
 */
#include "app/FileList.h"

#include "device/DeviceInfo.h"
#include "events/CommandCodes.h"
#include "events/Timer.h"
#include "platform/Files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace
{

// Reads exactly n bytes into out and retries a read that a signal interrupted. A read error, or
// the end of the file before n bytes, returns false, so a block is never sent with bytes left over
// from the previous one.
bool ReadFully(int fd, unsigned char* out, int n)
{
    int done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, out + done, static_cast<size_t>(n - done));
        if (r < 0 && errno == EINTR)
            continue;
        // A result of 0 is the end of the file; without this test the loop would never end on a
        // file shorter than expected.
        if (r <= 0)
            return false;
        done += static_cast<int>(r);
    }
    return true;
}

} // namespace

std::string TFileListHost::ResolveFile(const char* name) const
{
    // A null name is looked up as the empty name. An ambiguous match yields the empty path, which
    // the callers treat as an unreadable entry.
    const platform::BundleFile file = platform::FindBundleFile("", name ? name : "");
    return file.Result == platform::BundleLookup::Ambiguous ? std::string() : file.Path;
}

TFileListTransfer::~TFileListTransfer()
{
    CloseStream();
    if (active_)
        UnregisterHandler<&TFileListTransfer::FileTransferHandler>(events_, this);
}

std::string TFileListTransfer::AnnouncedName(const char* entry)
{
    // Only A to Z change, and every other byte keeps its value, so "README.TXT" becomes
    // "readme.txt".
    std::string name = entry;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

void TFileListTransfer::CloseStream()
{
    // Stream is -1 whenever nothing is open, so repeated calls never close a descriptor twice.
    if (Stream >= 0)
        ::close(Stream);
    Stream = -1;
}

void TFileListTransfer::StartFileTransfer(const TDeviceInfo& info, int language)
{
    info_ = &info;
    language_ = language;
    // FileCount is clamped to the range 0 to 200: -3 gives 0, so the run is done at once, and 250
    // sends only the first 200 entries.
    const int count = info.FileCount < 0 ? 0 : (info.FileCount > 200 ? 200 : info.FileCount);
    // Every entry is checked before the first line goes out: the instrument
    // is not left with half a list.
    for (int i = 0; i < count; ++i) {
        std::string why;
        const std::string path = host_.ResolveFile(info.FileList[i]);
        // The file is opened only to prove that it resolves to a readable regular file, and it is
        // closed at once; OpenEntry opens it again when its turn comes.
        const int fd = path.empty() ? -1 : platform::OpenRegularFile(path, why);
        if (fd < 0) {
            Fail(info.FileList[i], why);
            return;
        }
        ::close(fd);
    }
    // An empty list reports success without registering the handler or sending anything.
    if (count < 1) {
        host_.FileTransferDone();
        return;
    }
    // The handler is registered before the first line, so the acknowledgement of the announcement
    // reaches it.
    RegisterHandler<&TFileListTransfer::FileTransferHandler>(events_, this);
    active_ = true;
    FileIndex = 0;
    // When OpenEntry fails it has already called Fail, which ended the run and told the host.
    if (!OpenEntry(0))
        return;
    host_.FileProgress(1, 0);
    // The second value is the block count of the first file; for example, 600 bytes / 255 gives 2.
    host_.FileProgress(2, Remaining / kBlockData);
    Sending = true;
    Announce(0);
    // FileIndex now points one past the entry being sent, so the handler and Silent name the
    // current file as FileIndex - 1.
    FileIndex = 1;
}

bool TFileListTransfer::OpenEntry(int index)
{
    CloseStream();
    // Any previous stream is closed first, so at most one descriptor is held.
    const std::string path = host_.ResolveFile(info_->FileList[index]);
    std::string why;
    uint64_t size = 0;
    Stream = path.empty() ? -1 : platform::OpenRegularFile(path, why, &size);
    if (Stream < 0) {
        Fail(info_->FileList[index], why);
        return false;
    }
    // The block header carries the count in one byte: files beyond 2 GiB
    // are not a case for an instrument's file list.
    Remaining = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    return true;
}

void TFileListTransfer::Announce(int index)
{
    // The line is the prefix, then the lower-cased name, then CR LF; for example, "DATA.BIN" goes
    // out as A.12000#data.bin with CR LF.
    const std::string line = "A.12000#" + AnnouncedName(info_->FileList[index]) + "\r\n";
    Write(line.data(), static_cast<int>(line.size()));
}

void TFileListTransfer::Fail(const char* entry, const std::string& why)
{
    // The reason is added in parentheses only when one is known; the shrunk-file case passes none.
    const std::string reason = why.empty() ? std::string() : " (" + why + ")";
    host_.FileLog(language_ == 0 ? std::string("Datei kann nicht gelesen werden: ") + entry + reason
                                 : std::string("Cannot read file: ") + entry + reason);
    // End runs before the host is told, so the handler is already gone and the timer stopped when
    // FileTransferFailed acts.
    End();
    host_.FileTransferFailed();
}

void TFileListTransfer::Write(const char* data, int length)
{
    // The old watch is stopped before a new one starts, so only the slot of the latest line can
    // match in the handler.
    if (WatchSlot)
        WatchSlot = TimerStop(WatchSlot);
    WatchSlot = TimerStart(kAckTimeoutMs);
    host_.FileWrite(data, length);
}

void TFileListTransfer::Silent()
{
    // The name is empty only while FileIndex is still 0.
    const std::string entry = FileIndex >= 1 ? info_->FileList[FileIndex - 1] : "";
    // With 10000 ms the message says "10".
    const std::string seconds = std::to_string(kAckTimeoutMs / 1000);
    // The protocol cannot pick up a half line again: only a restart of the
    // instrument clears its receiver for the next attempt.
    host_.FileLog(language_ == 0 ? "Keine Quittung des Ger\xE4ts seit " + seconds + " s (" + entry +
                                       "): die Dateien wurden nicht vollst\xE4ndig \xFC"
                                       "bertragen. Ger\xE4t aus- und wieder einschalten, dann mit Ok erneut "
                                       "versuchen."
                                 : "No acknowledgement from the instrument for " + seconds + " s (" + entry +
                                       "): the files were not transferred completely. Switch the instrument off "
                                       "and on, then press Ok to try again.");
    End();
    host_.FileTransferFailed();
}

void TFileListTransfer::End()
{
    if (WatchSlot)
        WatchSlot = TimerStop(WatchSlot);
    CloseStream();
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
    // Only the expiry of the current watch slot counts; every other timer event passes through
    // untouched.
    if (event.Kind == EV_TIMER && WatchSlot && event.Code == WatchSlot) {
        event = ConsumeEvent(events_, event);
        Silent();
        return event;
    }
    // Every other event is left for the other handlers.
    if (event.Kind != EV_COMMAND || event.Code != CMD_PROMPT)
        return event;
    event = ConsumeEvent(events_, event);
    // Each acknowledgement leads to one of three steps. While data is left, the next block goes
    // out. When the file is drained but Sending is still set, the end mark goes out. When Sending
    // is clear, the end mark was acknowledged and the next entry follows.
    if (Sending && Remaining >= 1) {
        // A block line is the 8-byte prefix, one count byte and n data bytes. A 600-byte file goes
        // out as counts 255, 255 and 90, in lines of 264, 264 and 99 bytes.
        const int n = Remaining < kBlockData ? Remaining : kBlockData;
        std::memcpy(Block, "A.12010#", 8);
        Block[8] = static_cast<unsigned char>(n);
        if (!ReadFully(Stream, Block + 9, n)) {
            // The file shrank while we sent it: what follows would be wrong.
            Fail(info_->FileList[FileIndex - 1]);
            return event;
        }
        Remaining -= n;
        host_.FileProgress(20, 1);
        Write(reinterpret_cast<const char*>(Block), 9 + n);
    } else if (Sending) {
        host_.FileProgress(1, 0);
        static const char kEnd[] = "A.12030\r\n";
        // Nine bytes are the seven-character mark plus CR LF, without the terminator.
        Write(kEnd, 9);
        Sending = false;
        CloseStream();
    } else {
        NextFileTransfer();
    }
    return event;
}

void TFileListTransfer::NextFileTransfer()
{
    const int count = info_->FileCount > 200 ? 200 : info_->FileCount;
    // FileIndex counts the entries already announced, so reaching count means that the last end
    // mark was acknowledged.
    if (FileIndex >= count) {
        host_.FileProgress(1, 0);
        End();
        host_.FileTransferDone();
        return;
    }
    if (!OpenEntry(FileIndex))
        return;
    host_.FileProgress(1, 0);
    // Here a 600-byte file gives 600 / 255 + 1 = 3.
    host_.FileProgress(2, Remaining / kBlockData + 1);
    Sending = true;
    Announce(FileIndex);
    FileIndex += 1;
    // Kind 20 with 1 also follows each block line; here it follows the announcement.
    host_.FileProgress(20, 1);
}
