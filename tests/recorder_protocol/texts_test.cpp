/*
 * Tests the text renderers for recorder values, flag bits, whole records, reply objects and
 * journal events against exact strings, including Cyrillic text, trailing blanks and tabs. Most
 * value renderers fall back to the number followed by ERROR or UNKNOWN_VALUE for codes they do not
 * know. Bit joiners put each set bit on its own indented line. The golden records are decoded and
 * printed in full, the device page is checked with each decimal separator, and reply halves are
 * fed bytes and rendered through ToString.
 */
#include <gtest/gtest.h>

#include <locale.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/recorder_protocol/goldenrecords.h"
#include "wizard/recorder/query.h"
#include "wizard/recorder/texts.h"

namespace {

// The full text of GoldenPointBytes().
const char* const kGoldenPointText =
    "FileRecordNumber=1\n"
    "U=A=515 B=1029 C=1543 \n"
    "U_1=A=2057 B=2571 C=3085 \n"
    "U_lin=A=3599 B=4113 C=4627 \n"
    "U_lin_1=A=5141 B=5655 C=6169 \n"
    "U_pposl=6683\n"
    "I=A=7197 B=7711 C=8225 \n"
    "I_1=A=8739 B=9253 C=9767 \n"
    "I_pposl=10281\n"
    "F_usr_1=10795\n"
    "F_usr_2=11309\n"
    "F_usr_3=11823\n"
    "Ph_UU_usr=A=12337 B=12851 C=13365 \n"
    "Ph_UI_usr=A=13879 B=14393 C=14907 \n"
    "Coef_nesim_U_oposl=15421\n"
    "Coef_nesim_U_nulposl=15935\n"
    "Coef_nesim_I_oposl=16449\n"
    "Coef_nesim_I_nulposl=16963\n"
    "Coef_nesin_U=A=17477 B=17991 C=18505 \n"
    "Coef_nesin_I=A=19019 B=19533 C=20047 \n"
    "P=A=20561 B=21075 C=21589 \n"
    "Q=A=22103 B=22617 C=23131 \n"
    "S=A=23645 B=24159 C=24673 \n"
    "Rasm_I_P=A=25187 B=25701 C=26215 \n"
    "Flags_error=26729\n"
    "\tbit0=Отключены или переключались клещи фазы A\n"
    "\tbit3=\n"
    "\tbit5=\n"
    "\tbit6=Критическое переохлаждение/перегрев\n"
    "\tbit11=Переполнение АЦП фазы IB\n"
    "\tbit13=Невозможно вычислить частоту\n"
    "\tbit14=\n"
    "Flags_incorrect=27243\n"
    "\tbit0=Недостоверное напряжение фазы A или AB\n"
    "\tbit1=Недостоверное напряжение фазы B или BC\n"
    "\tbit3=Недостоверный ток фазы A\n"
    "\tbit5=Недостоверный ток фазы C\n"
    "\tbit6=Недостоверные характеристики несимметрии напряжений\n"
    "\tbit9=Недостоверные коэффициенты несинусоидальности напряжений по фазе B\n"
    "\tbit11=Недостоверные коэффициенты несинусоидальности токов по фазе A\n"
    "\tbit13=Недостоверные коэффициенты несинусоидальности токов по фазе C\n"
    "\tbit14=Подозрение на провал или перенапряжение\n"
    "Temperature=30327\n"
    "Buf_osob_sob=\n"
    "\tPhaseTime=30841,TypeDepth=31355,Phase=B,Time=14457,Type=провал  ,Depth=14971\n"
    "\tPhaseTime=31869,TypeDepth=32383,Phase=B,Time=15485,Type=провал  ,Depth=15999\n"
    "\tPhaseTime=32897,TypeDepth=33411,Phase=A,Time=129,Type=перенапр,Depth=643\n"
    "\tPhaseTime=33925,TypeDepth=34439,Phase=A,Time=1157,Type=перенапр,Depth=1671\n"
    "\tPhaseTime=34953,TypeDepth=35467,Phase=A,Time=2185,Type=перенапр,Depth=2699\n"
    "\tPhaseTime=35981,TypeDepth=36495,Phase=A,Time=3213,Type=перенапр,Depth=3727\n"
    "\tPhaseTime=37009,TypeDepth=37523,Phase=A,Time=4241,Type=перенапр,Depth=4755\n"
    "\tPhaseTime=38037,TypeDepth=38551,Phase=A,Time=5269,Type=перенапр,Depth=5783\n"
    "\tPhaseTime=39065,TypeDepth=39579,Phase=A,Time=6297,Type=перенапр,Depth=6811\n"
    "\tPhaseTime=40093,TypeDepth=40607,Phase=A,Time=7325,Type=перенапр,Depth=7839\n"
    "\tPhaseTime=41121,TypeDepth=41635,Phase=A,Time=8353,Type=перенапр,Depth=8867\n"
    "\tPhaseTime=42149,TypeDepth=42663,Phase=A,Time=9381,Type=перенапр,Depth=9895\n"
    "\tPhaseTime=43177,TypeDepth=43691,Phase=A,Time=10409,Type=перенапр,Depth=10923\n"
    "\tPhaseTime=44205,TypeDepth=44719,Phase=A,Time=11437,Type=перенапр,Depth=11951\n"
    "\tPhaseTime=45233,TypeDepth=45747,Phase=A,Time=12465,Type=перенапр,Depth=12979\n"
    "\tPhaseTime=46261,TypeDepth=46775,Phase=A,Time=13493,Type=перенапр,Depth=14007\n"
    "\n"
    "Info_osob_sob=\n"
    "\tPredp_proval_t_A=47289\n"
    "\tPredp_proval_value_max_A=47803\n"
    "\tPredp_perenapr_t_A=48317\n"
    "\tPredp_perenapr_value_max_A=48831\n"
    "\tPredp_proval_t_B=49345\n"
    "\tPredp_proval_value_max_B=49859\n"
    "\tPredp_perenapr_t_B=50373\n"
    "\tPredp_perenapr_value_max_B=50887\n"
    "\tPredp_proval_t_C=51401\n"
    "\tPredp_proval_value_max_C=51915\n"
    "\tPredp_perenapr_t_C=52429\n"
    "\tPredp_perenapr_value_max_C=52943\n"
    "\tObshee_proval_t_A=53457\n"
    "\tProval_value_max_A=53971\n"
    "\tObshee_perenapr_t_A=54485\n"
    "\tPerenapr_value_max_A=54999\n"
    "\tObshee_proval_t_B=55513\n"
    "\tProval_value_max_B=56027\n"
    "\tObshee_perenapr_t_B=56541\n"
    "\tPerenapr_value_max_B=57055\n"
    "\tObshee_proval_t_C=57569\n"
    "\tProval_value_max_C=58083\n"
    "\tObshee_perenapr_t_C=58597\n"
    "\tPerenapr_value_max_C=59111\n"
    "\tProval_counter_A=59625\n"
    "\tPerenapr_counter_A=60139\n"
    "\tProval_counter_B=60653\n"
    "\tPerenapr_counter_B=61167\n"
    "\tProval_counter_C=61681\n"
    "\tPerenapr_counter_C=62195\n"
    "\tOsob_sob_counter=62709\n"
    "\n"
    "DateTime=15.06.24 13:45:30\n";

// Each known code maps to a fixed text, and an unknown code prints as its number followed by
// ERROR. ModuleTypeText prints -2 as 65534, the value taken as an unsigned 16-bit number.
// EventCodeText prints only the low byte of an unknown code: 0x0112 shows as decimal 18, and
// 0x0101 shows as 1 and is still unknown, although code 1 on its own is known.
TEST(Texts, ValueTextsAndFallbacks) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {FnomText(5000), "50 Гц"},
        {FnomText(6000), "60 Гц"},
        {FnomText(5500), "5500ERROR"},
        {ConnectionTypeText(0), "4-х проводное"},
        {ConnectionTypeText(2), "однофазное"},
        {ConnectionTypeText(3), "3ERROR"},
        {RecordTypeText(255), "кольцевой"},
        {RecordTypeText(1), "1ERROR"},
        {StateText(0), "останов"},
        {RoundBufferText(0), "частично"},
        {PasswordStateText(255), "есть"},
        {PasswordStateText(65), "65ERROR"},
        {PhaseText(0), "C"},
        {PhaseText(2), "A"},
        {PhaseText(3), "3ERROR"},
        {EventTypeText(1), "провал  "},  // two trailing blanks
        {EventTypeText(2), "перенапр"},
        {EventTypeText(0), "0ERROR"},
        {TransducerTypeText(2), "ИПТ300"},
        {TransducerTypeText(4), "ИПТ3000"},
        {TransducerTypeText(0), ""},
        {TransducerTypeName(3), "IPT800"},
        {TransducerTypeName(5), "IPT5"},
        {TransducerTypeName(6), ""},
        {ModuleTypeText(-1), "нет модуля"},
        {ModuleTypeText(3), "Управляющий модуль"},
        {ModuleTypeText(0), "0ERROR:неизвестный тип модуля"},
        {ModuleTypeText(-2), "65534ERROR:неизвестный тип модуля"},
        {EventCodeText(1), "0x01:Начало работы после сброса"},
        {EventCodeText(8), "0x08:Стирание памяти ручное\t"},  // ends in a tab
        {EventCodeText(17), "0x11:Переключение клещей фазы C"},
        {EventCodeText(0), "ERROR:decimal=0:неизвестный код события"},
        {EventCodeText(0x0112), "ERROR:decimal=18:неизвестный код события"},
        {EventCodeText(0x0101), "ERROR:decimal=1:неизвестный код события"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
    // Latin letters in Latin texts: these are one byte each.
    EXPECT_EQ(PhaseText(1), "\x42");
    EXPECT_EQ(TransducerTypeName(1), "IPT300");
}

// Unknown bits print as the bit number followed by UNKNOWN_VALUE. Error flag bits 3 and 14 have
// empty texts. The device, program and MicroLan texts carry their own bitN= prefix and ERROR or
// нет suffix.
TEST(Texts, BitTextsKeepTheirExactCodePoints) {
    // Bit 2 of the reliability flags has a Cyrillic Es, bit 8 a Cyrillic A; the others are Latin.
    EXPECT_EQ(FlagsIncorrectBitText(2), "Недостоверное напряжение фазы \u0421 или AC");
    EXPECT_EQ(FlagsIncorrectBitText(8), "Недостоверные коэффициенты несинусоидальности напряжений по фазе \u0410");
    EXPECT_EQ(FlagsIncorrectBitText(9), "Недостоверные коэффициенты несинусоидальности напряжений по фазе B");
    EXPECT_EQ(FlagsIncorrectBitText(0), "Недостоверное напряжение фазы A или AB");
    EXPECT_EQ(FlagsErrorBitText(3), "");
    EXPECT_EQ(FlagsErrorBitText(14), "");
    EXPECT_EQ(FlagsErrorBitText(16), "16UNKNOWN_VALUE");
    EXPECT_EQ(MemoryErrorBitText(7), "7UNKNOWN_VALUE");
    EXPECT_EQ(DeviceErrorBitText(6), "bit6=Overload_ADC(ERROR 9)");
    EXPECT_EQ(ProgramErrorBitText(0), "bit0=Programm_Error(нет)");
    EXPECT_EQ(MicroLanErrorBitText(5), "bit5=Error_MicroLan_6(ERROR 7)");
}

// Each set bit adds a newline, a tab and that bit's text, lowest bit first, and zero gives an
// empty string. The flag joiners add bitN= themselves and keep empty texts, so 0x8008 lists bit3
// with nothing after it. The Message forms indent with two spaces and give the text alone.
TEST(Texts, Joiners) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {MemoryErrorText(0), ""},
        {MemoryErrorText(0x81), "\n\tbit0=Error_ext_EEPROM(нет)\n\t7UNKNOWN_VALUE"},
        {DeviceErrorText(0x0C), "\n\tbit2=Error_ADSP(ERROR 3)\n\tbit3=Error_Temperature(ERROR 8)"},
        {ProgramErrorText(0x40), "\n\tbit6=Error_Read(нет)"},
        {MicroLanErrorText(0x02), "\n\tbit1=Error_MicroLan_2(ERROR 1)"},
        {FlagsErrorText(0), ""},
        {FlagsErrorText(0x8008), "\n\tbit3=\n\tbit15=Аппаратная ошибка при измерениях"},
        {FlagsIncorrectText(0x0001), "\n\tbit0=Недостоверное напряжение фазы A или AB"},
        {FlagsErrorMessage(0x8000), "\n  Аппаратная ошибка при измерениях"},
        {FlagsErrorMessage(0), ""},
        {FlagsIncorrectMessage(0x4020), "\n  Недостоверный ток фазы C\n  Подозрение на провал или перенапряжение"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// PhaseValuesText leaves a blank after C, which the point text keeps at the end of each phase
// line. Dates are padded to two digits. The entry from 0x8005 and 0x4064 shows phase 2 as A and
// type 1 as провал with its two blanks. MicroLan_Init 65 is 0x41, so bits 0 and 6 are listed under
// it.
TEST(Texts, SmallRecordTexts) {
    EXPECT_EQ(PhaseValuesText(TPhaseValues{22000, 0, 65535}), "A=22000 B=0 C=65535 ");
    EXPECT_EQ(DateTimeText(TDeviceDateTime{1, 2, 3, 4, 5, 6}), "01.02.03 04:05:06");
    EXPECT_EQ(DateTimeText(TDeviceDateTime{31, 12, 99, 23, 59, 59}), "31.12.99 23:59:59");
    EXPECT_EQ(VersionText({65, 0}), "65,0");
    EXPECT_EQ(EventEntryText(MakeEventEntry(0x8005, 0x4064)),
              "\tPhaseTime=32773,TypeDepth=16484,Phase=A,Time=5,Type=провал  ,Depth=100");
    EXPECT_EQ(TestRecordText(TTestRecord{0, 0x10, 0, 65}),
              "Memory_Init=0\n"
              "Device_Init=16\n\tbit4=Error_ADC(ERROR 4)\n"
              "Programm_Init=0\n"
              "MicroLan_Init=65\n\tbit0=Error_MicroLan_1(ERROR 1)\n\tbit6=Error_MicroLan_7(ERROR 7)\n");
}

// Codes become texts: Fnom 6000 prints as 60 Гц, connection type 1 as 3-х проводное, and the
// transducer types as their Latin names. Ranges, serials and counters stay numbers.
TEST(Texts, GoldenInfoAndPointRecords) {
    const Bytes info = GoldenInfoBytes();
    TInfoRecord r;
    DecodeInfoRecord(info.data(), r);
    EXPECT_EQ(InfoRecordText(r),
              "AtmegaVersion=1,2\n"
              "FLEXVersion=3,4\n"
              "ADSPVersion=5,65\n"
              "Unominal=22000\n"
              "Uproval=19850\n"
              "Uperenapr=24200\n"
              "Fnom=60 Гц\n"
              "Flag_ConnectionType=3-х проводное\n"
              "Flag_RecordType=кольцевой\n"
              "Flag_State=работа\n"
              "TransducerType_A=IPT800\n"
              "TransducerRange_A=65\n"
              "TransducerSerialNumber_A=100000\n"
              "TransducerType_B=IPT3000\n"
              "TransducerRange_B=7\n"
              "TransducerSerialNumber_B=1193046\n"
              "TransducerType_C=IPT5\n"
              "TransducerRange_C=9\n"
              "TransducerSerialNumber_C=16702650\n"
              "LastWorkStart=31.12.99 23:59:59\n"
              "LastFLASHErase=01.02.03 04:05:06\n"
              "DayCount=6\n"
              "MinuteCount=1439\n"
              "Flag_RoundBufferIsFull=заполнен\n");

    const Bytes point = GoldenPointBytes();
    TPointRecord p;
    DecodePointRecord(point.data(), p);
    // The point text also prints each entry's split. The first entry's 30841 is 0x7879: its top
    // two bits give phase 1, printed as B, and its low 14 bits give time 14457. From the third
    // entry onward the top bits are 10, which prints as A.
    EXPECT_EQ(PointRecordText(p), kGoldenPointText);
}

// The serial number needs all 32 unsigned bits. The voltages are in hundredths, so 19850 prints as
// 198.5 В and 24205 as 242.05 В.
TDeviceRecord Device() {
    TDeviceRecord d;
    d.SerialNumber = 4000000000u;
    d.Unominal = 22000;
    d.Uproval = 19850;
    d.Uperenapr = 24205;
    d.Fnom = 5000;
    return d;
}

// Only phases whose type has a text are listed. Phase B has type 0, so its serial 222 does not
// appear. The second argument is the decimal separator.
TEST(Texts, DeviceInfoListsOnlyPresentTransducers) {
    TDeviceRecord d = Device();
    d.TransducerType_A = 1;
    d.TransducerSerialNumber_A = 100000;
    d.TransducerType_B = 0;  // absent
    d.TransducerSerialNumber_B = 222;
    d.TransducerType_C = 4;
    d.TransducerSerialNumber_C = 16702650;
    EXPECT_EQ(DeviceInfoText(d, ','),
              "Регистратор\n"
              "   Заводской номер: 4000000000\n"
              "   Номинальное напряжение: 220 В\n"
              "   Напряжение провала: 198,5 В\n"
              "   Напряжение перенапряжения: 242,05 В\n"
              "   Частота: 50 Гц\n"
              "\n"
              "Измерительные преобразователи тока\n"
              "   Фаза A\n"
              "      Заводской номер: 100000\n"
              "      Тип клещей: ИПТ300\n"
              "   Фаза C\n"
              "      Заводской номер: 16702650\n"
              "      Тип клещей: ИПТ3000\n");

    TDeviceRecord none = Device();
    none.TransducerType_A = 6;  // not a transducer type
    // With type 6 on A and the other types left at their defaults, the transducer heading is
    // followed by no phase at all.
    EXPECT_EQ(DeviceInfoText(none, '.'),
              "Регистратор\n"
              "   Заводской номер: 4000000000\n"
              "   Номинальное напряжение: 220 В\n"
              "   Напряжение провала: 198.5 В\n"
              "   Напряжение перенапряжения: 242.05 В\n"
              "   Частота: 50 Гц\n"
              "\n"
              "Измерительные преобразователи тока\n");
}

// The device page's numbers follow the separator of the user's regional settings.
TEST(Texts, DeviceInfoUsesTheUserDecimalSeparator) {
    // The test is skipped when the system lacks a Russian locale, since the comma case could not
    // be set up; the probe locale is freed at once.
    locale_t ru = newlocale(LC_NUMERIC_MASK, "ru_RU.UTF-8", static_cast<locale_t>(0));
    if (ru == static_cast<locale_t>(0)) GTEST_SKIP() << "no ru_RU.UTF-8 locale";
    freelocale(ru);
    // LC_ALL is process-wide, so its old value is saved and restored at the end. Otherwise later
    // tests would run under the last locale set here.
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old ? old : "";
    struct Case {
        const char* locale;
        const char* line;
    };
    for (Case c : {Case{"ru_RU.UTF-8", "   Напряжение провала: 198,5 В\n"}, Case{"C", "   Напряжение провала: 198.5 В\n"}}) {
        setenv("LC_ALL", c.locale, 1);
        // Without a separator argument, the device page follows the numeric locale from the
        // environment: a comma under ru_RU.UTF-8 and a point under C.
        const std::string text = DeviceInfoText(Device());
        EXPECT_NE(text.find(c.line), std::string::npos) << c.locale << "\n" << text;
    }
    if (old) setenv("LC_ALL", saved.c_str(), 1);
    else unsetenv("LC_ALL");
}

// A reply half made concrete.
template <typename ReplyHalf>
struct Reply : TSendData, ReplyHalf {
    // The word "test" meets the TSendData constructor's need for a non-empty word.
    Reply() : TSendData("test") {}
};

// A reply fed with the given bytes: fed once it is built, since until then its bytes would not reach
// the reply half's own reception.
template <typename ReplyHalf>
std::unique_ptr<Reply<ReplyHalf>> Received(const Bytes& bytes) {
    auto reply = std::make_unique<Reply<ReplyHalf>>();
    for (uint8_t b : bytes) reply->Push(b);
    return reply;
}

// An acknowledgement reply prints 'Y' as OK or YES depending on the command, and 'N' as NO where
// the command accepts it. Stop refuses 'N', and a byte other than upper-case Y or N throws
// TReceiveDataException. The find reply prints password state 0 as нет.
TEST(Texts, ReplyToString) {
    EXPECT_EQ(Received<TReceiveData_find>({0x04, 0xD2, 0x00})->ToString(), "SerialNumber=1234\nPasswordState=нет");
    EXPECT_EQ(Received<TReceiveData_stop>({'Y'})->ToString(), "OK\n");
    EXPECT_THROW(Received<TReceiveData_stop>({'N'})->ToString(), TReceiveDataException);
    EXPECT_EQ(Received<TReceiveData_lcnfg>({'Y'})->ToString(), "YES\n");
    EXPECT_EQ(Received<TReceiveData_work>({'N'})->ToString(), "NO\n");
    EXPECT_THROW(Received<TReceiveData_clear>({'x'})->ToString(), TReceiveDataException);
    EXPECT_THROW(Received<TReceiveData_ltime>({'y'})->ToString(), TReceiveDataException);
    EXPECT_EQ(Received<TReceiveData_rtest>({0, 0x10, 0, 0})->ToString(),
              "Memory_Init=0\nDevice_Init=16\n\tbit4=Error_ADC(ERROR 4)\nProgramm_Init=0\nMicroLan_Init=0\n");
    // The rtime reply is a weekday byte followed by six BCD date and time bytes. 31 February is
    // accepted, so the day is not checked against the month. Weekday 0, hour 24 and the non-BCD
    // byte 0xAA are refused.
    EXPECT_EQ(Received<TReceiveData_rtime>({0x07, 0x31, 0x02, 0x99, 0x00, 0x02, 0x15})->ToString(),
              "Weekday=7\nDateTime=31.02.99 00:02:15\n");
    EXPECT_THROW(Received<TReceiveData_rtime>({0x00, 0x01, 0x01, 0x24, 0x00, 0x02, 0x15})->ToString(),
                 TReceiveDataException);  // weekday 0
    EXPECT_THROW(Received<TReceiveData_rtime>({0x01, 0x01, 0x01, 0x24, 0x24, 0x02, 0x15})->ToString(),
                 TReceiveDataException);  // hour 24
    EXPECT_THROW(Received<TReceiveData_rtime>({0x01, 0x01, 0x01, 0x24, 0x00, 0xAA, 0x15})->ToString(),
                 TReceiveDataException);  // not BCD

    // The rinfo reply half must print the same text as the decoder and renderer pair applied to
    // the same 48 bytes.
    const auto rinfo = Received<TReceiveData_rinfo>(GoldenInfoBytes());
    TInfoRecord r;
    DecodeInfoRecord(GoldenInfoBytes().data(), r);
    EXPECT_EQ(rinfo->ToString(), InfoRecordText(r));
    // The block is framed with its reference CRC so that the receiver completes and prints the
    // golden point text.
    const auto rdat = Received<TReceiveData_rdat>(Frame(GoldenPointBytes()));
    ASSERT_TRUE(rdat->IsComplete());
    EXPECT_EQ(rdat->ToString(), kGoldenPointText);
}

// TEvent0 holds a code and a date in 8 bytes, while the payload events are 16 bytes. Both size and
// text are read through a TEvent0 reference and still give the derived record's values. The event
// code prints in hex, so 13 appears as 0x0D. The payload's connection and record types print as
// texts, and self-test byte 0x20 lists bit 5.
TEST(Texts, JournalEvents) {
    const TDeviceDateTime t{9, 8, 7, 6, 5, 4};
    const TEvent0 e0(6, t);
    EXPECT_EQ(e0.RecordSize(), 8);
    EXPECT_EQ(e0.ToString(), "09.08.07 06:05:04 0x06:Ручной останов");

    const TEvent1 e1(13, t, TEvent1::Payload{22000, 19800, 65535, 1, 255});
    const TEvent0& base1 = e1;
    EXPECT_EQ(base1.RecordSize(), 16);
    EXPECT_EQ(base1.ToString(),
              "09.08.07 06:05:04 0x0D:Изменение уставок <Unominal=22000,Uproval=19800,Uperenapr=65535,"
              "Flag_ConnectionType=3-х проводное,Flag_RecordType=кольцевой>");

    const TEvent2 e2(14, t, TTestRecord{0x20, 0, 0, 0});
    const TEvent0& base2 = e2;
    EXPECT_EQ(base2.RecordSize(), 16);
    EXPECT_EQ(base2.ToString(),
              "09.08.07 06:05:04 0x0E:Критическая ошибка <Memory_Init=32\n\tbit5=Error_FRAM(ERROR 1)\n"
              "Device_Init=0\nProgramm_Init=0\nMicroLan_Init=0\n>");
}

}  // namespace
