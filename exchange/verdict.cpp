#include "exchange/verdict.h"

const char* exceptionName(std::int32_t code)
{
    switch (code) {
    case 1:
        return "illegal function";
    case 2:
        return "illegal data address";
    case 3:
        return "illegal data value";
    case 4:
        return "device failure";
    case 5:
        return "acknowledge";
    case 6:
        return "device busy";
    case 8:
        return "memory parity error";
    case 10:
        return "gateway path unavailable";
    case 11:
        return "gateway target failed to respond";
    default:
        return "unknown";
    }
}

std::string verdictText(const Verdict& verdict)
{
    switch (verdict.kind) {
    case Verdict::Kind::Ok:
        return "ok";
    case Verdict::Kind::CrcError:
        return "crc-error";
    case Verdict::Kind::Exception:
        return "exception " + std::to_string(verdict.code) + " (" + exceptionName(verdict.code) + ")";
    case Verdict::Kind::NoReply:
        return "timeout: no reply";
    case Verdict::Kind::Partial:
        // An answer to an unusual function code may not tell its length.
        if (verdict.expected == 0)
            return "timeout: partial (" + std::to_string(verdict.received) + " bytes)";
        return "timeout: partial (" + std::to_string(verdict.received) + " of " + std::to_string(verdict.expected) +
               " bytes)";
    case Verdict::Kind::OtherAddress:
        return "reply from address " + std::to_string(verdict.code);
    case Verdict::Kind::Malformed:
        return "malformed";
    case Verdict::Kind::Collision:
        return "collision";
    }
    return "malformed";
}

std::string countedVerdictText(const Verdict& verdict)
{
    return verdict.kind == Verdict::Kind::Partial ? "timeout: partial" : verdictText(verdict);
}
