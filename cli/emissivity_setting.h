#pragma once

#include "cli/master.h"

#include <cstdint>
#include <optional>

// What `emissivity VALUE` and an emissivity sent through the broker both do:
// the value written (0x06 to the emissivity register), then, once the write
// is answered ok, read back.
struct EmissivitySetting {
    ExchangeOutcome write;
    std::optional<ExchangeOutcome> readBack; // only after a write answered ok

    // The write was answered with an exception: the device kept its value.
    // Any other failure leaves it unknown, since an answer lost or garbled
    // on the way back may follow a write that took place.
    bool refused() const;
};

EmissivitySetting setEmissivity(Master& master, std::uint8_t address, std::uint16_t value);

// The emissivity register alone, read.
ExchangeOutcome readEmissivity(Master& master, std::uint8_t address);
