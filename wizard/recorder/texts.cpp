/*
 * Renders decoded recorder records, codes and bit masks as text. Small lookups map a code to a
 * fixed text and otherwise fall back to the number followed by an error word. Table helpers turn
 * each set bit of a mask into its own line. The record renderers build "key=value" lines from
 * these pieces in wire order. DeviceInfoText alone scales values and takes a decimal separator,
 * and the event ToString methods reuse the date, code, configuration and self-test texts.
 */
#include "wizard/recorder/texts.h"

#include <array>
#include <cstdio>

#include "platform/numbers.h"
#include "wizard/recorder/codecs.h"

namespace {

// Prints plain decimal with no padding; narrower values widen to uint32_t first.
std::string Num(uint32_t v) { return std::to_string(v); }

// Value and text are joined with no separator, so Fallback(7, "ERROR") gives "7ERROR".
std::string Fallback(uint32_t value, const char* text) { return Num(value) + text; }

// The bit texts of the recorder's self-test bytes, minute-record flags and journal events.
const std::array<const char*, 7> kMemoryErrorBitText{{
    "bit0=Error_ext_EEPROM(нет)",
    "bit1=Error_FLASH_0(ERROR 1)",
    "bit2=Error_FLASH_1(ERROR 1)",
    "bit3=Error_FLASH_2(ERROR 1)",
    "bit4=Error_FLASH_3(ERROR 1)",
    "bit5=Error_FRAM(ERROR 1)",
    "bit6=Error_Write(нет)",
}};
// Like the memory table, this one is indexed by bit number and has entries for bits 0..6 only.
const std::array<const char*, 7> kDeviceErrorBitText{{
    "bit0=Error_RTC(ERROR 1)",
    "bit1=Error_FLEX(нет)",
    "bit2=Error_ADSP(ERROR 3)",
    "bit3=Error_Temperature(ERROR 8)",
    "bit4=Error_ADC(ERROR 4)",
    "bit5=Error_Flags(нет)",
    "bit6=Overload_ADC(ERROR 9)",
}};
const std::array<const char*, 7> kProgramErrorBitText{{
    "bit0=Programm_Error(нет)",
    "bit1=ATmega_CRC_Error(нет)",
    "bit2=Error_Time(нет)",
    "bit3=Prog_CRC_Error(ERROR 2)",
    "bit4=FAT_CRC_Error(ERROR 5)",
    "bit5=Version_Error(ERROR 2)",
    "bit6=Error_Read(нет)",
}};
const std::array<const char*, 7> kMicroLanErrorBitText{{
    "bit0=Error_MicroLan_1(ERROR 1)",
    "bit1=Error_MicroLan_2(ERROR 1)",
    "bit2=Error_MicroLan_3(ERROR 6)",
    "bit3=Error_MicroLan_4(ERROR 6)",
    "bit4=Error_MicroLan_5(ERROR 6)",
    "bit5=Error_MicroLan_6(ERROR 7)",
    "bit6=Error_MicroLan_7(ERROR 7)",
}};
// One entry per bit of Flags_error. Bits 3, 4, 5 and 14 have empty text, so a set bit there prints
// only its prefix, such as "bit3=".
const std::array<const char*, 16> kFlagsErrorBitText{{
    "Отключены или переключались клещи фазы A",
    "Отключены или переключались клещи фазы B",
    "Отключены или переключались клещи фазы C",
    "",
    "",
    "",
    "Критическое переохлаждение/перегрев",
    "Переполнение АЦП фазы UA",
    "Переполнение АЦП фазы UB",
    "Переполнение АЦП фазы UC",
    "Переполнение АЦП фазы IA",
    "Переполнение АЦП фазы IB",
    "Переполнение АЦП фазы IC",
    "Невозможно вычислить частоту",
    "",
    "Аппаратная ошибка при измерениях",
}};
// One entry per bit of Flags_incorrect, all sixteen with text and no bit prefix.
const std::array<const char*, 16> kFlagsIncorrectBitText{{
    "Недостоверное напряжение фазы A или AB",
    "Недостоверное напряжение фазы B или BC",
    "Недостоверное напряжение фазы С или AC",
    "Недостоверный ток фазы A",
    "Недостоверный ток фазы B",
    "Недостоверный ток фазы C",
    "Недостоверные характеристики несимметрии напряжений",
    "Недостоверные характеристики несимметрии токов",
    "Недостоверные коэффициенты несинусоидальности напряжений по фазе А",
    "Недостоверные коэффициенты несинусоидальности напряжений по фазе B",
    "Недостоверные коэффициенты несинусоидальности напряжений по фазе C",
    "Недостоверные коэффициенты несинусоидальности токов по фазе A",
    "Недостоверные коэффициенты несинусоидальности токов по фазе B",
    "Недостоверные коэффициенты несинусоидальности токов по фазе C",
    "Подозрение на провал или перенапряжение",
    "Зафиксирован провал или перенапряжение",
}};
// Entry code-1 holds the text for event code code, and each text already starts with its code in
// hex.
const std::array<const char*, 17> kEventCodeText{{
    "0x01:Начало работы после сброса",
    "0x02:Ручной перезапуск прибора",
    "0x03:Автоматический запуск в работу",
    "0x04:Ручной запуск в работу",
    "0x05:Автоматический останов",
    "0x06:Ручной останов",
    "0x07:Стирание памяти через UART",
    "0x08:Стирание памяти ручное\t",
    "0x09:Изменение пароля",
    "0x0A:Обновление ПО",
    "0x0B:Перезапись калибровочных коэф-ов",
    "0x0C:Переустановка даты или времени",
    "0x0D:Изменение уставок",
    "0x0E:Критическая ошибка",
    "0x0F:Переключение клещей фазы A",
    "0x10:Переключение клещей фазы B",
    "0x11:Переключение клещей фазы C",
}};

// A bit outside the table, negative ones included, becomes the number and "UNKNOWN_VALUE". Bit 7
// on a seven-entry table, for example, gives "7UNKNOWN_VALUE".
template <size_t N>
std::string BitText(const std::array<const char*, N>& table, int bit) {
    if (bit >= 0 && static_cast<size_t>(bit) < N) return table[bit];
    return std::to_string(bit) + "UNKNOWN_VALUE";
}

// Bits 0..7 of a self-test byte, each as "\n\t" and its text.
std::string JoinTestBits(uint8_t bits, std::string (*text)(int)) {
    // Scans bits 0..7 from low to high. Bits 0x05 give "\n\t" + text(0) + "\n\t" + text(2), and 0
    // gives an empty string.
    std::string s;
    for (int bit = 0; bit < 8; ++bit)
        if (bits & (1u << bit)) s += "\n\t" + text(bit);
    return s;
}

// Bits 0..15 of a flag mask; `record` gives the record style "\n\tbit<n>=", else "\n  ".
std::string JoinFlagBits(uint16_t mask, std::string (*text)(int), bool record) {
    std::string s;
    for (int bit = 0; bit < 16; ++bit) {
        if (!(mask & (1u << bit))) continue;
        // Record style names the bit, so bit 3 gives "\n\tbit3=" before its text. Message style
        // only indents, because these tables carry no bit numbers.
        s += record ? "\n\tbit" + std::to_string(bit) + "=" : std::string("\n  ");
        s += text(bit);
    }
    return s;
}

// No separator is added, so each key carries its own "="; every line ends in a newline.
std::string Line(const char* key, const std::string& value) { return std::string(key) + value + "\n"; }
std::string Line(const char* key, uint32_t value) { return Line(key, Num(value)); }

}  // namespace

// fnom is in 0.01 Hz, so only 5000 and 6000 have a text; 4999, for example, prints "4999ERROR".
std::string FnomText(uint16_t fnom) {
    switch (fnom) {
        case 5000: return "50 Гц";
        case 6000: return "60 Гц";
        default: return Fallback(fnom, "ERROR");
    }
}

std::string ConnectionTypeText(uint8_t type) {
    switch (type) {
        case 0: return "4-х проводное";
        case 1: return "3-х проводное";
        case 2: return "однофазное";
        default: return Fallback(type, "ERROR");
    }
}

// Like the state, round-buffer and password texts below, only 0 and 255 are known; any other byte,
// such as 1, prints "1ERROR".
std::string RecordTypeText(uint8_t type) {
    switch (type) {
        case 0: return "линейный";
        case 255: return "кольцевой";
        default: return Fallback(type, "ERROR");
    }
}

std::string StateText(uint8_t state) {
    switch (state) {
        case 0: return "останов";
        case 255: return "работа";
        default: return Fallback(state, "ERROR");
    }
}

std::string RoundBufferText(uint8_t full) {
    switch (full) {
        case 0: return "частично";
        case 255: return "заполнен";
        default: return Fallback(full, "ERROR");
    }
}

std::string PasswordStateText(uint8_t state) {
    switch (state) {
        case 0: return "нет";
        case 255: return "есть";
        default: return Fallback(state, "ERROR");
    }
}

// Codes count down from C, so 0 is C and 2 is A, as in TEventEntry. Code 3, the only other 2-bit
// value, prints "3ERROR".
std::string PhaseText(uint16_t phase) {
    switch (phase) {
        case 0: return "C";
        case 1: return "B";
        case 2: return "A";
        default: return Fallback(phase, "ERROR");
    }
}

// Types 0 and 3 have no text, so an all-zero event entry prints "0ERROR" as its type. The dip text
// is padded to the width of the other text.
std::string EventTypeText(uint16_t type) {
    switch (type) {
        case 1: return "провал  ";
        case 2: return "перенапр";
        default: return Fallback(type, "ERROR");
    }
}

// Codes 1 and 2 share a text. An unknown code gives an empty string rather than a fallback, which
// leaves nothing after the key.
std::string TransducerTypeText(uint8_t type) {
    switch (type) {
        case 1:
        case 2: return "ИПТ300";
        case 3: return "ИПТ800";
        case 4: return "ИПТ3000";
        case 5: return "ИПТ5";
        default: return "";
    }
}

// The Latin counterpart of TransducerTypeText, with the same codes; InfoRecordText uses it.
std::string TransducerTypeName(uint8_t type) {
    switch (type) {
        case 1:
        case 2: return "IPT300";
        case 3: return "IPT800";
        case 4: return "IPT3000";
        case 5: return "IPT5";
        default: return "";
    }
}

// -1 is the only negative code with a text. Other codes print their low 16 bits, so -2 shows as
// 65534.
std::string ModuleTypeText(int32_t type) {
    switch (type) {
        case -1: return "нет модуля";
        case 1: return "Модуль напряжений";
        case 2: return "Модуль токов";
        case 3: return "Управляющий модуль";
        default: return Fallback(static_cast<uint32_t>(type) & 0xFFFF, "ERROR:неизвестный тип модуля");
    }
}

std::string MemoryErrorBitText(int bit) { return BitText(kMemoryErrorBitText, bit); }
std::string DeviceErrorBitText(int bit) { return BitText(kDeviceErrorBitText, bit); }
std::string ProgramErrorBitText(int bit) { return BitText(kProgramErrorBitText, bit); }
std::string MicroLanErrorBitText(int bit) { return BitText(kMicroLanErrorBitText, bit); }
std::string FlagsErrorBitText(int bit) { return BitText(kFlagsErrorBitText, bit); }
std::string FlagsIncorrectBitText(int bit) { return BitText(kFlagsIncorrectBitText, bit); }

// Codes 1..17 index the table; any other code prints its low byte. For example, 0x0112 gives
// decimal=18, and 0 gives decimal=0.
std::string EventCodeText(uint16_t code) {
    if (code >= 1 && code <= kEventCodeText.size()) return kEventCodeText[code - 1];
    return "ERROR:decimal=" + Num(code & 0xFF) + ":неизвестный код события";
}

// The bit texts already begin with "bitN=", so the self-test joins add only "\n\t" before each
// one.
std::string MemoryErrorText(uint8_t bits) { return JoinTestBits(bits, MemoryErrorBitText); }
std::string DeviceErrorText(uint8_t bits) { return JoinTestBits(bits, DeviceErrorBitText); }
std::string ProgramErrorText(uint8_t bits) { return JoinTestBits(bits, ProgramErrorBitText); }
std::string MicroLanErrorText(uint8_t bits) { return JoinTestBits(bits, MicroLanErrorBitText); }
// The Text pair numbers each bit for record dumps; the Message pair uses the plain indented style.
std::string FlagsErrorText(uint16_t mask) { return JoinFlagBits(mask, FlagsErrorBitText, true); }
std::string FlagsIncorrectText(uint16_t mask) { return JoinFlagBits(mask, FlagsIncorrectBitText, true); }
std::string FlagsErrorMessage(uint16_t mask) { return JoinFlagBits(mask, FlagsErrorBitText, false); }
std::string FlagsIncorrectMessage(uint16_t mask) { return JoinFlagBits(mask, FlagsIncorrectBitText, false); }

std::string DateTimeText(const TDeviceDateTime& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute,
                  t.second);
    return buf;
}

// The two bytes are joined by a comma, so {1, 5} gives "1,5".
std::string VersionText(const std::array<uint8_t, 2>& v) { return Num(v[0]) + "," + Num(v[1]); }

// A space follows C as well, so the line ends in a space before its newline.
std::string PhaseValuesText(const TPhaseValues& v) {
    return "A=" + Num(v.A) + " " + "B=" + Num(v.B) + " " + "C=" + Num(v.C) + " ";
}

// Starts with a tab and has no newline of its own; EventBufferText adds one after each entry.
std::string EventEntryText(const TEventEntry& e) {
    return "\tPhaseTime=" + Num(e.PhaseTime) + ",TypeDepth=" + Num(e.TypeDepth) + ",Phase=" + PhaseText(e.Phase) +
           ",Time=" + Num(e.Time) + ",Type=" + EventTypeText(e.Type) + ",Depth=" + Num(e.Depth);
}

// The leading newline starts the first entry below the key. All 16 entries print, zeroed ones
// included.
std::string EventBufferText(const TEventBuffer& b) {
    std::string s = "\n";
    for (const TEventEntry& e : b.Entries) s += EventEntryText(e) + "\n";
    return s;
}

// Names and order come from EventInfoFields, so the words print in wire order. Reserved is not
// printed.
std::string EventInfoText(const TEventInfo& info) {
    std::string s = "\n";
    for (const TEventInfoField& f : EventInfoFields) s += std::string("\t") + f.Name + "=" + Num(info.*(f.Member)) + "\n";
    return s;
}

// One line per field in wire order, using the Latin transducer names and the code texts.
std::string InfoRecordText(const TInfoRecord& r) {
    std::string s;
    s += Line("AtmegaVersion=", VersionText(r.AtmegaVersion));
    s += Line("FLEXVersion=", VersionText(r.FLEXVersion));
    s += Line("ADSPVersion=", VersionText(r.ADSPVersion));
    s += Line("Unominal=", r.Unominal);
    s += Line("Uproval=", r.Uproval);
    s += Line("Uperenapr=", r.Uperenapr);
    s += Line("Fnom=", FnomText(r.Fnom));
    s += Line("Flag_ConnectionType=", ConnectionTypeText(r.Flag_ConnectionType));
    s += Line("Flag_RecordType=", RecordTypeText(r.Flag_RecordType));
    s += Line("Flag_State=", StateText(r.Flag_State));
    s += Line("TransducerType_A=", TransducerTypeName(r.TransducerType_A));
    s += Line("TransducerRange_A=", r.TransducerRange_A);
    s += Line("TransducerSerialNumber_A=", r.TransducerSerialNumber_A);
    s += Line("TransducerType_B=", TransducerTypeName(r.TransducerType_B));
    s += Line("TransducerRange_B=", r.TransducerRange_B);
    s += Line("TransducerSerialNumber_B=", r.TransducerSerialNumber_B);
    s += Line("TransducerType_C=", TransducerTypeName(r.TransducerType_C));
    s += Line("TransducerRange_C=", r.TransducerRange_C);
    s += Line("TransducerSerialNumber_C=", r.TransducerSerialNumber_C);
    s += Line("LastWorkStart=", DateTimeText(r.LastWorkStart));
    s += Line("LastFLASHErase=", DateTimeText(r.LastFLASHErase));
    s += Line("DayCount=", r.DayCount);
    s += Line("MinuteCount=", r.MinuteCount);
    s += Line("Flag_RoundBufferIsFull=", RoundBufferText(r.Flag_RoundBufferIsFull));
    return s;
}

// Each line is the raw byte followed by its set bits on tab-indented lines. For example,
// Memory_Init=3 is followed by the bit0 and bit1 texts.
std::string TestRecordText(const TTestRecord& r) {
    return Line("Memory_Init=", Num(r.Memory_Init) + MemoryErrorText(r.Memory_Init)) +
           Line("Device_Init=", Num(r.Device_Init) + DeviceErrorText(r.Device_Init)) +
           Line("Programm_Init=", Num(r.Programm_Init) + ProgramErrorText(r.Programm_Init)) +
           Line("MicroLan_Init=", Num(r.MicroLan_Init) + MicroLanErrorText(r.MicroLan_Init));
}

// Reserved is not printed. Both flag masks use record-style bit lines, and the event blocks start
// on the next line.
std::string PointRecordText(const TPointRecord& r) {
    std::string s;
    s += Line("FileRecordNumber=", r.FileRecordNumber);
    s += Line("U=", PhaseValuesText(r.U));
    s += Line("U_1=", PhaseValuesText(r.U_1));
    s += Line("U_lin=", PhaseValuesText(r.U_lin));
    s += Line("U_lin_1=", PhaseValuesText(r.U_lin_1));
    s += Line("U_pposl=", r.U_pposl);
    s += Line("I=", PhaseValuesText(r.I));
    s += Line("I_1=", PhaseValuesText(r.I_1));
    s += Line("I_pposl=", r.I_pposl);
    s += Line("F_usr_1=", r.F_usr_1);
    s += Line("F_usr_2=", r.F_usr_2);
    s += Line("F_usr_3=", r.F_usr_3);
    s += Line("Ph_UU_usr=", PhaseValuesText(r.Ph_UU_usr));
    s += Line("Ph_UI_usr=", PhaseValuesText(r.Ph_UI_usr));
    s += Line("Coef_nesim_U_oposl=", r.Coef_nesim_U_oposl);
    s += Line("Coef_nesim_U_nulposl=", r.Coef_nesim_U_nulposl);
    s += Line("Coef_nesim_I_oposl=", r.Coef_nesim_I_oposl);
    s += Line("Coef_nesim_I_nulposl=", r.Coef_nesim_I_nulposl);
    s += Line("Coef_nesin_U=", PhaseValuesText(r.Coef_nesin_U));
    s += Line("Coef_nesin_I=", PhaseValuesText(r.Coef_nesin_I));
    s += Line("P=", PhaseValuesText(r.P));
    s += Line("Q=", PhaseValuesText(r.Q));
    s += Line("S=", PhaseValuesText(r.S));
    s += Line("Rasm_I_P=", PhaseValuesText(r.Rasm_I_P));
    s += Line("Flags_error=", Num(r.Flags_error) + FlagsErrorText(r.Flags_error));
    s += Line("Flags_incorrect=", Num(r.Flags_incorrect) + FlagsIncorrectText(r.Flags_incorrect));
    s += Line("Temperature=", r.Temperature);
    s += Line("Buf_osob_sob=", EventBufferText(r.Buf_osob_sob));
    s += Line("Info_osob_sob=", EventInfoText(r.Info_osob_sob));
    s += Line("DateTime=", DateTimeText(r.DateTime));
    return s;
}

// Voltages in 0.01 V are scaled to volts before formatting with sep, so 22000 is formatted as 220.
// The phase lambda appends to s by reference and skips any phase whose type CheckTransducerType
// rejects.
std::string DeviceInfoText(const TDeviceRecord& r, char sep) {
    auto volts = [sep](uint16_t v) { return platform::FormatGeneral(v * 0.01, sep) + " В"; };
    std::string s = "Регистратор";
    s += "\n   Заводской номер: " + Num(r.SerialNumber) + "\n";
    s += "   Номинальное напряжение: " + volts(r.Unominal) + "\n";
    s += "   Напряжение провала: " + volts(r.Uproval) + "\n";
    s += "   Напряжение перенапряжения: " + volts(r.Uperenapr) + "\n";
    s += "   Частота: " + FnomText(r.Fnom) + "\n";
    s += "\n";
    s += "Измерительные преобразователи тока\n";
    auto phase = [&s](const char* title, uint8_t type, uint32_t serial) {
        if (!CheckTransducerType(type)) return;
        s += std::string(title) + "\n";
        s += "      Заводской номер: " + Num(serial) + "\n";
        s += "      Тип клещей: " + TransducerTypeText(type) + "\n";
    };
    phase("   Фаза A", r.TransducerType_A, r.TransducerSerialNumber_A);
    phase("   Фаза B", r.TransducerType_B, r.TransducerSerialNumber_B);
    phase("   Фаза C", r.TransducerType_C, r.TransducerSerialNumber_C);
    return s;
}

// Takes its decimal separator from platform::UserDecimalSeparator.
std::string DeviceInfoText(const TDeviceRecord& r) { return DeviceInfoText(r, platform::UserDecimalSeparator()); }

// The date, a space, then the event code text.
std::string TEvent0::ToString() const { return DateTimeText(DateTime) + " " + EventCodeText(Code); }

// Adds the event's configuration fields in angle brackets; Fnom is not among them.
std::string TEvent1::ToString() const {
    return TEvent0::ToString() + " <Unominal=" + Num(Data.Unominal) + ",Uproval=" + Num(Data.Uproval) +
           ",Uperenapr=" + Num(Data.Uperenapr) + ",Flag_ConnectionType=" + ConnectionTypeText(Data.Flag_ConnectionType) +
           ",Flag_RecordType=" + RecordTypeText(Data.Flag_RecordType) + ">";
}

// The self-test text has its own newlines, so this event spans several lines inside the brackets.
std::string TEvent2::ToString() const { return TEvent0::ToString() + " <" + TestRecordText(Test) + ">"; }
