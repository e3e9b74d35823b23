#pragma once
// Requests to the recorder and receivers of its replies. One object per command is both: its
// class joins a request class and a reply class, which share one TQueryData through virtual
// inheritance, so the exchange sees a single interface.
#include <cstdint>
#include <string>

#include "wizard/recorder/codecs.h"
#include "wizard/recorder/records.h"

class TQueryData {
public:
    virtual ~TQueryData() = default;
    virtual const char* GetCommand() const = 0;    // NUL-terminated ASCII word
    virtual int32_t GetDataSize() const = 0;       // payload bytes after the word (0 = none)
    virtual const uint8_t* GetData() const = 0;    // the payload
    virtual void Reset() = 0;                      // reply receiver back to its initial state
    virtual void Push(uint8_t byte) = 0;           // one received byte
    virtual bool IsComplete() const = 0;           // the reply is complete and valid
    virtual bool IsError() const = 0;              // the reply is invalid
    virtual std::string ToString() const = 0;      // the received reply as text
};

// ---- request side ----

// A request without payload.
class TSendData : public virtual TQueryData {
public:
    explicit TSendData(const char* command);  // throws TSendDataException for an empty word
    const char* GetCommand() const override { return Command; }
    int32_t GetDataSize() const override { return 0; }
    const uint8_t* GetData() const override;  // throws TSendDataException: there is no payload

private:
    const char* Command;
};

// A request with a payload of N bytes (zero until the request class fills it).
template <int N>
class TConstSendData : public TSendData {
public:
    explicit TConstSendData(const char* command) : TSendData(command) {}
    int32_t GetDataSize() const override { return N; }
    const uint8_t* GetData() const override { return Payload; }

protected:
    uint8_t Payload[N] = {};
};

// ---- reply side ----

enum TReplyState : uint8_t {
    ReplyIdle = 0,
    ReplyComplete = 1,
    ReplyReceiving = 2,
    ReplyCrcHigh = 3,  // block only: the data are in, the CRC high byte is expected
    ReplyCrcLow = 4,   // block only: the CRC low byte is expected
    ReplyError = 5,    // final: no further byte changes it
};

class TReceiveData : public virtual TQueryData {
public:
    void Reset() override { State = ReplyIdle; }
    bool IsComplete() const override { return State == ReplyComplete; }
    bool IsError() const override { return State == ReplyError; }
    uint8_t GetState() const { return State; }

protected:
    uint8_t State = ReplyIdle;
};

// A fixed-length reply of exactly N bytes; a byte beyond N is an error and is never stored.
template <int N>
class TConstReceiveData : public TReceiveData {
public:
    TConstReceiveData() { TConstReceiveData::Reset(); }
    void Reset() override {
        State = ReplyIdle;
        Count = 0;
    }
    void Push(uint8_t byte) override {
        if (State == ReplyIdle)
            State = ReplyReceiving;
        else if (State != ReplyReceiving) {
            State = ReplyError;
            return;
        }
        Store(byte);
    }
    const uint8_t* GetBuffer() const { return Buffer; }
    int32_t GetCount() const { return Count; }
    static constexpr int Size = N;

protected:
    // Stores one data byte; the N-th completes the reply, any further one is an error.
    void Store(uint8_t byte) {
        if (Count >= N) {
            State = ReplyError;
            return;
        }
        Buffer[Count] = byte;
        if (Count == N - 1) State = ReplyComplete;
        ++Count;
    }

    uint8_t Buffer[N] = {};
    int32_t Count = 0;
};

// The framed block: 0x7E, N data bytes, the CRC-16 of the data (high byte, low byte).
template <int N>
class TConstReceiveDataBlock : public TConstReceiveData<N> {
    using Base = TConstReceiveData<N>;

public:
    static constexpr uint8_t StartByte = 0x7E;
    TConstReceiveDataBlock() { TConstReceiveDataBlock::Reset(); }
    void Reset() override {
        Base::Reset();
        Crc = 0;
    }
    void Push(uint8_t byte) override {
        switch (this->State) {
            case ReplyIdle:
                this->State = byte == StartByte ? ReplyReceiving : ReplyError;
                break;
            case ReplyReceiving:
                Crc = Crc16Update(byte, Crc);
                this->Store(byte);
                if (this->State == ReplyComplete) this->State = ReplyCrcHigh;
                break;
            case ReplyCrcHigh:
                this->State = byte == (Crc >> 8) ? ReplyCrcLow : ReplyError;
                break;
            case ReplyCrcLow:
                this->State = byte == (Crc & 0xFF) ? ReplyComplete : ReplyError;
                break;
            default:
                this->State = ReplyError;
                break;
        }
    }
    uint16_t GetCrc() const { return Crc; }

protected:
    uint16_t Crc = 0;
};

// One-byte acknowledgements: any byte completes them; they differ only in their text.
class T_Y_ReceiveData : public TConstReceiveData<1> {
public:
    std::string ToString() const override;  // "OK\n" for 'Y'; any other byte throws
};

class T_YN_ReceiveData : public TConstReceiveData<1> {
public:
    std::string ToString() const override;  // "YES\n" / "NO\n"; any other byte throws
};

// ---- per-command classes ----

class TSendData_find : public TSendData {
public:
    TSendData_find() : TSendData("find") {}
};
class TReceiveData_find : public TConstReceiveData<kFindRecordSize> {
public:
    std::string ToString() const override;
};
class TQuery_find : public TSendData_find, public TReceiveData_find {};

class TSendData_stop : public TSendData {
public:
    TSendData_stop() : TSendData("stop") {}
};
class TReceiveData_stop : public T_Y_ReceiveData {};
class TQuery_stop : public TSendData_stop, public TReceiveData_stop {};

// Validates the configuration (Fnom, connection type, record type) and encodes it.
class TSendData_lcnfg : public TConstSendData<kConfigRecordSize> {
public:
    explicit TSendData_lcnfg(const TConfigRecord& config);
};
class TReceiveData_lcnfg : public T_YN_ReceiveData {};
class TQuery_lcnfg : public TSendData_lcnfg, public TReceiveData_lcnfg {
public:
    explicit TQuery_lcnfg(const TConfigRecord& config) : TSendData_lcnfg(config) {}
};

class TSendData_rtest : public TSendData {
public:
    TSendData_rtest() : TSendData("rtest") {}
};
class TReceiveData_rtest : public TConstReceiveData<kTestRecordSize> {
public:
    std::string ToString() const override;
};
class TQuery_rtest : public TSendData_rtest, public TReceiveData_rtest {};

class TSendData_clear : public TSendData {
public:
    TSendData_clear() : TSendData("clear") {}
};
class TReceiveData_clear : public T_YN_ReceiveData {};
class TQuery_clear : public TSendData_clear, public TReceiveData_clear {};

class TSendData_work : public TSendData {
public:
    TSendData_work() : TSendData("work") {}
};
class TReceiveData_work : public T_YN_ReceiveData {};
class TQuery_work : public TSendData_work, public TReceiveData_work {};

class TSendData_rinfo : public TSendData {
public:
    TSendData_rinfo() : TSendData("rinfo") {}
};
class TReceiveData_rinfo : public TConstReceiveData<kInfoRecordSize> {
public:
    std::string ToString() const override;
};
class TQuery_rinfo : public TSendData_rinfo, public TReceiveData_rinfo {};

// The clock's time of day; hour, minute and second must pass CheckTime.
class TSendData_ltime : public TConstSendData<3> {
public:
    TSendData_ltime(int hour, int minute, int second);
};
class TReceiveData_ltime : public T_YN_ReceiveData {};
class TQuery_ltime : public TSendData_ltime, public TReceiveData_ltime {
public:
    TQuery_ltime(int hour, int minute, int second) : TSendData_ltime(hour, minute, second) {}
};

class TSendData_rtime : public TSendData {
public:
    TSendData_rtime() : TSendData("rtime") {}
};
class TReceiveData_rtime : public TConstReceiveData<kTimeReplySize> {
public:
    std::string ToString() const override;
};
class TQuery_rtime : public TSendData_rtime, public TReceiveData_rtime {};

// One recorded minute ("rpnt"): day 0..7, minute of the day 0..1439.
class TSendData_rdat : public TConstSendData<3> {
public:
    TSendData_rdat(uint32_t day, uint32_t minute);
};
class TReceiveData_rdat : public TConstReceiveDataBlock<kPointRecordSize> {
public:
    std::string ToString() const override;
};
class TQuery_rdat : public TSendData_rdat, public TReceiveData_rdat {
public:
    TQuery_rdat(uint32_t day, uint32_t minute) : TSendData_rdat(day, minute) {}
};
