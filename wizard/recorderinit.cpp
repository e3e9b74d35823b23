/*
 * Runs the recorder's initialisation command series, checks the recorder before a measurement, and
 * classifies the connected current transducers. InitRecorder sends the commands strictly in order
 * and stops at the first failure with a user message. CheckRecorder reads the device record first
 * and calls InitRecorder only when needed. Both compare the recorder's reported configuration with
 * the one ConfigFor builds from the same connection type. DecideTransducers works only on an info
 * record that is passed in and sends no commands.
 */
#include "wizard/recorderinit.h"

#include "wizard/recorder/codecs.h"
#include "wizard/recorder/commands.h"
#include "wizard/recorder/texts.h"
#include "wizard/trace/tracelog.h"

const char* const RecorderSilentText =
    "Регистратор не отвечает.\nПроверьте:\n настройки COM-порта,\n соединение регистратора с компьютером,\n готовность "
    "регистратора.";
const char* const RecorderSilentCheckText =
    "Регистратор не отвечает.\nПроверьте:\n соединение регистратора с компьютером,\n готовность регистратора.";
const char* const RecorderPasswordText = "В регистраторе установлен пароль.\nПродолжение работы невозможно.";
const char* const InitSeriesFailedText = "Серия команд инициализации не выполнена.\nПроверьте готовность регистратора.";
// This text and ConfigDiffersText differ only in their trailing digit, which tells the two
// failures apart.
const char* const SelfTestFailedText =
    "Состояние регистратора после инициализации отлично от требуемого.\nПродолжение работы невозможно.2";
const char* const ConfigDiffersText =
    "Состояние регистратора после инициализации отлично от требуемого.\nПродолжение работы невозможно.1";
const char* const TransducerTypesDifferText =
    "Ошибка подключения ИПТ.\n\nВсе подключенные ИПТ должны быть одного типа.\n\nРабота с токами будет невозможна.";

namespace {
// Only the connection type is set and every other field keeps TConfigRecord's defaults, so the
// record sent by lcnfg and the one ConfigMatches compares against are built the same way.
TConfigRecord ConfigFor(uint8_t connectionType) {
    TConfigRecord config;
    config.Flag_ConnectionType = connectionType;
    return config;
}
}  // namespace

bool InitRecorder(TDeviceRecord& device, uint8_t connectionType, std::string& message) {
    AutoFunc trace("InitRecorder");
    TFindRecord find;
    if (!Command_find(find)) {
        message = RecorderSilentText;
        return false;
    }
    // A PasswordState of 0xFF ends the run right after find, so no further command reaches the
    // recorder.
    if (find.PasswordState == 0xFF) {
        message = RecorderPasswordText;
        return false;
    }
    const TConfigRecord config = ConfigFor(connectionType);
    bool passed = false;
    // The && chain runs each command only after the previous one returned true, and rinfo fills
    // `device` before rtest runs, so a failure part way through can leave `device` partly updated.
    if (!(Command_stop() && Command_lcnfg(config) && Command_clear() && Command_work() && Command_rinfo(device) &&
          Command_rtest(passed))) {
        message = InitSeriesFailedText;
        return false;
    }
    // The series can succeed while the self-test reports a failure, and that case gets its own
    // message.
    if (!passed) {
        message = SelfTestFailedText;
        return false;
    }
    // The serial number comes from find, not rinfo, and it is stored before the comparison, so
    // `device` carries it even when false is returned.
    device.SerialNumber = find.SerialNumber;
    if (ConfigMatches(device, config)) return true;
    message = ConfigDiffersText;
    return false;
}

bool CheckRecorder(uint8_t connectionType, std::string& message) {
    AutoFunc trace("CheckRecorder");
    const TConfigRecord config = ConfigFor(connectionType);
    TDeviceRecord local;
    if (!Command_rinfo(local)) {
        message = RecorderSilentCheckText;
        return false;
    }
    // With DayCount 7 and a matching configuration this returns true with no further command. With
    // DayCount 8 it runs a full initialisation into the discarded local record.
    if (local.DayCount < 8 && ConfigMatches(local, config)) return true;
    return InitRecorder(local, connectionType, message);
}

TransducerDecision DecideTransducers(const TInfoRecord& r) {
    TransducerDecision d;
    d.PhaseA = CheckTransducerType(r.TransducerType_A);
    d.PhaseB = CheckTransducerType(r.TransducerType_B);
    d.PhaseC = CheckTransducerType(r.TransducerType_C);
    d.Any = d.PhaseA || d.PhaseB || d.PhaseC;
    if (!d.Any) return d;
    // The first present phase in A, B, C order gives the reference type, and absent phases are
    // left out of the comparison. For example, if A is absent and B and C are both 3, then t is 3
    // and TypesEqual is true. If B is 3 and C is 5, TypesEqual is false.
    const uint8_t t = d.PhaseA ? r.TransducerType_A : d.PhaseB ? r.TransducerType_B : r.TransducerType_C;
    d.TypesEqual = (!d.PhaseA || r.TransducerType_A == t) && (!d.PhaseB || r.TransducerType_B == t) &&
                   (!d.PhaseC || r.TransducerType_C == t);
    // When the types differ, Type stays 0 and both names keep their error defaults.
    if (d.TypesEqual) {
        d.Type = t;
        d.LatinType = TransducerTypeName(t);
        d.CyrillicType = TransducerTypeText(t);
    }
    return d;
}
