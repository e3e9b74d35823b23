// The component's logic over a recording fake device: the values it puts into the line settings,
// the fixed time-outs, which writers apply at once, the error reporter and the event dispatch.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tests/recorder_comm/fakeserial.h"
#include "tests/recorder_comm/testsupport.h"

namespace {

// Each rate goes into the settings as bits per second. The write multiplier is 19200 / rate with
// integer division: 19200 / 110 = 174, 19200 / 14400 = 1, 19200 / 28800 = 0.
TEST(CommLogic, EveryRateGoesIntoTheLineSettingsWithItsWriteTimeout) {
    struct Row {
        TBaudRate rate;
        uint32_t bitsPerSecond;
        uint32_t writeMultiplier;
    };
    // The rate list of the COM page (position 13 is 115200) and the write bound 19200 / rate.
    const Row rows[] = {{br___110, 110, 174},   {br___300, 300, 64},    {br___600, 600, 32},
                        {br__1200, 1200, 16},   {br__2400, 2400, 8},    {br__4800, 4800, 4},
                        {br__9600, 9600, 2},    {br_14400, 14400, 1},   {br_19200, 19200, 1},
                        {br_28800, 28800, 0},   {br_38400, 38400, 0},   {br_56000, 56000, 0},
                        {br_57600, 57600, 0},   {br115200, 115200, 0},  {br128000, 128000, 0},
                        {br256000, 256000, 0}};
    // The rate enumeration must keep the COM page's positions.
    ASSERT_EQ(static_cast<int>(br115200), 13);
    ScopedBoxes boxes;
    for (const Row& row : rows) {
        FakeComm comm;
        comm.SetBaudRate(row.rate);
        comm.Open();
        ASSERT_TRUE(comm.Enabled());
        // Open applies the settings exactly once.
        ASSERT_EQ(comm.device->applied.size(), 1u) << row.bitsPerSecond;
        EXPECT_EQ(comm.device->applied[0].BaudRate, row.bitsPerSecond);
        EXPECT_EQ(comm.device->writeMultipliers, std::vector<uint32_t>{row.writeMultiplier}) << row.bitsPerSecond;
    }
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST(CommLogic, FormatAndOptionsGoIntoTheLineSettings) {
    struct Row {
        TParity parity;
        TStopBits stop;
        TDataBits data;
        TCommOption options;
        uint8_t wantParity, wantStop, wantSize;
        bool fParity, fDsr, fTxContinue, fErrorChar, fNull;
    };
    // Each row checks the parity index 0..4, stop bits sb10/sb15/sb20 as 0/1/2, the data size, and
    // one settings flag per option. The XON/XOFF limits and characters are the same in every row.
    const Row rows[] = {
        {paNone, sb10, da8, {}, 0, 0, 8, false, false, false, false, false},
        {paOdd, sb15, da4, {coParityCheck}, 1, 1, 4, true, false, false, false, false},
        {paEven, sb20, da5, {coDsrSensitivity, coIgnoreXOff}, 2, 2, 5, false, true, true, false, false},
        {paMark, sb10, da6, {coErrorChar}, 3, 0, 6, false, false, false, true, false},
        {paSpace, sb20, da7, {coNullStrip, coParityCheck}, 4, 2, 7, true, false, false, false, true},
    };
    for (const Row& row : rows) {
        FakeComm comm;
        comm.SetParity(row.parity);
        comm.SetStopBits(row.stop);
        comm.SetDataBits(row.data);
        comm.SetOptions(row.options);
        comm.Open();
        ASSERT_EQ(comm.device->applied.size(), 1u);
        const platform::SerialSettings& s = comm.device->applied[0];
        EXPECT_EQ(s.Parity, row.wantParity);
        EXPECT_EQ(s.StopBits, row.wantStop);
        EXPECT_EQ(s.ByteSize, row.wantSize);
        EXPECT_EQ(s.fParity, row.fParity);
        EXPECT_EQ(s.fDsrSensitivity, row.fDsr);
        EXPECT_EQ(s.fTXContinueOnXoff, row.fTxContinue);
        EXPECT_EQ(s.fErrorChar, row.fErrorChar);
        EXPECT_EQ(s.fNull, row.fNull);
        EXPECT_EQ(s.XonLim, 1024);
        EXPECT_EQ(s.XoffLim, 1024);
        EXPECT_EQ(s.XonChar, 17);
        EXPECT_EQ(s.XoffChar, 19);
    }
}

TEST(CommLogic, LineWritersApplyAtOnceButTheWriteTimeoutKeepsItsOpenValue) {
    FakeComm comm;
    comm.Open();
    auto& dev = *comm.device;
    comm.SetBaudRate(br___110);
    // After Open, a setter applies at once and the settings grow to two entries.
    ASSERT_EQ(dev.applied.size(), 2u);
    EXPECT_EQ(dev.applied.back().BaudRate, 110u);
    // The write multiplier is computed only at Open, so it keeps the value for the default rate.
    EXPECT_EQ(dev.writeMultipliers, std::vector<uint32_t>{2});  // still the 9600 bit/s value

    // The same value again changes nothing; FlowControl is applied but changes no field.
    comm.SetBaudRate(br___110);
    comm.SetParity(paNone);
    comm.SetStopBits(sb10);
    comm.SetDataBits(da8);
    comm.SetOptions({});
    // Setting a value already in place applies nothing, so all six calls leave two entries.
    comm.SetFlowControl(fcDefault);
    EXPECT_EQ(dev.applied.size(), 2u);
    // A different flow control is applied even though it leaves every compared field equal.
    comm.SetFlowControl(fcCTS);
    ASSERT_EQ(dev.applied.size(), 3u);
    EXPECT_EQ(dev.applied[2], dev.applied[1]);

    // Changing a character through EventChars applies at once.
    comm.EventChars()->SetXOnChar('A');
    ASSERT_EQ(dev.applied.size(), 4u);
    EXPECT_EQ(dev.applied.back().XonChar, 'A');
    TCommEventChars chars;
    chars.SetEofChar(0x1A);
    chars.SetEvtChar('~');
    // SetEventChars replaces the whole set. The fresh `chars` object carries the default XON
    // character, which overwrites 'A'.
    comm.SetEventChars(chars);
    EXPECT_EQ(dev.applied.back().XonChar, 17);
    EXPECT_EQ(dev.applied.back().EofChar, 0x1A);
    EXPECT_EQ(dev.applied.back().EvtChar, '~');
    EXPECT_EQ(comm.EventChars()->EofChar(), 0x1A);
}

TEST(CommLogic, OpenOnlyWritersAreIgnoredWhileOpenAndUsedAfterReopen) {
    FakeComm comm;
    comm.SetMonitorEvents({evRxChar, evBreak});
    comm.SetSuspendTime(7);
    comm.Open();
    // Open writes two masks: first 0x1FF, then the monitored one, 0x41 for evRxChar and evBreak.
    EXPECT_EQ(comm.device->eventMasks, (std::vector<uint32_t>{0x1FF, 0x41}));
    comm.SetMonitorEvents({evTxEmpty});
    comm.SetDeviceName("/dev/other");
    comm.SetReadBufSize(1);
    comm.SetWriteBufSize(2);
    comm.SetSuspendTime(9);
    // While the port is open, these setters are ignored and the values from before Open remain.
    EXPECT_EQ(EventMask(comm.MonitorEvents()), 0x41u);
    EXPECT_EQ(comm.DeviceName(), "Com2");
    EXPECT_EQ(comm.ReadBufSize(), 4096);
    EXPECT_EQ(comm.WriteBufSize(), 2048);
    EXPECT_EQ(comm.SuspendTime(), 7u);
    comm.Close();
    // After Close, the next Open takes `next` as its device, and the monitor events set while
    // closed take effect there.
    comm.next = std::make_shared<FakeSerialDevice>();
    comm.SetMonitorEvents({evTxEmpty});
    comm.Open();
    EXPECT_EQ(comm.device->eventMasks, (std::vector<uint32_t>{0x1FF, 0x04}));
}

// Each event is its own bit, and the mask is their sum. For example, evCts and evDsr give 0x18.
TEST(CommLogic, EventMaskIsTheSumOfTheMembers) {
    EXPECT_EQ(EventMask(AllCommEvents()), 0x1FFu);
    EXPECT_EQ(EventMask({evBreak}), 0x40u);
    EXPECT_EQ(EventMask({evCts, evDsr}), 0x18u);
    EXPECT_EQ(EventMask({evError, evRing}), 0x180u);
    EXPECT_EQ(EventMask({evRlsd, evRxChar, evRxFlag, evTxEmpty}), 0x27u);
}

TEST(CommLogic, ErrorReporterShowsTheCodeExceptInvalidParameter) {
    ScopedBoxes boxes;
    FakeComm comm;
    // EINVAL from the settings call is not reported, and the port still opens.
    comm.next->setSettingsError = EINVAL;  // a format the line cannot take: silent
    comm.Open();
    EXPECT_TRUE(comm.Enabled());
    EXPECT_TRUE(boxes.Texts().empty());
    comm.Close();

    comm.next = std::make_shared<FakeSerialDevice>();
    comm.next->setSettingsError = EIO;
    comm.next->timeoutsError = EPERM;
    comm.Open();
    EXPECT_TRUE(comm.Enabled());
    // Both errors are reported and the port stays enabled. The timeouts error comes first in the
    // boxes.
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{CommErrorText(EPERM), CommErrorText(EIO)}));
    ASSERT_FALSE(boxes.boxes.Boxes().empty());
    EXPECT_EQ(boxes.boxes.Boxes()[0].flags, platform_qt::MB_YESONLY | platform_qt::MB_ICONERROR);  // one Yes button
    EXPECT_EQ(boxes.boxes.Boxes()[0].caption, "Ошибка");

    boxes.boxes.Clear();
    // An escape error is reported except when it is EINVAL.
    comm.device->escapeError = ENOTTY;
    comm.SetDTRState(true);
    comm.device->escapeError = EINVAL;
    comm.SetRTSState(true);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{CommErrorText(ENOTTY)});

    boxes.boxes.Clear();
    // CheckOpen reports nothing while open. On a closed port, both it and EscapeComm report code
    // -1.
    comm.CheckOpen();
    comm.Close();
    comm.CheckOpen();
    comm.EscapeComm(platform::kSetDtr);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{CommErrorText(-1), CommErrorText(-1)}));
}

TEST(CommLogic, EscapeFunctionsSendTheirCodes) {
    ScopedBoxes boxes;
    FakeComm comm;
    comm.Open();
    comm.SetDTRState(false);
    comm.SetDTRState(true);
    comm.SetRTSState(false);
    comm.SetRTSState(true);
    comm.SetXONState(false);
    comm.SetXONState(true);
    // The purge records are cleared so that only SetBREAKState's purges remain. Each break change
    // purges with all four flags set.
    comm.device->purges.clear();
    comm.SetBREAKState(true);
    comm.SetBREAKState(false);
    // The codes are recorded in call order, two per state setter.
    EXPECT_EQ(comm.device->escapes, (std::vector<int>{6, 5, 4, 3, 1, 2, 8, 9}));
    FakeSerialDevice::PurgeCall all{true, true, true, true};
    EXPECT_EQ(comm.device->purges, (std::vector<FakeSerialDevice::PurgeCall>{all, all}));

    comm.device->purges.clear();
    // PurgeIn and PurgeOut each send their own pattern of the four flags.
    comm.PurgeIn();
    comm.PurgeOut();
    EXPECT_EQ(comm.device->purges,
              (std::vector<FakeSerialDevice::PurgeCall>{{false, true, false, true}, {true, false, true, false}}));
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST(CommLogic, ModemLinesAndHoldFlags) {
    FakeComm comm;
    // Before Open, both state queries read false and the queue counts read -1.
    EXPECT_FALSE(comm.GetModemState(1));
    EXPECT_FALSE(comm.GetComState(1));
    EXPECT_EQ(comm.InQueCount(), -1);
    EXPECT_EQ(comm.OutQueCount(), -1);
    comm.Open();
    auto& dev = *comm.device;
    struct Row {
        uint32_t modem;
        bool want[6];  // lines 0..5
    };
    const Row rows[] = {
        {0x10, {false, true, false, false, false, false}},
        {0x20, {false, false, true, false, false, false}},
        {0x40, {false, false, false, true, false, false}},
        {0x80, {false, false, false, false, true, false}},
        {0xF0, {false, true, true, true, true, false}},
    };
    for (const Row& row : rows) {
        dev.modem = row.modem;
        for (int line = 0; line <= 5; ++line) EXPECT_EQ(comm.GetModemState(line), row.want[line]) << row.modem << " " << line;
    }
    // A failing modem query reads as false.
    dev.modemError = ENOTTY;
    EXPECT_FALSE(comm.GetModemState(1));

    dev.status = {};
    dev.status.fCtsHold = true;
    EXPECT_TRUE(comm.GetComState(1));
    EXPECT_TRUE(comm.GetComState(0));
    EXPECT_TRUE(comm.GetComState(9));
    EXPECT_FALSE(comm.GetComState(2));
    dev.status = {};
    dev.status.fDsrHold = true;
    dev.status.fXoffSent = true;
    EXPECT_EQ((std::vector<bool>{comm.GetComState(1), comm.GetComState(2), comm.GetComState(3), comm.GetComState(4),
                                 comm.GetComState(5)}),
              (std::vector<bool>{false, true, false, false, true}));
    dev.status.cbInQue = 12;
    dev.status.cbOutQue = 3;
    EXPECT_EQ(comm.InQueCount(), 12);
    EXPECT_EQ(comm.OutQueCount(), 3);
}

// Records the handlers called, in order.
struct HandlerLog {
    std::vector<std::string> calls;
    // Every handler records its name plus any count or mask it receives, so a test can compare the
    // exact sequence.
    void Attach(TComm& comm) {
        comm.OnBreak = [this](TThreadComm*) { calls.push_back("Break"); };
        comm.OnCts = [this](TThreadComm*) { calls.push_back("Cts"); };
        comm.OnDsr = [this](TThreadComm*) { calls.push_back("Dsr"); };
        comm.OnError = [this](TThreadComm*, uint32_t e) { calls.push_back("Error " + std::to_string(e)); };
        comm.OnRing = [this](TThreadComm*) { calls.push_back("Ring"); };
        comm.OnRlsd = [this](TThreadComm*) { calls.push_back("Rlsd"); };
        comm.OnRxChar = [this](TThreadComm*, uint32_t n) { calls.push_back("RxChar " + std::to_string(n)); };
        comm.OnRxFlag = [this](TThreadComm*) { calls.push_back("RxFlag"); };
        comm.OnTxEmpty = [this](TThreadComm*) { calls.push_back("TxEmpty"); };
        comm.OnComStatEvent = [this](TThreadComm*, uint32_t mask, const platform::SerialStatus& s) {
            calls.push_back("ComStat " + std::to_string(mask) + " " + std::to_string(s.cbInQue));
        };
    }
};

TEST(CommLogic, DispatchCallsTheHandlersInOrder) {
    FakeComm comm;
    comm.Open();
    HandlerLog log;
    log.Attach(comm);
    comm.device->errors = platform::kCeFrame;
    comm.device->status.cbInQue = 3;
    // With every bit set, the handlers fire in a fixed order. OnError gets the device's error
    // value, OnRxChar gets the receive queue count, and OnComStatEvent comes last with the mask,
    // 511 here, and the status.
    comm.HandleCommEvent(nullptr, 0x1FF);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"Break", "Cts", "Dsr", "Error 8", "Ring", "Rlsd", "RxChar 3", "RxFlag",
                                                   "TxEmpty", "ComStat 511 3"}));

    // Received characters with an empty queue call no OnRxChar; the status event comes whatever the mask.
    log.calls.clear();
    comm.device->status.cbInQue = 0;
    // An empty receive queue suppresses OnRxChar. OnComStatEvent fires for every mask, including
    // 0.
    comm.HandleCommEvent(nullptr, platform::kEvRxChar);
    comm.HandleCommEvent(nullptr, 0);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"ComStat 1 0", "ComStat 0 0"}));

    // Unassigned handlers are skipped.
    log.calls.clear();
    // Handlers set to null are skipped.
    comm.OnCts = nullptr;
    comm.OnComStatEvent = nullptr;
    comm.HandleCommEvent(nullptr, platform::kEvCts | platform::kEvDsr);
    EXPECT_EQ(log.calls, std::vector<std::string>{"Dsr"});
}

TEST(CommLogic, EventThreadDeliversEventsOnTheMainThread) {
    TestApp();
    FakeComm comm;
    comm.Open();
    std::vector<std::thread::id> threads;
    std::vector<std::string> calls;
    comm.OnRing = [&](TThreadComm*) { calls.push_back("Ring"); threads.push_back(std::this_thread::get_id()); };
    comm.OnTxEmpty = [&](TThreadComm*) { calls.push_back("TxEmpty"); threads.push_back(std::this_thread::get_id()); };
    // The events are pushed as the device would report them. The component's event thread must
    // hand them to this thread's event loop in push order.
    comm.device->PushEvent(platform::kEvRing);
    comm.device->PushEvent(platform::kEvTxEmpty);
    // This PumpUntil returns whether the condition was met, so a timeout fails the assertion.
    ASSERT_TRUE(PumpUntil([&] { return calls.size() >= 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"Ring", "TxEmpty"}));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    // Close ends the event thread before the expectations below.
    comm.Close();
    EXPECT_FALSE(comm.Enabled());
    // The thread aborted both directions and discarded the receive queue as it ended; the transmit
    // queue keeps what Write already reported as written.
    ASSERT_FALSE(comm.device->purges.empty());
    EXPECT_EQ(comm.device->purges.back(), (FakeSerialDevice::PurgeCall{true, true, false, true}));
}

}  // namespace
