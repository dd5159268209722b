// The product's slots that may stay empty, each with its reason: slots the
// pass order names but no design defines, overrides whose empty value is the
// model's own body (both issue 0), and slots whose work is an open issue (its
// number; the entry goes when the issue binds it). The
// product slot check fails on any other empty slot, and on an entry whose
// slot is bound.
#pragma once

namespace orv::testing {

struct UnboundSlot {
  const char* record;
  const char* slot;
  int issue;  // 0: no design defines the slot
  const char* reason;
};

inline constexpr UnboundSlot kUnboundSlots[] = {
    // Named in the pass order with no body defined: the driver skips them.
    {"DriverPasses", "mergeBlocks", 0, "named in the pass order; no body is defined"},
    {"DriverPasses", "reorderInstructions", 0, "named in the pass order; no body is defined"},
    {"DriverPasses", "orderBlocks", 0, "named in the pass order; no body is defined"},
    // Overrides for tests: empty, the model builds its own.
    {"KivoSeams", "ilOpcodeTable", 0, "the model copies its family's IL translation table"},
    {"KivoSeams", "createMachineAssembler", 0, "the model makes the family's VLIW assembler"},
    // Open work.
    {"DriverPasses", "convertIfs", 110, "ifs to selects before the scalar/vector hand-over"},
};

}  // namespace orv::testing
