#pragma once
// Which error and reliability flags of a minute record forbid its use for a measured set.
#include <cstdint>

#include "wizard/recorder/records.h"

// The phases with a current transducer (those of the current set).
struct PresentPhases {
    bool A = false, B = false, C = false;
};

// The opening of every message about a record that cannot be used.
extern const char* const IncorrectRecordText;

// Masks of a set: for the current (3) and voltage-current angle (4) sets the masks of the present
// phases ORed; 0 for the report run (2) and any unknown DataHandle.
uint16_t FlagsErrorMask(int DataHandle, const PresentPhases& phases);
uint16_t FlagsIncorrectMask(int DataHandle, const PresentPhases& phases);

// True when the word passes. With a mask of 0 false and the word unchanged; otherwise the word
// keeps only its failing bits.
bool CheckFlagsError(int DataHandle, const PresentPhases& phases, uint16_t& word);
bool CheckFlagsIncorrect(int DataHandle, const PresentPhases& phases, uint16_t& word);
// The same with the phases of the current set ParamsI (none when it does not exist).
bool CheckFlagsError(int DataHandle, uint16_t& word);
bool CheckFlagsIncorrect(int DataHandle, uint16_t& word);

// Throws Exception with IncorrectRecordText and one line per failing bit when the record's flags
// forbid its use.
void CheckRecordFlags(int DataHandle, const PresentPhases& phases, const TPointRecord& record);
void CheckRecordFlags(int DataHandle, const TPointRecord& record);

// The phases of ParamsI.
PresentPhases CurrentSetPhases();
