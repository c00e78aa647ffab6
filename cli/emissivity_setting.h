#pragma once

#include "cli/master.h"

#include <cstdint>
#include <optional>
#include <string>

// What `emissivity VALUE` and an emissivity sent through the broker both do:
// the value written (0x06 to the emissivity register), then, once the write
// is answered ok, read back.
struct EmissivitySetting {
    std::uint16_t asked = 0;
    ExchangeOutcome write;
    std::optional<ExchangeOutcome> readBack; // only after a write answered ok

    // The write was answered with an exception: the device kept its value.
    // Any other failure leaves it unknown, since an answer lost or garbled
    // on the way back may follow a write that took place.
    bool refused() const;
    // The value read back, once the read-back was answered ok.
    std::optional<std::int16_t> readValue() const;
    // The one outcome that counts as done: the write answered ok and the
    // value asked read back. A device may echo a write and keep another
    // value (out of its range, locked), so the echo alone says nothing.
    bool confirmed() const;
    // When the read-back holds another value than the one asked: "wrote 50,
    // but the device reads back 49".
    std::optional<std::string> mismatch() const;
};

EmissivitySetting setEmissivity(Master& master, std::uint8_t address, std::uint16_t value);

// The emissivity register alone, read.
ExchangeOutcome readEmissivity(Master& master, std::uint8_t address);
