// Copies the literal values of a constant-defining instruction into the
// compiler's stage output record, as the machine assemblers emit it.
#pragma once

namespace orv::sc {

class Compiler;
class IRInst;
class MachineAssembler;

// Per channel, by the result's register kind: float constants (C, K) record
// raw-bits literals as split halves and known values as floats (to the list
// for K); booleans (B) record 1 or 0; integers (I, KI) record known integer
// values (to the list for KI). Known integer channels of other value types
// need the instruction's client binding, which is not recorded here. Without
// an output record nothing is recorded.
void RecordInstLiterals(const IRInst* inst, MachineAssembler* assembler, Compiler* compiler);

}  // namespace orv::sc
