// The simulated recorder's request parser: any bytes from the line, in chunks as reads deliver
// them, with the recorder's clock moving between chunks (a fake platform clock).
//
// Input: chunks of [length byte][milliseconds to advance, u16 LE][bytes].
//
// Invariants:
// - every byte received is accounted for exactly once in the log, as part of a request or of
//   rejected bytes (the last partial request is rejected once its gap has passed);
// - each reply leaves once, is the one logged, and is what the wizard's reply class of that word
//   takes as complete and valid: the fixed length, a framed block with its CRC, dates in BCD.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/clock.h"
#include "sim/recorder/simrecorder.h"
#include "wizard/recorder/query.h"

namespace {

template <typename Query, typename... Args>
Query Received(const std::vector<uint8_t>& reply, Args... args) {
    Query q(args...);
    for (uint8_t b : reply) q.Push(b);
    FUZZ_CHECK(q.IsComplete());
    return q;
}

// The reply, taken as the wizard takes it.
void CheckReply(const std::string& word, const std::vector<uint8_t>& reply) {
    if (word == "find") {
        Received<TQuery_find>(reply);
    } else if (word == "stop" || word == "clear" || word == "work") {
        FUZZ_CHECK(reply.size() == 1 && reply[0] == 'Y');
    } else if (word == "lcnfg" || word == "ltime") {
        FUZZ_CHECK(reply.size() == 1 && (reply[0] == 'Y' || reply[0] == 'N'));
    } else if (word == "rtest") {
        Received<TQuery_rtest>(reply);
    } else if (word == "rinfo") {
        TInfoRecord r;
        DecodeInfoRecord(Received<TQuery_rinfo>(reply).GetBuffer(), r);  // throws for a bad date
        FUZZ_CHECK(CheckFnom(r.Fnom) && CheckConnectionType(r.Flag_ConnectionType) && CheckFlag(r.Flag_RecordType));
        FUZZ_CHECK(r.MinuteCount < 1440 && CheckFlag(r.Flag_State));
    } else if (word == "rtime") {
        Received<TQuery_rtime>(reply).ToString();  // throws for a date or time out of range
    } else if (word == "rpnt") {
        TPointRecord r;
        DecodePointRecord(Received<TQuery_rdat>(reply, 0u, 0u).GetBuffer(), r);
        FUZZ_CHECK(CheckTime(r.DateTime.hour, r.DateTime.minute, r.DateTime.second));
    } else {
        FUZZ_CHECK(!"a reply to an unknown word");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::FakeClock clock;
    platform::ScopedClock installed(&clock);
    simrec::SimRecorderConfig config;
    config.Start = platform::WallTime{2024, 12, 15, 10, 0, 0, 0, 0};
    config.Transducers[0] = simrec::SimTransducer{3, 1, 100000, 1.0};
    simrec::SimRecorder rec(config);
    simrec::SimSignal signal = simrec::SimSignal::Balanced(220.0, 5.0);
    signal.Outputs[simrec::SimSignal::Ua].AmplitudeProvalPerenapr = 150.0;  // a dip when triggered
    signal.Outputs[simrec::SimSignal::Ua].TimeProvalPerenapr = 100.0;
    rec.ApplySignal(signal);
    std::vector<std::vector<uint8_t>> sent;
    rec.SetWriter([&](const uint8_t* p, size_t n) { sent.emplace_back(p, p + n); });

    fuzz::Reader in(data, size);
    size_t fed = 0;
    while (in.Left() > 0) {
        const size_t length = in.Byte();
        clock.Advance(in.Get<uint16_t>());
        const std::vector<uint8_t> chunk = in.Bytes(length);
        rec.Receive(chunk.data(), chunk.size());
        fed += chunk.size();
        if (in.Byte() & 1) rec.TriggerProvalPerenapr();
    }
    clock.Advance(simrec::SimRecorder::kRequestGapMs + 1);
    rec.Receive(nullptr, 0);

    size_t logged = 0;
    size_t replies = 0;
    for (const simrec::LogEntry& e : rec.Log()) {
        if (e.What == simrec::LogEntry::Rejected) {
            FUZZ_CHECK(!e.Bytes.empty());
            logged += e.Bytes.size();
            continue;
        }
        logged += e.Word.size() + e.Bytes.size();
        if (!e.Replied) continue;
        FUZZ_CHECK(replies < sent.size() && sent[replies] == e.Reply);
        ++replies;
        CheckReply(e.Word, e.Reply);
    }
    FUZZ_CHECK(logged == fed);
    FUZZ_CHECK(replies == sent.size());
    return 0;
}
