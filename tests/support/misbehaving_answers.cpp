#include "tests/support/misbehaving_answers.h"

#include "modbus/crc16.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes withCrc(Bytes frame)
{
    return sealedFrame(std::move(frame));
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to)
{
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// Registers 0-4 of two moments: emissivity 95, TO 25.34, TA -1.00; then
// emissivity 96, TO 25.60, TA 0.01.
const Bytes kFirst = withCrc({0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C});
const Bytes kSecond = withCrc({0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x0A, 0x00, 0x00, 0x01});
const JudgedRead kFirstRead{"ok", "25.34", "-1.00", "95"};
const JudgedRead kSecondRead{"ok", "25.60", "0.01", "96"};

AnswerScript now(const Bytes& bytes)
{
    return {{0ms, bytes}};
}

// One byte every `pause`.
AnswerScript trickled(const Bytes& bytes, std::chrono::milliseconds pause)
{
    AnswerScript script;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        script.push_back({i == 0 ? 0ms : pause, {bytes[i]}});
    return script;
}

JudgedRead without(const char* verdict)
{
    return {verdict, "", "", ""};
}

} // namespace

const std::vector<MisbehaviourCase>& misbehaviourCases()
{
    static const std::vector<MisbehaviourCase> cases = {
        {"good_answers", {now(kFirst), now(kSecond)}, {kFirstRead, kSecondRead}},
        {"one_register_instead_of_five",
         {now(withCrc({0x01, 0x03, 0x02, 0x00, 0x5F})), now(kSecond)},
         {without("malformed"), kSecondRead}},
        {"byte_count_two_more_than_asked",
         {now(withCrc({0x01, 0x03, 0x0C, 0, 0, 0, 0, 0, 0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0x00, 0x00})), now(kSecond)},
         {without("malformed"), kSecondRead}},
        // 255 bytes claimed, one every 300 ms: judged at the third byte.
        {"byte_count_255_trickling",
         {trickled(withCrc({0x01, 0x03, 0xFF, 0x00, 0x5F, 0x09}), 300ms), now(kSecond)},
         {without("malformed"), kSecondRead}},
        {"answer_from_address_2",
         {now(withCrc({0x02, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C})), now(kSecond)},
         {without("reply from address 2"), kSecondRead}},
        {"input_registers_answered",
         {now(withCrc({0x01, 0x04, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C})), now(kSecond)},
         {without("malformed"), kSecondRead}},
        {"exception", {now(withCrc({0x01, 0x83, 0x02})), now(kSecond)},
         {without("exception 2 (illegal data address)"), kSecondRead}},
        {"corrupted_crc",
         {now([] {
              Bytes bad = kFirst;
              bad[9] ^= 0x01;
              return bad;
          }()),
          now(kSecond)},
         {without("crc-error"), kSecondRead}},
        {"late_duplicate", {{{0ms, kFirst}, {80ms, kFirst}}, now(kSecond)}, {kFirstRead, kSecondRead}},
        {"noise_between_reads", {{{0ms, kFirst}, {40ms, {0xFF}}}, now(kSecond)}, {kFirstRead, kSecondRead}},
        {"answer_in_pieces_with_gaps",
         {{{0ms, slice(kFirst, 0, 3)}, {100ms, slice(kFirst, 3, 9)}, {100ms, slice(kFirst, 9, 15)}}, now(kSecond)},
         {kFirstRead, kSecondRead}},
        // Begun, the answer has 1 s plus twice its 17 ms on the line: three
        // bytes come in that time.
        {"trickle", {trickled(kFirst, 400ms), now(kSecond)}, {without("timeout: partial (3 of 15 bytes)"), kSecondRead}},
        {"silence", {{}, now(kSecond)}, {without("timeout: no reply"), kSecondRead}},
        {"part_of_an_answer", {now(slice(kFirst, 0, 7)), now(kSecond)},
         {without("timeout: partial (7 of 15 bytes)"), kSecondRead}},
    };
    return cases;
}

std::string describe(const JudgedRead& read)
{
    return read.verdict + " " + read.objectTemperature + " " + read.ambientTemperature + " " + read.emissivity;
}
