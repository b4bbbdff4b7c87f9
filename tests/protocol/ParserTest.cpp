// The answer parser on its own: bytes in, events and traces out.
#include "app/ProtocolParser.h"
#include "events/Events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// An event copied while its text pointer is still valid.
struct Posted {
    int code;
    std::string text; // the argument text, "<value>" for a float, or "" for null
    float value = 0.0f;
    // Filled only for acknowledge events, whose record carries an integer in place of a text.
    intptr_t asInt = 0;
};

// The fixture is also the listener passed to the parser, so traces and port reports collect in its
// members.
class ParserTest : public ::testing::Test, public TAnswerListener
{
  protected:
    void TraceAnswer(const char* line) override { traces.emplace_back(line); }
    void AnswerPortFound(int k) override { found.push_back(k); }

    // Feeds bytes as one read from port k and returns what was posted.
    std::vector<Posted> Feed(const std::string& bytes, int k = 0)
    {
        std::vector<Posted> out;
        size_t at = 0;
        // Because this is a do-while loop, an empty string still makes one call with zero bytes.
        do {
            // Input longer than kReadChunk is fed in several reads, as a port would deliver it.
            const size_t n = std::min<size_t>(bytes.size() - at, kReadChunk);
            char* space = ReceiveSpace(st);
            std::memcpy(space, bytes.data() + at, n);
            // The parser expects a NUL behind the new bytes, so the receive space must hold n + 1
            // bytes.
            space[n] = '\0';
            // comIndex and bootloaderSeen are updated by the parser and persist across Feed calls,
            // as does st.
            EvaluateReceived(st, static_cast<uint32_t>(n), comIndex, bootloaderSeen, k, &events, *this);
            at += n;
            // Texts point into the state: copy them while they are valid.
            for (TEventRecord r = PopEvent(&events); r.Kind != EV_NONE; r = PopEvent(&events)) {
                Posted p{r.Code, ""};
                if (r.Code == CMD_BOOT_ACK)
                    p.asInt = r.TextAsInt();
                else if (r.Text == reinterpret_cast<const char*>(&st.AnswerValue))
                    p.text = "<value>", p.value = st.AnswerValue;
                else if (r.Text)
                    p.text = r.Text;
                out.push_back(p);
            }
        } while (at < bytes.size());
        return out;
    }

    TEvents events;
    TReceiveState st;
    int comIndex = -1;
    bool bootloaderSeen = false;
    std::vector<std::string> traces;
    std::vector<int> found;
};

std::vector<int> Codes(const std::vector<Posted>& v)
{
    std::vector<int> c;
    for (const auto& p : v)
        c.push_back(p.code);
    return c;
}

// "!" ends a line as a prompt only at the line's end ("a ! inside" posts nothing). "I.21#1.20$1.5"
// posts the argument and then a float. Leading blanks and a minus sign are allowed in the number.
TEST_F(ParserTest, LinesBecomeTheirEvents)
{
    struct Case {
        const char* bytes;
        std::vector<int> codes;
        const char* firstText;
    } cases[] = {
        {"I.2013#ABC-123\r\n", {2013}, "ABC-123"},
        {"B.20\r\n", {20}, ""},
        {"A.1200\r\n", {10011}, ""},
        {"C.5\r\n", {10011}, ""},
        {"ready!\r\n", {10010}, ""},
        {"a ! inside\r\n", {}, ""},
        {"what?\r\n", {10012}, ""},
        {"I.21#1.20$1.5\r\n", {21, 21}, "1.20$1.5"},
        {"I.  -7#x\r\n", {-7}, "x"},
        {"I.#x\r\n", {}, ""}, // number 0 is no event
        {"just text\r\n", {}, ""},
        {"\r\n", {}, ""},
        // An argument that holds a prefix does not change the answer number.
        {"I.205#A.77\r\n", {205, 10011}, "A.77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto posted = Feed(c.bytes);
        EXPECT_EQ(Codes(posted), c.codes);
        // Prompt, command-line and question events carry no argument text to compare.
        if (!posted.empty() && posted[0].code != CMD_PROMPT && posted[0].code != CMD_COMMAND_LINE &&
            posted[0].code != CMD_QUESTION) {
            EXPECT_EQ(posted[0].text, c.firstText);
        }
        // Every complete line is taken from the receive buffer, leaving nothing behind.
        EXPECT_EQ(st.ReceiveCount, 0u);
    }
}

TEST_F(ParserTest, ValueAnswerPostsArgumentThenFloat)
{
    // The argument event keeps the whole text, "$" included. The float event parses after the "$",
    // skipping the blank and honouring the exponent: 12.5e1 = 125.
    const auto posted = Feed("I.21#v$ 12.5e1\r\n");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].text, "v$ 12.5e1");
    EXPECT_EQ(posted[1].text, "<value>");
    EXPECT_FLOAT_EQ(posted[1].value, 125.0f);
    // A value line that only counts through its prompt: the number is read
    // behind the first character.
    const auto prompt = Feed("$7!\r\n");
    EXPECT_EQ(Codes(prompt), (std::vector<int>{7, 10010}));
    EXPECT_FLOAT_EQ(prompt[0].value, 7.0f);
}

TEST_F(ParserTest, LineSplitInsideItsNumberIsEvaluatedOnce)
{
    // Neither partial read ends a line, so nothing is evaluated until the CR LF arrives.
    EXPECT_TRUE(Feed("I.20").empty());
    EXPECT_TRUE(Feed("1").empty());
    const auto posted = Feed("3#PCB\r\nI.2");
    ASSERT_EQ(Codes(posted), std::vector<int>{2013});
    EXPECT_EQ(posted[0].text, "PCB");
    // The start of the next line stays buffered for the next read.
    EXPECT_EQ(std::string(st.ReceiveBuffer), "I.2");
    // Each evaluated line is traced once, with " <-" appended.
    EXPECT_EQ(traces, std::vector<std::string>{"I.2013#PCB <-"});
}

TEST_F(ParserTest, SeveralLinesInOneRead)
{
    const auto posted = Feed("!\r\nI.23#1\r\nwho?\r\n");
    EXPECT_EQ(Codes(posted), (std::vector<int>{10010, 23, 10012}));
    // Each of the three lines gets its own trace.
    EXPECT_EQ(traces.size(), 3u);
}

TEST_F(ParserTest, FirstPromptFixesTheAnsweringPort)
{
    Feed("I.23#x\r\n", 2);
    // An answer without a prompt does not fix the port.
    EXPECT_EQ(comIndex, -1);
    Feed("ok!\r\n", 2);
    Feed("ok!\r\n", 3);
    // The first prompt fixes port 2 and reports it once. A later prompt from port 3 changes
    // nothing.
    EXPECT_EQ(comIndex, 2);
    EXPECT_EQ(found, std::vector<int>{2});
}

TEST_F(ParserTest, ZeroBytesAreBlanks)
{
    // The explicit length of 12 keeps the embedded NUL, which the parser turns into a blank.
    const auto posted = Feed(std::string("I.25#12\0"
                                         "34\r\n",
                                         12));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].text, "12 34");
}

TEST_F(ParserTest, AcknowledgeBytes)
{
    auto posted = Feed("\x90");
    ASSERT_EQ(Codes(posted), std::vector<int>{10044});
    // The byte 0x90, read as a signed char, is -112. A lone acknowledge also marks the bootloader
    // as seen and fixes the reading port, here port 0.
    EXPECT_EQ(posted[0].asInt, -112);
    EXPECT_EQ(st.ReceiveCount, 0u);
    EXPECT_TRUE(bootloaderSeen);
    EXPECT_EQ(comIndex, 0);

    // Alone behind a finished line, or between line-end leftovers.
    posted = Feed("!\r\nQ");
    ASSERT_EQ(Codes(posted), (std::vector<int>{10010, 10044}));
    // "Q" arriving alone behind a finished line is an acknowledge with value 81.
    EXPECT_EQ(posted[1].asInt, 81);
    EXPECT_EQ(Codes(Feed(std::string("\n\0 \x90\r", 5))), std::vector<int>{10044});
}

TEST_F(ParserTest, AcknowledgeBytesInsideALineAreLineText)
{
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<int> codes;
        const char* argument; // of the last answer, "" for none
    } cases[] = {
        {"serial number split behind its Q", {"I.25#Q12", "345678\r\n"}, {25}, "Q12345678"},
        {"serial number split before its Q", {"I.25#12", "Q", "34\r\n"}, {25}, "12Q34"},
        {"0x90 inside an answer",
         {"I.25#1\x90", "2\r\n"},
         {25},
         "1\x90"
         "2"},
        {"Q at the start of a line that goes on", {"Q12", "3\r\n"}, {}, ""},
        {"noise around 0x90", {"xx\x90yy"}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Feed keeps its state between calls, so each row starts from a fresh state.
        st = TReceiveState();
        bootloaderSeen = false;
        std::vector<Posted> all;
        for (const std::string& r : c.reads)
            for (const Posted& p : Feed(r))
                all.push_back(p);
        EXPECT_EQ(Codes(all), c.codes);
        // Inside a line, neither "Q" nor 0x90 counts as an acknowledge.
        EXPECT_FALSE(bootloaderSeen);
        if (!c.codes.empty()) {
            EXPECT_EQ(all.back().text, c.argument);
        }
    }
}

TEST_F(ParserTest, BootloaderFrames)
{
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {std::string("h00h\x1D"
                     "780x BL 1.2\x0C\x16"),
         "780x BL 1.2"},
        {std::string("h11h\x1E"
                     "LAB\x0A\x16"),
         "LAB"},
        {std::string("h,,h\x19"
                     "X9\x0C\x16"),
         "X9"},
    };
    // Each frame is a marker followed by text and ends with 0x16. The byte just before 0x16 is not
    // part of the posted text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        st = TReceiveState();
        const auto posted = Feed(c.bytes);
        ASSERT_EQ(Codes(posted), std::vector<int>{10042});
        EXPECT_EQ(posted[0].text, c.text);
        EXPECT_EQ(st.ReceiveCount, 0u);
        EXPECT_TRUE(bootloaderSeen);
    }
}

TEST_F(ParserTest, FrameWaitsForItsEndAndKeepsTheBytesAroundIt)
{
    // A marker without 0x16 yet: no frame, and no "Q" taken as acknowledge.
    EXPECT_TRUE(Feed(std::string("ab h00h\x1DQ")).empty());
    // This read completes the frame. The "Q" held back in the previous read becomes the first
    // character of the frame text.
    const auto posted = Feed(std::string("1\x0C\x16"
                                         "tail"));
    ASSERT_EQ(Codes(posted), std::vector<int>{10042});
    EXPECT_EQ(posted[0].text, "Q1");
    // The bytes before and behind the frame stay, each once.
    EXPECT_EQ(std::string(st.ReceiveBuffer, st.ReceiveCount), "ab tail");

    // Two frames in one read post twice, then nothing more.
    st = TReceiveState();
    const std::string f = std::string("h00h\x1D"
                                      "A\x0C\x16");
    // Two back-to-back frames post two events and leave the buffer empty.
    EXPECT_EQ(Codes(Feed(f + f)), (std::vector<int>{10042, 10042}));
    EXPECT_EQ(st.ReceiveCount, 0u);
}

TEST_F(ParserTest, InputBeyondTheBuffersIsCutSafely)
{
    // A flood without CR LF: the oldest bytes go, nothing overruns.
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(Feed(std::string(250, 'x')).empty());
    // 40 reads of 250 bytes each far exceed the buffer, which keeps room for its NUL.
    EXPECT_LE(st.ReceiveCount, sizeof st.ReceiveBuffer - 1);
    // The line that finally ends is cut to the line buffer.
    const auto posted = Feed("I.25#" + std::string(600, 'y') + "\r\n");
    EXPECT_LT(std::strlen(st.LineBuffer), sizeof st.LineBuffer);
    EXPECT_EQ(st.ReceiveCount, 0u);
    (void)posted;

    // An argument of 300 characters is cut to 255.
    const auto arg = Feed("I.25#" + std::string(300, 'z') + "\r\n");
    ASSERT_EQ(arg.size(), 1u);
    EXPECT_EQ(arg[0].text, std::string(255, 'z'));
    // A frame text of 150 characters is cut to 99.
    const auto frame = Feed("h00h\x1D" + std::string(150, 'f') + "\x0C\x16");
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].text, std::string(99, 'f'));
}

TEST_F(ParserTest, LineNoiseNeverOverrunsTheBuffers)
{
    // Deterministic noise rich in the bytes the parser looks for.
    const char alphabet[] = {'\r', '\n', 'h', '0',    '1',    ',',    'I',    'A',    'B',    'C',    '.',  '#', '$',
                             '!',  '?',  'Q', '\x90', '\x16', '\x1D', '\x1E', '\x19', '\x0C', '\x0A', '\0', '7', 'x'};
    // A linear congruential generator with a fixed seed feeds the same noise on every run. Its
    // high bits choose chunk sizes from 0 to kReadChunk and the characters from the alphabet.
    uint32_t seed = 12345;
    for (int read = 0; read < 3000; ++read) {
        std::string chunk;
        seed = seed * 1103515245 + 12345;
        const size_t n = (seed >> 16) % (kReadChunk + 1);
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245 + 12345;
            chunk.push_back(alphabet[(seed >> 16) % sizeof alphabet]);
        }
        // The reading port rotates through 0, 1 and 2, so port fixing is also exercised.
        Feed(chunk, read % 3);
        ASSERT_LE(st.ReceiveCount, sizeof st.ReceiveBuffer - 1);
        // After every read the buffer must stay NUL-terminated at its count.
        ASSERT_EQ(st.ReceiveBuffer[st.ReceiveCount], '\0');
        ASSERT_LT(std::strlen(st.LineBuffer), sizeof st.LineBuffer);
        ASSERT_LT(std::strlen(st.ArgumentText), sizeof st.ArgumentText);
        ASSERT_LT(std::strlen(st.BootFrameText), sizeof st.BootFrameText);
    }
}

TEST(ProtocolNumbers, DecimalConversions)
{
    // Leading blanks are skipped and conversion stops at the first non-digit. No digits give 0,
    // and an overflow is clamped to INT32_MAX.
    EXPECT_EQ(DecimalToInt("  -12ab"), -12);
    EXPECT_EQ(DecimalToInt("x"), 0);
    EXPECT_EQ(DecimalToInt("99999999999"), INT32_MAX);
    EXPECT_DOUBLE_EQ(DecimalToDouble(" 1.23abc"), 1.23);
    EXPECT_DOUBLE_EQ(DecimalToDouble("X.XX"), 0.0);
    EXPECT_DOUBLE_EQ(DecimalToDouble("+.5"), 0.5);
    // Text that yields no decimal number, including "nan", gives 0.0.
    EXPECT_DOUBLE_EQ(DecimalToDouble("nan"), 0.0);
}

} // namespace
