/*
 * Decides from a minute record's error and reliability flag words whether the record may serve the
 * measured set that DataHandle selects. Each check masks the word with the set's mask, narrowed to
 * the bits that can fail. It leaves the failing bits in the word and passes when none remain.
 * CheckRecordFlags runs the error check first and throws with the text of the remaining bits. When
 * no phases are given, the phase-dependent masks take them from ParamsI.
 */
#include "wizard/verify/flags.h"

#include <string>

#include "platform/exception.h"
#include "wizard/measurement/paramsets.h"
#include "wizard/recorder/texts.h"

const char* const IncorrectRecordText =
    "Сигнал не обработан.\n\nЗарегистрированная прибором информация некорректна.\nПричины:";

namespace {

struct PhaseMasks {
    uint16_t A, B, C;
};

uint16_t OrPresent(const PhaseMasks& m, const PresentPhases& p) {
    uint16_t mask = 0;
    // With no present phase the mask is 0.
    if (p.A) mask |= m.A;
    if (p.B) mask |= m.B;
    if (p.C) mask |= m.C;
    return mask;
}

}  // namespace

uint16_t FlagsErrorMask(int DataHandle, const PresentPhases& phases) {
    switch (DataHandle) {
        case 0:
        case 1:
        case 5:
        case 6: return 0xE3F8;
        case 3: return OrPresent({0xFC79, 0xFC7A, 0xFC7C}, phases);
        // Example: phases A and C give 0xE4F9 | 0xF27C = 0xF6FD.
        case 4: return OrPresent({0xE4F9, 0xE97A, 0xF27C}, phases);
        default: return 0;
    }
}

uint16_t FlagsIncorrectMask(int DataHandle, const PresentPhases& phases) {
    switch (DataHandle) {
        case 0:
        case 1: return 0xC747;
        case 5:
        case 6: return 0x0747;
        case 3: return OrPresent({0x08B8, 0x10B8, 0x20B8}, phases);
        case 4: return OrPresent({0xC9C9, 0xD2D2, 0xE4E4}, phases);
        default: return 0;
    }
}

bool CheckFlagsError(int DataHandle, const PresentPhases& phases, uint16_t& word) {
    // Bits 3-5 and 14 never fail: set 0 keeps 0xE3F8 & 0xBFC7 = 0xA3C0.
    const uint16_t mask = FlagsErrorMask(DataHandle, phases) & 0xBFC7;
    if (mask == 0) return false;
    word &= mask;
    return word == 0;
}

bool CheckFlagsIncorrect(int DataHandle, const PresentPhases& phases, uint16_t& word) {
    const uint16_t mask = FlagsIncorrectMask(DataHandle, phases);
    if (mask == 0) return false;
    // Only "suspected" and "recorded" dip or overvoltage can fail a record.
    word &= mask & 0xC000;
    // The mask 0x0747 of sets 5 and 6 and every phase mask of set 3 hold neither bit, so with
    // those masks any word passes; sets 0 and 1 test both bits.
    return word == 0;
}

PresentPhases CurrentSetPhases() {
    PresentPhases p;
    // Without ParamsI no phase is present.
    if (ParamsI) {
        p.A = ParamsI->PhaseA;
        p.B = ParamsI->PhaseB;
        p.C = ParamsI->PhaseC;
    }
    return p;
}

bool CheckFlagsError(int DataHandle, uint16_t& word) { return CheckFlagsError(DataHandle, CurrentSetPhases(), word); }

bool CheckFlagsIncorrect(int DataHandle, uint16_t& word) {
    return CheckFlagsIncorrect(DataHandle, CurrentSetPhases(), word);
}

void CheckRecordFlags(int DataHandle, const PresentPhases& phases, const TPointRecord& record) {
    // The words are copied because each check strips its word down to the failing bits used for
    // the message.
    uint16_t error = record.Flags_error;
    if (!CheckFlagsError(DataHandle, phases, error))
        throw Exception(std::string(IncorrectRecordText) + FlagsErrorMessage(error));
    uint16_t incorrect = record.Flags_incorrect;
    if (!CheckFlagsIncorrect(DataHandle, phases, incorrect))
        throw Exception(std::string(IncorrectRecordText) + FlagsIncorrectMessage(incorrect));
}

void CheckRecordFlags(int DataHandle, const TPointRecord& record) {
    CheckRecordFlags(DataHandle, CurrentSetPhases(), record);
}
