#include "app/ProtocolParser.h"

#include "events/Events.h"
#include "events/Stringunit.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace
{

constexpr uint32_t kHeldLimit = sizeof(TReceiveState::ReceiveBuffer) - 1 - kReadChunk;

long FindByte(const char* buf, size_t len, char byte, size_t from)
{
    return FindBytes(std::string_view(buf, len), std::string_view(&byte, 1), from);
}

// 1-based position of pattern in the line, 0 when absent.
int Pos(const char* line, const char* pattern)
{
    const char* hit = std::strstr(line, pattern);
    return hit ? static_cast<int>(hit - line) + 1 : 0;
}

void CopyCut(char* dest, size_t capacity, const char* src, size_t n)
{
    n = std::min(n, capacity - 1);
    std::memcpy(dest, src, n);
    dest[n] = '\0';
}

void Post(TEvents* events, int code, const char* text)
{
    if (events)
        PostCommand(events, code, text);
}

void EvaluateLine(TReceiveState& st, int& comIndex, int portIndex, TEvents* events, TAnswerListener& listener)
{
    const char* line = st.LineBuffer;
    const size_t len = std::strlen(line);
    const int a = Pos(line, "A.");
    const int c = Pos(line, "C.");
    const int i = Pos(line, "I.");
    const int h = Pos(line, "#");
    const int v = Pos(line, "$");
    const int b = Pos(line, "B.");
    const bool prompt = len > 0 && line[len - 1] == '!';
    const bool question = len > 0 && line[len - 1] == '?';
    if (!a && !c && !i && !b && !prompt && !question)
        return;

    // The answer number stands behind the full stop of the first prefix of
    // the line (an argument may itself contain a prefix such as "A.").
    int s = 0;
    for (int p : {a, c, i, b})
        if (p > 0 && (s == 0 || p < s))
            s = p;
    const int32_t number = DecimalToInt(line + s + 1);

    if (i > 0 || b > 0) {
        if (h > 0)
            CopyCut(st.ArgumentText, sizeof st.ArgumentText, line + h, len - static_cast<size_t>(h));
        else
            st.ArgumentText[0] = '\0';
        Post(events, number, st.ArgumentText);
    }
    if (v > 0) {
        double value = DecimalToDouble(line + v);
        if (value > FLT_MAX)
            value = FLT_MAX;
        else if (value < -FLT_MAX)
            value = -FLT_MAX;
        st.AnswerValue = static_cast<float>(value);
        Post(events, number, reinterpret_cast<const char*>(&st.AnswerValue));
    }
    if (prompt) {
        Post(events, CMD_PROMPT, nullptr);
        if (comIndex == -1) {
            comIndex = portIndex;
            listener.AnswerPortFound(portIndex);
        }
    }
    if (a > 0 || c > 0)
        Post(events, CMD_COMMAND_LINE, nullptr);
    if (question)
        Post(events, CMD_QUESTION, nullptr);
}

// Takes the first complete line out of the buffer and evaluates it.
bool TakeLine(TReceiveState& st, int& comIndex, int portIndex, TEvents* events, TAnswerListener& listener)
{
    const long cr = FindBytes(std::string_view(st.ReceiveBuffer, st.ReceiveCount), "\r\n");
    if (cr < 0)
        return false;
    const size_t lineLen = static_cast<size_t>(cr);
    CopyCut(st.LineBuffer, sizeof st.LineBuffer, st.ReceiveBuffer, lineLen);
    const size_t consumed = lineLen + 2;
    std::memmove(st.ReceiveBuffer, st.ReceiveBuffer + consumed, st.ReceiveCount - consumed + 1);
    st.ReceiveCount -= static_cast<uint32_t>(consumed);

    char traced[sizeof st.LineBuffer + 3];
    std::memcpy(traced, st.LineBuffer, std::strlen(st.LineBuffer) + 1);
    std::strcat(traced, " <-");
    listener.TraceAnswer(traced);

    EvaluateLine(st, comIndex, portIndex, events, listener);
    return true;
}

struct FrameKind {
    const char* marker;
    char separator;
    char end;
};
constexpr FrameKind kFrames[] = {{"h00h", 0x1D, 0x0C}, {"h11h", 0x1E, 0x0A}, {"h,,h", 0x19, 0x0C}};

enum class BootSign { None, MarkerOnly, Frame };

// A bootloader identification frame: a marker, later the byte 0x16.
BootSign TakeFrame(TReceiveState& st, bool& bootloaderSeen, TEvents* events)
{
    const char* buf = st.ReceiveBuffer;
    const size_t len = st.ReceiveCount;
    long m = -1;
    const FrameKind* kind = nullptr;
    for (const FrameKind& k : kFrames) {
        m = FindBytes(std::string_view(buf, len), std::string_view(k.marker, 4));
        if (m >= 0) {
            kind = &k;
            break;
        }
    }
    if (!kind)
        return BootSign::None;
    const long p = FindByte(buf, len, 0x16, static_cast<size_t>(m));
    if (p < 0)
        return BootSign::MarkerOnly;

    const long sep = FindByte(buf, len, kind->separator, static_cast<size_t>(m));
    if (sep >= 0) {
        const size_t start = static_cast<size_t>(sep) + 1;
        long end = FindByte(buf, len, kind->end, static_cast<size_t>(sep));
        if (end < 0)
            end = static_cast<long>(len);
        CopyCut(st.BootFrameText, sizeof st.BootFrameText, buf + start, static_cast<size_t>(end) - start);
    } else {
        st.BootFrameText[0] = '\0';
    }
    Post(events, CMD_BOOT_FRAME, st.BootFrameText);

    // Only the frame itself leaves the buffer; bytes around it stay.
    const size_t from = static_cast<size_t>(m);
    const size_t to = static_cast<size_t>(p) + 1;
    std::memmove(st.ReceiveBuffer + from, st.ReceiveBuffer + to, len - to + 1);
    st.ReceiveCount -= static_cast<uint32_t>(to - from);
    bootloaderSeen = true;
    return BootSign::Frame;
}

// A loader acknowledges with one byte of its own. A 0x90 or "Q" counts only
// when it stands alone among the held bytes (nothing but control bytes and
// blanks before or behind it): inside a line, such as a serial number
// "I.25#Q12..." arriving in pieces, it is line text.
void TakeAcknowledge(TReceiveState& st, bool& bootloaderSeen, TEvents* events)
{
    auto isText = [](char c) { return static_cast<unsigned char>(c) > 0x20; };
    const char* buf = st.ReceiveBuffer;
    const size_t len = st.ReceiveCount;
    size_t at = 0;
    while (at < len && !isText(buf[at]))
        ++at;
    if (at == len || (buf[at] != static_cast<char>(0x90) && buf[at] != 'Q'))
        return;
    for (size_t k = at + 1; k < len; ++k)
        if (isText(buf[k]))
            return;
    const auto byte = static_cast<signed char>(buf[at]);
    st.ReceiveCount = 0;
    st.ReceiveBuffer[0] = '\0';
    Post(events, CMD_BOOT_ACK, TEventRecord::IntAsText(byte));
    bootloaderSeen = true;
}

} // namespace

char* ReceiveSpace(TReceiveState& st)
{
    if (st.ReceiveCount > kHeldLimit) {
        const uint32_t drop = st.ReceiveCount - kHeldLimit;
        std::memmove(st.ReceiveBuffer, st.ReceiveBuffer + drop, st.ReceiveCount - drop);
        st.ReceiveCount = kHeldLimit;
    }
    st.ReceiveBuffer[st.ReceiveCount] = '\0';
    return st.ReceiveBuffer + st.ReceiveCount;
}

void EvaluateReceived(TReceiveState& st, uint32_t n, int& comIndex, bool& bootloaderSeen, int portIndex,
                      TEvents* events, TAnswerListener& listener)
{
    if (st.ReceiveCount > kHeldLimit)
        ReceiveSpace(st); // keeps the invariant even for a caller that skipped it
    st.ReceiveCount += std::min<uint32_t>(n, kReadChunk);
    st.ReceiveBuffer[st.ReceiveCount] = '\0';
    // Zero bytes would cut a line short: they count as blanks.
    for (uint32_t k = 0; k < st.ReceiveCount; ++k)
        if (st.ReceiveBuffer[k] == '\0')
            st.ReceiveBuffer[k] = ' ';

    for (;;) {
        const bool line = TakeLine(st, comIndex, portIndex, events, listener);
        const BootSign sign = TakeFrame(st, bootloaderSeen, events);
        if (sign == BootSign::None)
            TakeAcknowledge(st, bootloaderSeen, events);
        if (bootloaderSeen && comIndex == -1) {
            comIndex = portIndex;
            listener.AnswerPortFound(portIndex);
        }
        if (!line && sign != BootSign::Frame)
            return;
    }
}

int32_t DecimalToInt(const char* text)
{
    if (!text)
        return 0;
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

double DecimalToDouble(const char* text)
{
    if (!text)
        return 0.0;
    // The C conventions whatever locale the front end has set (a German
    // locale would read "1.23" as 1).
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const double v = strtod_l(text, nullptr, cLocale);
    return std::isfinite(v) || std::isinf(v) ? v : 0.0;
}
