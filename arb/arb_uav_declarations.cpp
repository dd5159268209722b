/*
 * Gathers the accessor numbers of the program's UAV instructions in a bit set, so repeats
 * collapse, then walks the set upwards and appends a declaration token for each number found.
 */
#include "arb/arb_uav_declarations.h"

#include <bitset>

#include "arb/arb_il_words.h"
#include "arb/arb_keywords.h"

namespace orv::arb {

void EmitArbUavDeclarations(ArbProgram& program) {
  if (!program.Option(ArbOption::kRandomAccessTarget)) return;
  // The declaration keeps four bits of an accessor.
  std::bitset<kIlUavIdMask + 1> accessors;
  // The range test relies on the UAV opcodes being numbered in one run, with no other opcode
  // between its two ends.
  for (const ArbProgramInstruction& r : program.Instructions())
    if (r.opcode >= kOpUavLoad && r.opcode <= kOpUavReadCmpXchg) accessors.set(r.accessor & kIlUavIdMask);
  for (std::uint32_t id = 0; id < accessors.size(); ++id)
    if (accessors.test(id)) program.AppendToken(kIlOpDclUav | id << 16 | kIlUavControls);
}

}  // namespace orv::arb
