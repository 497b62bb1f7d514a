// The boot firmware's Forth interpreter, as far as the kernel's
// prom_interpret needs it: 64-bit cells, a data and a return stack, the
// words drivers use, top-level if/else/then, and the "options" vocabulary of
// the machine's NVRAM configuration variables.
#pragma once

#include "sim/description/machine.h"
#include "sim/firmware/forth_cell.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct ForthResult {
    bool aborted = false;
    std::string message;          // what the firmware printed on an abort ("word ?")
    std::vector<ForthCell> stack; // the data stack afterwards, bottom first
};

// Interprets text with the data stack given (bottom first), with the NVRAM
// variables of m as "options". Values the text is handed (decoded text,
// defaults) live in firmware memory until the next interpretation.
ForthResult forth_interpret(Machine& m, std::string_view text, std::vector<ForthCell> stack);

// The result of the last prom_interpret.
const ForthResult& last_interpretation();

} // namespace sim
