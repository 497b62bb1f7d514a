// The boot firmware's Forth interpreter, as far as the kernel's
// prom_interpret needs it: 64-bit cells, a data and a return stack, the
// words drivers use, top-level if/else/then, and the "options" vocabulary of
// the machine's NVRAM configuration variables.
#pragma once

#include "sim/firmware/forth_cell.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Nvram;
namespace forth {
struct Firmware;
}

struct ForthResult {
    bool aborted = false;
    std::string message;          // what the firmware printed on an abort ("word ?")
    std::vector<ForthCell> stack; // the data stack afterwards, bottom first
};

// The firmware's Forth: its dictionary and memory, over the firmware's NVRAM.
class Forth {
public:
    explicit Forth(Nvram& nvram);
    ~Forth();
    Forth(const Forth&) = delete;
    Forth& operator=(const Forth&) = delete;

    // Interprets text with the data stack given (bottom first), with the
    // NVRAM variables as "options". Values the text is handed (decoded text,
    // defaults) live in firmware memory until the next interpretation.
    ForthResult interpret(std::string_view text, std::vector<ForthCell> stack);

private:
    std::unique_ptr<forth::Firmware> fw_;
};

} // namespace sim
