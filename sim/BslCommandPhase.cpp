/*
 * Stands between the line and the chip's loader. It collects CR LF text lines, records them and
 * answers them. On an entry command it switches to 9600 baud with even parity and passes all later
 * bytes to the loader, whose replies go back through this object.
 */
#include "sim/BslCommandPhase.h"

namespace sim
{

BslCommandPhase::BslCommandPhase(const Config& config, platform::SimDevice* loader) : cfg_(config), loader_(loader) {}

void BslCommandPhase::Attach(platform::SimLineEnd* line)
{
    line_ = line;
    if (line_)
        line_->SetDeviceSettings(cfg_.command);
    // The loader sees this object as its line end, so its output is dropped until inLoader_ is
    // set.
    if (loader_)
        loader_->Attach(this);
}

void BslCommandPhase::LeaveLoader()
{
    inLoader_ = false;
    text_.clear();
    if (line_)
        line_->SetDeviceSettings(cfg_.command);
}

void BslCommandPhase::Send(const uint8_t* data, size_t n)
{
    if (inLoader_ && line_)
        line_->Send(data, n);
}

void BslCommandPhase::OnReceive(const uint8_t* data, size_t n)
{
    if (inLoader_) {
        if (loader_)
            loader_->OnReceive(data, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(data[i]);
        // Only CR LF ends a line, and text beyond 256 characters is dropped.
        if (c == '\n' && !text_.empty() && text_.back() == '\r') {
            text_.pop_back();
            std::string line;
            line.swap(text_);
            Line(line);
            // Bytes that follow the entry command in the same chunk already belong to the loader.
            if (inLoader_) {
                if (i + 1 < n && loader_)
                    loader_->OnReceive(data + i + 1, n - i - 1);
                return;
            }
        } else if (text_.size() < 256) {
            text_ += c;
        }
    }
}

void BslCommandPhase::Answer(const std::string& text)
{
    if (line_)
        line_->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void BslCommandPhase::Line(const std::string& line)
{
    commands_.push_back(line);
    // A silent phase still records every command.
    if (cfg_.silent)
        return;
    if (line == "A.1000") {
        Answer(cfg_.question ? "A.1000?\r\n" : cfg_.prompt);
    } else if (line == "A.5577") {
        Answer("I.80#" + cfg_.password + "\r\n");
    } else if (line == "A.5555") {
        Answer("I.81#" + cfg_.password + "\r\n");
    } else if (line == "A.5588#QK47" || line == "A.5566#QK47" || line == "A.5567#QK47") {
        // The answer is the command's first six characters, for example A.5588.
        Answer(line.substr(0, 6) + "\r\n");
        // The loader takes the line; the answer is on its way already.
        line_->SetDeviceSettings({9600, 'E', 8, 1});
        inLoader_ = true;
    }
}

} // namespace sim
