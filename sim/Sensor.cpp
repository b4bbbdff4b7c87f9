/*
 * Simulates the instrument's command side of a serial line. Incoming bytes are gathered into CR
 * LF-ended lines, and each line is recorded and answered from cues, registered entry commands or
 * built-in answers. Answers go back through the line's timers, optionally delayed and cut into
 * pieces. An entry command hands the line to a guest device that receives every later byte until
 * HandBack restores the instrument and its line settings. Personalities come from key=value files,
 * and a seeded generator drives piece sizes and noise bursts, while ProbeResponder is a separate
 * device that replies to fixed strings wherever they appear in what it hears.
 */
#include "sim/Sensor.h"

#include <memory>

namespace sim
{

namespace
{

// The command phase with the request it was opened on, then the chip's
// loader; watches for the program start.
class LoaderEntry : public platform::SimDevice
{
  public:
    LoaderEntry(SimInstrument& instrument, LoaderTarget& target)
        : instrument_(instrument), target_(target), phase_(PhaseConfig(instrument, target), target.chip)
    {
    }

    void Attach(platform::SimLineEnd* line) override
    {
        line_ = line;
        phase_.Attach(line);
        // The request that opened the loader is answered by the command phase.
        const std::string request = target_.request + "\r\n";
        // The instrument consumed this request itself before handing over, so the command phase is
        // fed it again as a full CR LF line in order to answer it.
        phase_.OnReceive(reinterpret_cast<const uint8_t*>(request.data()), request.size());
    }

    void OnReceive(const uint8_t* data, size_t n) override
    {
        phase_.OnReceive(data, n);
        // started_ makes the job count and the hand-back scheduling happen once per entry, even if
        // Started() keeps returning true on later receives.
        if (!started_ && target_.chip && target_.chip->Started()) {
            started_ = true;
            ++target_.jobs;
            // The timer lambda captures these references rather than this, since the hand-back it
            // schedules retires this entry.
            SimInstrument& instrument = instrument_;
            LoaderTarget& target = target_;
            // Not from inside this call: the hand-back retires this object.
            line_->After(target.backAfterMs, [&instrument, &target] { Back(instrument, target); });
        }
    }

  private:
    static BslCommandPhase::Config PhaseConfig(SimInstrument& instrument, const LoaderTarget& target)
    {
        BslCommandPhase::Config c;
        const Personality& p = instrument.personality();
        // The command phase runs at the instrument's own rate, parity and stop bits, always with 8
        // data bits.
        c.command = platform::SimLineSettings{p.baud, p.parity, 8, p.stopBits};
        c.password = target.password;
        c.prompt = p.prompt + "\r\n";
        return c;
    }

    static void Back(SimInstrument& instrument, LoaderTarget& target)
    {
        instrument.HandBack();
        // An address of zero keeps the version. With version "1.2,3.4" and flash text "5.6", a
        // sensor target gives "1.2,5.6" and an instrument target gives "5.6,3.4". Without a comma,
        // the sensor form appends ",5.6" and the other replaces the whole text.
        if (target.versionAddress) {
            const std::string text = FlashText(*target.chip, target.versionAddress);
            std::string& version = instrument.personality().version;
            if (target.sensor) {
                const size_t comma = version.find(',');
                version = (comma == std::string::npos ? version : version.substr(0, comma)) + "," + text;
            } else {
                const size_t comma = version.find(',');
                version = text + (comma == std::string::npos ? std::string() : version.substr(comma));
            }
        }
        // An empty backLine leaves the instrument silent after the hand-back.
        if (target.backLine == instrument.personality().prompt) {
            // The restarted firmware opens its update dialogue again and
            // prompts, as when it hears its start command.
            const std::string start = instrument.personality().startCommand + "\r\n";
            instrument.OnReceive(reinterpret_cast<const uint8_t*>(start.data()), start.size());
        } else if (!target.backLine.empty()) {
            instrument.SendLine(target.backLine);
        }
    }

    SimInstrument& instrument_;
    LoaderTarget& target_;
    BslCommandPhase phase_;
    platform::SimLineEnd* line_ = nullptr;
    bool started_ = false;
};

} // namespace

std::string FlashText(BslRom& chip, uint16_t address)
{
    std::string text;
    // a is 32-bit, so address + 32 cannot wrap at the top of the 16-bit range. At most 32 bytes
    // are read, and a 0 or 0xFF byte stops early.
    for (uint32_t a = address; a < address + 32u; ++a) {
        const uint8_t b = chip.Memory().Get(a);
        if (b == 0 || b == 0xFF)
            break;
        text += static_cast<char>(b);
    }
    return text;
}

void AddLoaderTarget(SimInstrument& instrument, LoaderTarget& target)
{
    // target is captured by reference and must outlive this registration. false sends no prompt
    // before the hand-over. Each hearing of the request restarts the chip and builds a fresh
    // entry.
    instrument.AddEntryCommand(
        target.request,
        [&target](SimInstrument& host) -> std::unique_ptr<platform::SimDevice> {
            if (target.chip)
                target.chip->Restart();
            return std::make_unique<LoaderEntry>(host, target);
        },
        false);
}

} // namespace sim
