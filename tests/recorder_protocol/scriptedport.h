#pragma once
// An in-process recorder port for protocol tests. It records every purge and write, answers a
// command word with scripted bytes, and serves them one Read at a time. An empty Read sleeps one
// second on the installed platform clock and returns 0, as the serial port's read time-out does.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "wizard/recorder/recorderport.h"

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

class ScriptedPort : public RecorderPort {
public:
    // Journal of operations: "PurgeOut", "PurgeIn", "W:<hex>".
    std::vector<std::string> ops;
    int reads = 0;
    bool closed = false;
    // When set, a write reports this many bytes at most (a short write).
    std::optional<int32_t> writeLimit;
    // Replies per command word, used in order; a word with none left gets no reply.
    std::map<std::string, std::deque<Bytes>> replies;
    // Asked first for a reply to a word; nothing means: use `replies`.
    std::function<std::optional<Bytes>(const std::string& word)> responder;
    // Bytes waiting to be read.
    std::deque<uint8_t> input;
    // The command words in the order they were written, and the clock at each.
    std::vector<std::string> words;
    std::vector<uint64_t> wordTimes;
    // Empty reads (one second each) before the reply to a word becomes readable.
    std::map<std::string, int> delayReads;

    void Reply(const std::string& word, const Bytes& bytes) { replies[word].push_back(bytes); }

    void PurgeOut() override { ops.push_back("PurgeOut"); }
    void PurgeIn() override {
        ops.push_back("PurgeIn");
        input.clear();
        pending_.clear();
    }
    int32_t Write(const void* buffer, int32_t count) override {
        if (closed) return -1;
        const auto* p = static_cast<const uint8_t*>(buffer);
        ops.push_back("W:" + Hex(p, static_cast<size_t>(count)));
        std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(count));
        if (IsWord(text)) {
            words.push_back(text);
            wordTimes.push_back(platform::TickCount());
            std::optional<Bytes> answer = responder ? responder(text) : std::nullopt;
            if (!answer) {
                auto it = replies.find(text);
                if (it != replies.end() && !it->second.empty()) {
                    answer = it->second.front();
                    it->second.pop_front();
                }
            }
            if (answer) {
                pending_ = *answer;
                pendingReads_ = delayReads.count(text) ? delayReads[text] : 0;
                Deliver();
            }
        }
        return writeLimit ? std::min(*writeLimit, count) : count;
    }
    int32_t Read(void* buffer, int32_t count) override {
        ++reads;
        if (closed) return -1;
        if (count < 1) return 0;
        if (input.empty()) {
            platform::Sleep(1000);
            --pendingReads_;
            Deliver();
            return 0;
        }
        *static_cast<uint8_t*>(buffer) = input.front();
        input.pop_front();
        return 1;
    }

    // The writes only, as hex.
    std::vector<std::string> Writes() const {
        std::vector<std::string> w;
        for (auto& op : ops)
            if (op.rfind("W:", 0) == 0) w.push_back(op.substr(2));
        return w;
    }

private:
    void Deliver() {
        if (pendingReads_ > 0 || pending_.empty()) return;
        input.insert(input.end(), pending_.begin(), pending_.end());
        pending_.clear();
    }

    Bytes pending_;
    int pendingReads_ = 0;

    static bool IsWord(const std::string& s) {
        static const char* all[] = {"find", "stop", "lcnfg", "rtest", "clear", "work", "rinfo", "ltime", "rtime", "rpnt"};
        for (const char* w : all)
            if (s == w) return true;
        return false;
    }
};

// The framed minute block: 0x7E, the data, the CRC high and low bytes (as given).
inline Bytes Frame(const Bytes& data, uint16_t crc) {
    Bytes b(data.size() + 3);
    b.front() = 0x7E;
    std::copy(data.begin(), data.end(), b.begin() + 1);
    b[data.size() + 1] = static_cast<uint8_t>(crc >> 8);
    b.back() = static_cast<uint8_t>(crc & 0xFF);
    return b;
}

// Bit-by-bit CRC-16/XMODEM, written apart from the byte-wise update under test.
inline uint16_t ReferenceCrc(const Bytes& data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}
inline Bytes Frame(const Bytes& data) { return Frame(data, ReferenceCrc(data)); }
