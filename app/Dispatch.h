// The parts of the programming dispatch and the special flows that live
// beside the window: the external tools, the file-list transfer and the
// window's side of both (progress, port release, log).
#pragma once

#include "app/ExternalTools.h"
#include "app/FileList.h"
#include "programmers/ProgrammerUnit.h"

class TUpdateForm;

// The start event of each FileType; 0 for a type the tables do not know.
int StartCodeFor(int fileType);
// The event a retry posts for each FileType; 0 for an unknown type.
int RetryCodeFor(int fileType);

class TDispatchParts : public TToolHost, public TFileListHost, public TProgrammerHost
{
  public:
    explicit TDispatchParts(TUpdateForm& form);

    TExternalTools Tools;
    TFileListTransfer Transfer;

    // TToolHost
    void ToolHideWaitPanel() override;
    void ToolProgress(int kind, int value) override;
    void ToolProgressText(const std::string& text, int percent) override;
    void ToolTitleTimer(bool on, int ticksExpected) override;
    void ToolReleasePort() override;
    void ToolReopenPort(bool fast9600) override;
    void ToolLog(const std::string& line) override;

    // TFileListHost
    void FileWrite(const char* data, int length) override;
    void FileProgress(int kind, int value) override;
    void FileLog(const std::string& line) override;
    void FileTransferDone() override;
    void FileTransferFailed() override;

    // TProgrammerHost: the window as the programmers see it.
    void Progress(int kind, int value) override;
    void TraceLine(const char* text) override;
    TEventRecord ProcessEvents() override;
    const char* FindProgDefFile(int32_t prozTyp) const override;
    const char* ErrorText(int kind) const override;
    int Language() const override;
    void LogLine(const std::string& text) override;
    void ProgressText(const char* prefix, double value) override;
    std::string SoftwareVersionCaption() const override;
    void SetSoftwareVersionCaption(const std::string& text) override;
    int StartMode() const override;
    void SetInstrumentClock(bool announce) override;
    void WaitProgress(bool running) override;
    std::string ResolveFile(const char* name) const override;

  private:
    TUpdateForm& form_;
    int releasedIndex_ = -1; // zero-based index of the port the tool got
};
