// The trace viewer's packet reader, two ways.
//
// Input: [mode byte], then
//   mode even: packets of [length u16 LE][bytes], each read as one received packet;
//   mode odd:  trace calls of the wizard's log: [op byte] then a text ([length byte][bytes]), a
//              number (4 bytes) or a control parameter; the log's packets go to the reader.
//
// Invariants: every line the reader gives is valid UTF-8; a line end gives exactly one line, a
// hello and a goodbye one notice each, anything else none; the lines of a traced run are exactly
// the pieces the wizard traced between control 1 and control 5 (texts as Windows-1251 carries
// them, numbers in decimal), and the hello names the log.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/codepage.h"
#include "tools/debugconsole/tracereader.h"
#include "wizard/trace/tracelog.h"

namespace {

std::vector<std::string> Checked(std::vector<std::string> lines) {
    for (const std::string& l : lines) FUZZ_CHECK(platform::IsValidUtf8(l));
    return lines;
}

// Hands every packet the log sends to a reader, framed as the socket carries it.
class ReaderTransport : public TraceTransport {
public:
    intptr_t FindWindow() override { return 1; }
    bool SendCopyData(intptr_t, uint16_t id, uint32_t dwData, const void* data, uint32_t size) override {
        std::vector<unsigned char> pkt(TraceReader::kHeaderSize + size);
        pkt[0] = static_cast<unsigned char>(id);
        pkt[1] = static_cast<unsigned char>(id >> 8);
        for (int i = 0; i < 4; ++i) pkt[2 + i] = static_cast<unsigned char>(dwData >> (8 * i));
        if (size) std::memcpy(pkt.data() + TraceReader::kHeaderSize, data, size);
        for (std::string& l : Checked(reader.Take(pkt.data(), pkt.size()))) lines.push_back(std::move(l));
        return true;
    }
    void ReleaseWindow(intptr_t) override {}

    TraceReader reader;
    std::vector<std::string> lines;
};

void RawPackets(fuzz::Reader& in) {
    TraceReader reader;
    while (in.Left() > 0) {
        const std::vector<uint8_t> pkt = in.Bytes(in.Get<uint16_t>());
        bool goodbye = false;
        const std::vector<std::string> lines = Checked(reader.Take(pkt.data(), pkt.size(), &goodbye));
        if (pkt.size() < TraceReader::kHeaderSize) {
            FUZZ_CHECK(lines.empty());
            continue;
        }
        const unsigned cmd = pkt[2] | pkt[3] << 8, param = pkt[4] | pkt[5] << 8;
        const bool notice = cmd == 7 || cmd == 8 || (cmd == 4 && param == 5);
        FUZZ_CHECK(lines.size() == (notice ? 1u : 0u));
        FUZZ_CHECK(goodbye == (cmd == 8));
    }
}

void TracedRun(fuzz::Reader& in) {
    ReaderTransport transport;
    TraceTransport* previous = SetTraceTransport(&transport);
    std::vector<std::string> expected;
    {
        const std::string name = "Мастер поверки ТЛ3.14К";
        TLog log(platform::Utf8ToCp1251(name).c_str());
        expected.push_back("[" + name + "] connected");
        std::string line;
        while (in.Left() > 0) {
            switch (in.Byte() % 4) {
                case 0: {
                    const std::vector<uint8_t> b = in.Bytes(in.Byte());
                    const std::string text(b.begin(), b.end());
                    log.Text(text);
                    // The text travels in Windows-1251, with a NUL after it.
                    line += platform::Cp1251ToUtf8(platform::Utf8ToCp1251(text));
                    break;
                }
                case 1: {
                    const int32_t v = in.Get<int32_t>();
                    log.Number(v);
                    line += std::to_string(v);
                    break;
                }
                case 2:
                    log.Control(1);
                    break;
                default:
                    log.Control(5);
                    expected.push_back(line);
                    line.clear();
                    break;
            }
        }
    }
    expected.push_back("[Мастер поверки ТЛ3.14К] disconnected");
    SetTraceTransport(previous);
    FUZZ_CHECK(transport.lines == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    if (in.Byte() & 1) TracedRun(in);
    else RawPackets(in);
    return 0;
}
