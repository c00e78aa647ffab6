#pragma once

#include <string>

// The exclusive flag of the terminal at `path` (TIOCGEXCL): 1 set, 0 clear,
// -1 when the terminal cannot be opened to read it. The flag belongs to the
// terminal, so it outlives a program that died with the port held while
// anybody else (a simulated sensor, say) keeps the terminal open; root opens
// the terminal even while the flag is set.
int exclusiveFlag(const std::string& path);
