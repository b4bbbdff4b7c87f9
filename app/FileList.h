// The file-list transfer: after the firmware, every file of the device's
// FileList goes to the instrument over the command protocol, one line per
// acknowledgement: an announcement with the name, blocks of at most 255
// bytes, an end mark.
#pragma once

#include "events/Events.h"

#include <cstdint>
#include <string>

struct TDeviceInfo;

class TFileListHost
{
  public:
    virtual ~TFileListHost() = default;
    // Synchronous write on the instrument's port (TComPort::Write).
    virtual void FileWrite(const char* data, int length) = 0;
    virtual void FileProgress(int kind, int value) = 0;
    virtual void FileLog(const std::string& line) = 0; // Windows-1252
    // The last file is done: FinishDownload(1).
    virtual void FileTransferDone() = 0;
    // A list entry could not be read: the transfer has ended without it.
    virtual void FileTransferFailed() = 0;
    // Where a list entry lies: the bundle's resolver (the window resolves in
    // its program directory); here the current directory. Empty when no
    // single file is meant.
    virtual std::string ResolveFile(const char* name) const;
};

class TFileListTransfer
{
  public:
    static constexpr int kBlockData = 255;
    // Every line is acknowledged at once: silence this long means the
    // line or the instrument is gone, and the transfer has failed.
    static constexpr int kAckTimeoutMs = 10000;

    TFileListTransfer(TEvents* events, TFileListHost& host) : events_(events), host_(host) {}
    ~TFileListTransfer();

    // Starts with entry 0 of info's FileList. Every entry is checked first:
    // one that cannot be read ends the transfer before anything is sent.
    void StartFileTransfer(const TDeviceInfo& info, int language);
    TEventRecord FileTransferHandler(TEvents* sender, TEventRecord event);
    void NextFileTransfer();
    bool Active() const { return active_; }

    // The name as announced: ASCII letters in lower case.
    static std::string AnnouncedName(const char* entry);

  private:
    bool OpenEntry(int index);
    void CloseStream();
    void Announce(int index);
    void Fail(const char* entry, const std::string& why = std::string());
    void End();
    void Write(const char* data, int length); // a line, with its acknowledgement watch
    void Silent();

    TEvents* events_;
    TFileListHost& host_;
    const TDeviceInfo* info_ = nullptr;
    int language_ = 0;
    bool active_ = false;

    int32_t FileIndex = 0;
    int Stream = -1; // the file being sent (a descriptor)
    int32_t Remaining = 0;
    bool Sending = false;
    int WatchSlot = 0; // pool timer of the acknowledgement watch
    unsigned char Block[264] = {};
};
