// The texts of the recorder's records, codes and events for records with any field values (a
// superset of what the decoders can produce).
//
// Invariants: every text is valid UTF-8; the record texts have their fixed number of lines (one
// more per set flag bit of a minute record); the device text lists exactly the phases that carry
// a transducer; the unknown-value texts carry their number.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzzcheck.h"
#include "platform/codepage.h"
#include "wizard/recorder/codecs.h"
#include "wizard/recorder/texts.h"

namespace {

// Returns the text unchanged after failing the run if it is not valid UTF-8, so each text call can
// be wrapped inline and still compared.
std::string Checked(const std::string& s) {
    FUZZ_CHECK(platform::IsValidUtf8(s));
    return s;
}

// Counts newline characters, so three lines that each end in '\n' give 3, and a last line without
// one is not counted.
size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }
size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    // The search resumes one byte after each hit, so overlapping matches all count: "aaa" holds
    // "aa" twice.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// Draws a value over the whole range of T; once the input is used up, FuzzedDataProvider yields
// the range minimum.
template <typename T>
T Take(FuzzedDataProvider& in) {
    return in.ConsumeIntegral<T>();
}

TDeviceDateTime TakeDate(FuzzedDataProvider& in) {
    TDeviceDateTime t;
    // Each date field takes any byte, so dates such as month 0 or hour 255 reach the text
    // functions.
    for (uint8_t* f : {&t.day, &t.month, &t.year, &t.hour, &t.minute, &t.second}) *f = Take<uint8_t>(in);
    return t;
}
TPhaseValues TakePhases(FuzzedDataProvider& in) {
    TPhaseValues v;
    v.A = Take<uint16_t>(in);
    v.B = Take<uint16_t>(in);
    v.C = Take<uint16_t>(in);
    return v;
}

void TakeInfo(FuzzedDataProvider& in, TInfoRecord& r) {
    // A braced list is evaluated left to right, so each version's two bytes are drawn in member
    // order.
    for (auto* v : {&r.AtmegaVersion, &r.FLEXVersion, &r.ADSPVersion}) *v = {Take<uint8_t>(in), Take<uint8_t>(in)};
    for (uint16_t* f : {&r.Unominal, &r.Uproval, &r.Uperenapr, &r.Fnom, &r.MinuteCount}) *f = Take<uint16_t>(in);
    for (uint8_t* f : {&r.Flag_ConnectionType, &r.Flag_RecordType, &r.Flag_State, &r.TransducerType_A,
                       &r.TransducerRange_A, &r.TransducerType_B, &r.TransducerRange_B, &r.TransducerType_C,
                       &r.TransducerRange_C, &r.DayCount, &r.Flag_RoundBufferIsFull})
        *f = Take<uint8_t>(in);
    // Serial numbers stay within 24 bits, 0..0xFFFFFF, unlike the other fields.
    for (uint32_t* f : {&r.TransducerSerialNumber_A, &r.TransducerSerialNumber_B, &r.TransducerSerialNumber_C})
        *f = in.ConsumeIntegralInRange<uint32_t>(0, 0xFFFFFF);
    r.LastWorkStart = TakeDate(in);
    r.LastFLASHErase = TakeDate(in);
}

void TakePoint(FuzzedDataProvider& in, TPointRecord& r) {
    for (TPhaseValues* v : {&r.U, &r.U_1, &r.U_lin, &r.U_lin_1, &r.I, &r.I_1, &r.Ph_UU_usr, &r.Ph_UI_usr,
                            &r.Coef_nesin_U, &r.Coef_nesin_I, &r.P, &r.Q, &r.S, &r.Rasm_I_P})
        *v = TakePhases(in);
    for (uint16_t* f : {&r.FileRecordNumber, &r.U_pposl, &r.I_pposl, &r.F_usr_1, &r.F_usr_2, &r.F_usr_3,
                        &r.Coef_nesim_U_oposl, &r.Coef_nesim_U_nulposl, &r.Coef_nesim_I_oposl,
                        &r.Coef_nesim_I_nulposl, &r.Flags_error, &r.Flags_incorrect, &r.Temperature})
        *f = Take<uint16_t>(in);
    for (TEventEntry& e : r.Buf_osob_sob.Entries) e = MakeEventEntry(Take<uint16_t>(in), Take<uint16_t>(in));
    // Writes each field named in EventInfoFields through its member pointer, so the fields filled
    // are exactly those in that table.
    for (const TEventInfoField& f : EventInfoFields) r.Info_osob_sob.*(f.Member) = Take<uint16_t>(in);
    r.DateTime = TakeDate(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);

    TDeviceRecord device;
    TakeInfo(in, device);
    device.SerialNumber = Take<uint32_t>(in);
    // The info text must hold exactly 24 newlines whatever the field values.
    FUZZ_CHECK(Lines(Checked(InfoRecordText(device))) == 24);
    // Both decimal separators must pass the same checks.
    for (char sep : {',', '.'}) {
        const std::string text = Checked(DeviceInfoText(device, sep));
        // Each phase whose transducer type passes CheckTransducerType adds one to the count.
        const size_t phases = CheckTransducerType(device.TransducerType_A) + CheckTransducerType(device.TransducerType_B) +
                              CheckTransducerType(device.TransducerType_C);
        // Each such phase adds one "Тип клещей: " label and three lines to the base 8, so two
        // phases give 14 lines.
        FUZZ_CHECK(Count(text, "Тип клещей: ") == phases && Lines(text) == 8 + 3 * phases);
        // The Fnom text must appear verbatim inside the device text.
        FUZZ_CHECK(text.find(FnomText(device.Fnom)) != std::string::npos);
    }

    TPointRecord point;
    TakePoint(in, point);
    const std::string pointText = Checked(PointRecordText(point));
    // 79 fixed lines plus one per set bit of each flag word: Flags_error 0x0005 with
    // Flags_incorrect 0 gives 81.
    FUZZ_CHECK(Lines(pointText) ==
               79u + std::popcount(point.Flags_error) + std::popcount(point.Flags_incorrect));
    // The flag messages alone give one line per set bit, none for a zero word.
    FUZZ_CHECK(Lines(Checked(FlagsErrorMessage(point.Flags_error))) == size_t(std::popcount(point.Flags_error)));
    FUZZ_CHECK(Lines(Checked(FlagsIncorrectMessage(point.Flags_incorrect))) ==
               size_t(std::popcount(point.Flags_incorrect)));

    const TTestRecord test{Take<uint8_t>(in), Take<uint8_t>(in), Take<uint8_t>(in), Take<uint8_t>(in)};
    const std::string testText = Checked(TestRecordText(test));
    // Four base lines plus one per set bit of each init byte.
    FUZZ_CHECK(Lines(testText) == 4u + std::popcount(test.Memory_Init) + std::popcount(test.Device_Init) +
                                      std::popcount(test.Programm_Init) + std::popcount(test.MicroLan_Init));
    // Bit 7 of each init byte must yield one UNKNOWN_VALUE: Memory_Init 0x80 with the other three
    // below 0x80 gives exactly one.
    FUZZ_CHECK(Count(testText, "UNKNOWN_VALUE") == size_t((test.Memory_Init >> 7) + (test.Device_Init >> 7) +
                                                          (test.Programm_Init >> 7) + (test.MicroLan_Init >> 7)));

    // Journal events and the single-value texts.
    const uint16_t code = Take<uint16_t>(in);
    const TDeviceDateTime when = TakeDate(in);
    TEvent1::Payload payload{Take<uint16_t>(in), Take<uint16_t>(in), Take<uint16_t>(in), Take<uint8_t>(in),
                             Take<uint8_t>(in)};
    // All three events share the code and date, so their texts can be compared.
    const TEvent0 e0(code, when);
    const TEvent1 e1(code, when, payload);
    const TEvent2 e2(code, when, test);
    const std::string t0 = Checked(e0.ToString());
    // rfind from position 0 is a prefix test: the texts of e1 and e2 must begin with the text of
    // e0.
    FUZZ_CHECK(Checked(e1.ToString()).rfind(t0, 0) == 0 && Checked(e2.ToString()).rfind(t0, 0) == 0);
    FUZZ_CHECK(e0.RecordSize() == 8 && e1.RecordSize() == 16 && e2.RecordSize() == 16);
    // Codes 0 or above 17 print their low byte in decimal: code 274 (0x0112) must give
    // "ERROR:decimal=18:".
    if (code == 0 || code > 17) FUZZ_CHECK(t0.find("ERROR:decimal=" + std::to_string(code & 0xFF) + ":") != std::string::npos);

    const int32_t module = Take<int32_t>(in);
    const std::string moduleText = Checked(ModuleTypeText(module));
    // Values other than -1 and 1..3 print their low 16 bits as unsigned: -2 gives "65534" and then
    // the message.
    if (module != -1 && (module < 1 || module > 3))
        FUZZ_CHECK(moduleText == std::to_string(static_cast<uint32_t>(module) & 0xFFFF) + "ERROR:неизвестный тип модуля");
    // Any int, negative or far out of range, must still give valid UTF-8 from every bit text.
    const int bit = Take<int>(in);
    for (auto* text : {MemoryErrorBitText, DeviceErrorBitText, ProgramErrorBitText, MicroLanErrorBitText,
                       FlagsErrorBitText, FlagsIncorrectBitText})
        Checked(text(bit));
    const uint16_t value = Take<uint16_t>(in);
    for (auto* text : {PhaseText, EventTypeText}) Checked(text(value));
    Checked(FnomText(value));
    // The byte-typed texts get the low byte of the 16-bit value, so they also see values above 255
    // cut down.
    for (auto* text : {ConnectionTypeText, RecordTypeText, StateText, RoundBufferText, PasswordStateText,
                       TransducerTypeText, TransducerTypeName})
        Checked(text(static_cast<uint8_t>(value)));
    return 0;
}
