#include "programmers/TiTxt.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

constexpr int kLinesPerBlock = 15;
constexpr int kBytesPerLine = 16;
constexpr uint16_t kBlockData = 246;
constexpr uint32_t kTopSegment = 0xFE00;

struct RawBlock {
    uint32_t addr = 0;
    uint16_t n = 0;
    uint8_t pads = 0; // kPadFirst / kPadLast: fillers, not from the file
    int line = 0;     // where the block was opened
    uint8_t data[kBlockData] = {};
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

class Parser
{
  public:
    Parser(bool classic, std::vector<RawBlock>& out, TiTxtError& err)
        : classic_(classic), limit_(classic ? 0x20000u : 0x1000000u), out_(out), err_(err)
    {
    }

    bool Run(const char* text, size_t size)
    {
        size_t pos = 0;
        int lineNo = 0;
        while (pos < size) {
            size_t end = pos;
            while (end < size && text[end] != '\n')
                ++end;
            ++lineNo;
            line_ = lineNo;
            size_t b = pos, e = end;
            pos = end + 1;
            while (b < e && IsBlank(text[b]))
                ++b;
            while (e > b && IsBlank(text[e - 1]))
                --e;
            if (b == e)
                continue;
            if (text[b] == 'q' || text[b] == 'Q')
                break;
            if (std::memchr(text + b, '\0', e - b))
                return Fail(lineNo, "contains a zero byte; this is not a TI-TXT text file");
            bool ok = text[b] == '@' ? Address(text + b + 1, e - b - 1, lineNo) : DataLine(text + b, e - b, lineNo);
            if (!ok)
                return false;
        }
        if (cur_ >= 0 && out_[static_cast<size_t>(cur_)].n == 0)
            out_.pop_back();
        if (out_.empty())
            return Fail(lineNo, "holds no data bytes");
        if (!Even())
            return false;
        FillPads();
        return true;
    }

  private:
    // The chips' loaders take words only: a block at an odd address gets a
    // filler in front, an odd count one behind. Flash below a filler is
    // erased, so 0xFF writes nothing new.
    bool Even()
    {
        for (RawBlock& b : out_) {
            if (b.addr & 1) {
                std::memmove(b.data + 1, b.data, b.n);
                b.data[0] = 0xFF;
                --b.addr;
                ++b.n;
                b.pads |= kPadFirst;
            }
            if (b.n & 1) {
                b.data[b.n++] = 0xFF;
                b.pads |= kPadLast;
            }
            // Classic blocks hold 16-bit addresses: a filler at 0x10000
            // would land on 0x0000.
            if (classic_ && b.addr < 0x10000 && b.addr + b.n > 0x10000)
                return Fail(b.line, "a filler byte would cross 0xFFFF");
        }
        return true;
    }

    bool IsPad(const RawBlock& b, uint32_t at) const
    {
        return ((b.pads & kPadFirst) && at == b.addr) || ((b.pads & kPadLast) && at == b.addr + b.n - 1u);
    }

    // A filler that lands on an address another record of the file gives a
    // value takes that value, so that writing it changes nothing.
    void FillPads()
    {
        for (RawBlock& b : out_) {
            for (uint32_t at : {b.addr, b.addr + b.n - 1u}) {
                if (!IsPad(b, at))
                    continue;
                for (const RawBlock& o : out_) {
                    if (&o == &b || at < o.addr || at >= o.addr + o.n || IsPad(o, at))
                        continue;
                    b.data[at - b.addr] = o.data[at - o.addr];
                    break;
                }
            }
        }
    }

    bool Fail(int line, const std::string& reason)
    {
        err_.Line = line;
        err_.Reason = reason;
        return false;
    }

    RawBlock& Cur() { return out_[static_cast<size_t>(cur_)]; }

    void Open(uint32_t addr)
    {
        lines_ = 0;
        if (cur_ < 0 || Cur().n != 0) {
            out_.emplace_back();
            cur_ = static_cast<int>(out_.size()) - 1;
        }
        Cur().addr = addr;
        Cur().line = line_;
    }

    // Starts the next block at addr. When it starts right behind an odd
    // block, that block's last byte moves into it, so that both stay words
    // without a filler; other odd blocks get theirs at the end.
    void OpenEven(uint32_t addr)
    {
        if (cur_ >= 0 && (Cur().n & 1) && Cur().addr + Cur().n == addr && Cur().n > 1) {
            uint8_t last = Cur().data[--Cur().n];
            Open(addr - 1);
            Cur().data[Cur().n++] = last;
            return;
        }
        Open(addr);
    }

    bool Address(const char* p, size_t n, int lineNo)
    {
        uint32_t v = 0;
        size_t digits = 0;
        for (size_t i = 0; i < n; ++i) {
            int d = HexDigit(p[i]);
            if (d < 0)
                return Fail(lineNo, "address record \"@" + std::string(p, n) + "\" is not a hexadecimal number");
            if (++digits > 8)
                return Fail(lineNo, "address record has too many digits");
            v = v * 16 + static_cast<uint32_t>(d);
        }
        if (digits == 0)
            return Fail(lineNo, "address record without an address");
        if (v >= limit_)
            return Fail(lineNo, "address " + Hex(v) + " lies beyond the loader's memory (below " + Hex(limit_) + ")");
        OpenEven(v);
        return true;
    }

    bool DataLine(const char* p, size_t n, int lineNo)
    {
        if (cur_ < 0)
            return Fail(lineNo, "data before the first address record (\"@...\")");
        uint8_t bytes[kBytesPerLine];
        int count = 0;
        size_t i = 0;
        while (i < n) {
            if (IsBlank(p[i])) {
                ++i;
                continue;
            }
            size_t t = i;
            while (t < n && !IsBlank(p[t]))
                ++t;
            const size_t len = t - i;
            for (size_t k = i; k < t; ++k)
                if (HexDigit(p[k]) < 0)
                    return Fail(lineNo, std::string("character '") + p[k] + "' is not a hexadecimal digit");
            if (len != 2)
                return Fail(lineNo, len > 2 ? "bytes are not separated by blanks" : "a byte has only one digit");
            if (count == kBytesPerLine)
                return Fail(lineNo, "more than 16 bytes in one line");
            bytes[count++] = static_cast<uint8_t>(HexDigit(p[i]) * 16 + HexDigit(p[i + 1]));
            i = t;
        }
        for (int k = 0; k < count; ++k) {
            uint32_t at = Cur().addr + Cur().n;
            if (at >= limit_)
                return Fail(lineNo, "data run past " + Hex(limit_ - 1));
            // Classic blocks hold 16-bit addresses: a run across 64K starts a new block.
            if ((classic_ && at == 0x10000 && Cur().addr < 0x10000) || Cur().n == kBlockData)
                Open(at);
            Cur().data[Cur().n++] = bytes[k];
        }
        if (++lines_ == kLinesPerBlock)
            OpenEven(Cur().addr + Cur().n);
        return true;
    }

    bool classic_;
    uint32_t limit_;
    std::vector<RawBlock>& out_;
    TiTxtError& err_;
    int cur_ = -1;
    int lines_ = 0;
    int line_ = 0;
};

bool ReachesTop(const RawBlock& b)
{
    return b.addr < 0x10000 && b.addr + b.n >= kTopSegment;
}

bool TooMany(size_t count, int maxBlocks, TiTxtError& err)
{
    if (count <= static_cast<size_t>(maxBlocks))
        return false;
    err.Line = 0;
    err.Reason = "image needs " + std::to_string(count) + " blocks, the loader holds " + std::to_string(maxBlocks);
    return true;
}

} // namespace

int TiTxtReader(const char* text, size_t size, ImageBlock* blocks, int maxBlocks, int& firstHighBlock, TiTxtError& err,
                uint8_t* pads)
{
    firstHighBlock = -1;
    std::vector<RawBlock> raw;
    if (!Parser(true, raw, err).Run(text, size))
        return -1;

    bool anyHigh = false;
    for (const RawBlock& b : raw)
        anyHigh = anyHigh || b.addr >= 0x10000;
    // Order: low blocks, high blocks, then (only with high blocks) the vector
    // blocks behind a separator, so the top segment is erased and written
    // after the memory offset is back at 0. Low blocks that follow high ones
    // in the file are moved down too, else they would be written at offset 1.
    std::vector<const RawBlock*> order;
    size_t vectors = 0;
    if (!anyHigh) {
        for (const RawBlock& b : raw)
            order.push_back(&b);
    } else {
        for (const RawBlock& b : raw)
            if (b.addr < 0x10000 && !ReachesTop(b))
                order.push_back(&b);
        firstHighBlock = static_cast<int>(order.size());
        for (const RawBlock& b : raw)
            if (b.addr >= 0x10000)
                order.push_back(&b);
        for (const RawBlock& b : raw)
            vectors += ReachesTop(b) ? 1 : 0;
        if (vectors > 0) {
            order.push_back(nullptr); // separator
            for (const RawBlock& b : raw)
                if (ReachesTop(b))
                    order.push_back(&b);
        }
    }
    if (TooMany(order.size(), maxBlocks, err))
        return -1;
    for (size_t i = 0; i < order.size(); ++i) {
        ImageBlock& dst = blocks[i];
        std::memset(&dst, 0, sizeof dst);
        if (pads)
            pads[i] = order[i] ? order[i]->pads : 0;
        if (!order[i])
            continue;
        dst.Address = static_cast<uint16_t>(order[i]->addr & 0xFFFF);
        dst.Length = static_cast<uint16_t>(4 + order[i]->n);
        std::memcpy(dst.Data, order[i]->data, order[i]->n);
    }
    return static_cast<int>(order.size()) - 1;
}

int TiTxtReader5xx(const char* text, size_t size, ImageBlock5xx* blocks, int maxBlocks, TiTxtError& err, uint8_t* pads)
{
    std::vector<RawBlock> raw;
    if (!Parser(false, raw, err).Run(text, size))
        return -1;
    if (TooMany(raw.size(), maxBlocks, err))
        return -1;
    // Vector blocks go last, in their order: the top segment is erased right
    // before them.
    size_t k = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const RawBlock& b : raw) {
            if (ReachesTop(b) != (pass == 1))
                continue;
            if (pads)
                pads[k] = b.pads;
            ImageBlock5xx& dst = blocks[k++];
            std::memset(&dst, 0, sizeof dst);
            dst.Address = b.addr;
            dst.Length = static_cast<uint16_t>(6 + b.n);
            std::memcpy(dst.Data, b.data, b.n);
        }
    return static_cast<int>(k) - 1;
}
