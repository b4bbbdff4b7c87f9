// `download --list-ports`: the port table with the state of each port.
#pragma once

#include <cstdio>

// Prints one line per table entry: "COMn  <path>  free|busy: ...|missing|no access: ...".
// Returns 0.
int PrintPortTable(std::FILE* out);
