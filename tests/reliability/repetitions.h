#pragma once

// How many times a repeated test runs: the positive integer in environment
// variable `name` if it is set, else `fallback`. The test command uses the
// fallbacks; scripts/soak.sh sets the long counts:
//
//     THERMO_FLOOD_CLOSES    closes pressed during a flood (50)
//     THERMO_LOOP_EXCHANGES  loop exchanges, spread over the fault modes (400)
//
// A value that is not a positive integer fails the test that asks for it.
int repetitions(const char* name, int fallback);
