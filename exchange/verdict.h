#pragma once

#include <cstdint>
#include <string>

// How an exchange ended, in the words every log and the CLI use.
struct Verdict {
    enum class Kind {
        Ok,
        CrcError,
        Exception, // `code`: the exception code
        NoReply,
        Partial,      // `received` of `expected` bytes came (0: length unknown)
        OtherAddress, // `code`: the address that answered
        // Not the answer the request asks for: a function code neither the
        // one asked nor its exception, a byte count other than the read's, a
        // write's echo that differs from the request, an answer other than
        // an exception to a request a device must refuse, or an answer of
        // unknown length running over 256 bytes.
        Malformed,
        Collision, // the line's echo of the request was not the request
    };
    Kind kind = Kind::Ok;
    std::int32_t code = 0;
    std::int32_t received = 0;
    std::int32_t expected = 0;
};

// "ok", "crc-error", "exception 2 (illegal data address)", "timeout: no reply",
// "timeout: partial (7 of 15 bytes)" (or "(2 bytes)" of a length unknown), "reply from address 2", "malformed",
// "collision".
std::string verdictText(const Verdict& verdict);

// The verdict as a kind to count reads by: verdictText, but every partial
// answer "timeout: partial", whatever its byte counts, so that the kinds stay
// few.
std::string countedVerdictText(const Verdict& verdict);

// The standard name of a Modbus exception code; "unknown" for others.
const char* exceptionName(std::int32_t code);
