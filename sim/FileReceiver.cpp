/*
 * Splits a host byte stream into file-list transfer lines and plain bytes, one byte at a time.
 * Feed runs FeedByte, which grows a prefix until it equals the announcement, block or end mark;
 * text that can no longer become one is passed back for the command parser. An announcement sets
 * the current name, a block's count byte says how many raw data bytes follow, and the end mark
 * stores the collected data under that name; each completed line raises acks. FileListInstrument
 * uses Receiving to decide whether bytes bypass the receiver.
 */
#include "sim/FileReceiver.h"

namespace sim
{

namespace
{
const std::string kAnnounce = "A.12000#";
const std::string kBlock = "A.12010#";
const std::string kEnd = "A.12030\r\n";

bool IsPrefixOf(const std::string& p, const std::string& of)
{
    return of.compare(0, p.size(), p) == 0;
}
} // namespace

void FileReceiver::Clear()
{
    *this = FileReceiver();
}

void FileReceiver::Restart()
{
    state_ = State::Idle;
    prefix_.clear();
    name_.clear();
    current_.clear();
    data_.clear();
    blockLeft_ = 0;
}

std::string FileReceiver::Feed(const uint8_t* data, size_t n, int& acks)
{
    std::string passed;
    for (size_t i = 0; i < n; ++i)
        FeedByte(data[i], passed, acks);
    return passed;
}

void FileReceiver::FeedByte(uint8_t b, std::string& passed, int& acks)
{
    const char c = static_cast<char>(b);
    switch (state_) {
    case State::Idle:
    case State::Prefix:
        prefix_ += c;
        // The prefix grows one byte per call and is compared whole against each mark.
        if (prefix_ == kAnnounce) {
            state_ = State::Name;
            name_.clear();
        } else if (prefix_ == kBlock) {
            state_ = State::Count;
        } else if (prefix_ == kEnd) {
            // An end mark with no announcement is still acknowledged but stores nothing.
            if (!current_.empty()) {
                // A repeated name overwrites the earlier file and appears in the order again.
                files_[current_] = data_;
                order_ += current_ + ";";
            }
            current_.clear();
            data_.clear();
            ++acks;
            state_ = State::Idle;
        } else if (IsPrefixOf(prefix_, kAnnounce) || IsPrefixOf(prefix_, kBlock) || IsPrefixOf(prefix_, kEnd)) {
            state_ = State::Prefix;
            return;
        } else {
            // A prefix that fails is passed through whole, e.g. "A.1X" goes out as is.
            passed += prefix_;
            state_ = State::Idle;
        }
        prefix_.clear();
        return;
    case State::Name:
        if (c == '\n') {
            if (!name_.empty() && name_.back() == '\r')
                name_.pop_back();
            current_ = name_;
            data_.clear();
            ++acks;
            state_ = State::Idle;
        } else {
            name_ += c;
        }
        return;
    case State::Count:
        // The count is one raw byte, 0 to 255; zero is an empty block and is acknowledged at once.
        blockLeft_ = b;
        state_ = blockLeft_ ? State::Data : State::Idle;
        if (!blockLeft_)
            ++acks;
        return;
    case State::Data:
        // Block bytes are stored raw, CR and LF included.
        data_ += c;
        if (--blockLeft_ == 0) {
            ++acks;
            state_ = State::Idle;
        }
        return;
    }
}

} // namespace sim

#include "sim/SimInstrument.h"

namespace sim
{

void FileListInstrument::Attach(platform::SimLineEnd* line)
{
    instrument_.Attach(line);
}

void FileListInstrument::OnModemLines(bool dtr, bool rts)
{
    instrument_.OnModemLines(dtr, rts);
}

void FileListInstrument::OnReceive(const uint8_t* data, size_t n)
{
    // While a guest holds the line and no file is being received, bytes bypass the receiver.
    if (instrument_.Guest() && !receiver_.Receiving()) {
        instrument_.OnReceive(data, n);
        return;
    }
    int acks = 0;
    const std::string rest = receiver_.Feed(data, n, acks);
    if (!rest.empty())
        instrument_.OnReceive(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    // One prompt is sent per completed line, after the passed bytes.
    for (int i = 0; i < acks; ++i)
        instrument_.SendLine(instrument_.personality().prompt);
}

} // namespace sim
