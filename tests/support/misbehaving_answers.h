#pragma once

#include <string>
#include <vector>

#include "tests/support/scripted_device.h"

// Reads of registers 0-4 from address 1, answered well and badly: short,
// long, a lying byte count, from another address, with another function, an
// exception, a late duplicate, noise between reads, gaps, a trickle,
// silence. The record, the trend and thermo-rtu-cli's watch each get the
// same answers, with a timeout of 1 s and the next read at least 300 ms
// after the last one began, and must judge them alike.

// A read as a record line has it: the verdict, and TO, TA and the
// emissivity as the line shows them (empty without values).
struct JudgedRead {
    std::string verdict;
    std::string objectTemperature;
    std::string ambientTemperature;
    std::string emissivity;

    friend bool operator==(const JudgedRead&, const JudgedRead&) = default;
};

struct MisbehaviourCase {
    const char* name;
    std::vector<AnswerScript> answers; // to the first read, the second, ...
    std::vector<JudgedRead> judged;    // of each read
};

const std::vector<MisbehaviourCase>& misbehaviourCases();

// "verdict TO TA emissivity", for a test's messages.
std::string describe(const JudgedRead& read);
