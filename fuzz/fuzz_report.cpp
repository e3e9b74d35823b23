// The report template engine on any template and data bytes, with a run that the callback may
// cancel at any data line.
//
// Input: [template length u16 LE][line to cancel at, u8, 0 = never][template bytes][data bytes].
//
// Invariants: a run ends, returning or throwing one of its own messages (a cancel exactly when
// the callback asked for it); the data file and the report are closed in every outcome and
// nothing is written after the close; no placeholder byte 0x0B and no block mark is left in the
// report; every line end of the report is CR LF.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzzcheck.h"
#include "platform/clock.h"
#include "wizard/report/reportengine.h"

namespace {

using namespace RepoRTF_interface;

class Source : public TReportSource {
public:
    explicit Source(std::string_view bytes) : bytes_(bytes) {}
    long Read(char* buffer, size_t size) override {
        FUZZ_CHECK(!closed);
        const size_t n = std::min(size, bytes_.size() - pos_);
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    void Close() override { closed = true; }
    bool closed = false;

private:
    std::string_view bytes_;
    size_t pos_ = 0;
};

class Sink : public TReportSink {
public:
    bool Write(const char* bytes, size_t size) override {
        FUZZ_CHECK(!closed);
        written.append(bytes, size);
        return true;
    }
    bool Close() override {
        closed = true;
        return true;
    }
    std::string written;
    bool closed = false;
};

bool OwnMessage(const std::string& m) {
    for (const char* own : {MsgTemplateNotOpened, MsgDataNotOpened, MsgReportNotOpened, MsgStructure, MsgCancelled,
                            MsgWriteError})
        if (m == own) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const size_t templateLength = in.Get<uint16_t>();
    const int cancelAt = in.Byte();
    const std::string templateBytes(reinterpret_cast<const char*>(data) + (size - in.Left()),
                                    std::min(templateLength, in.Left()));
    in.Bytes(templateBytes.size());
    const std::string datBytes = in.Rest();

    platform::FakeClock clock;
    TReportEnvironment env;
    env.Clock = &clock;
    Source tpl(templateBytes), dat(datBytes);
    Sink report;
    int lines = 0;
    bool cancelled = false;
    auto callback = [&](int line) {
        FUZZ_CHECK(line == lines);  // the counter is set before each call
        cancelled = cancelAt != 0 && line == cancelAt;
        return cancelled ? 1 : 0;
    };
    try {
        MakeReportStreams(tpl, dat, report, &lines, callback, env);
        FUZZ_CHECK(!cancelled);
    } catch (const Exception_ReporRTF& e) {
        FUZZ_CHECK(OwnMessage(e.Message));
        FUZZ_CHECK(cancelled == (e.Message == MsgCancelled));
    }
    FUZZ_CHECK(report.closed && dat.closed);
    const bool rtf = templateBytes.compare(0, 5, "{\\rtf") == 0;
    for (size_t i = 0; i < report.written.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(report.written[i]);
        FUZZ_CHECK(c != static_cast<unsigned char>(Placeholder));
        FUZZ_CHECK(c == 0 || c > (rtf ? 8 : 7));
        if (c == '\n') FUZZ_CHECK(i > 0 && report.written[i - 1] == '\r');
    }
    return 0;
}
