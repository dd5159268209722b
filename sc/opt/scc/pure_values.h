// What makes two instructions compute the same value, shared by the value
// numbering and the code motion that merges its duplicates.
//
// Contract:
// - `IsPureValue`: the result is a plain register value that depends on
//   nothing but the opcode's fields, the operand fields and the sources'
//   values (no memory, no side effect, no place-dependent value).
// - `AppendOperationWords` appends every field of the instruction that the
//   value depends on besides its sources, in a fixed order.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class IRInst;

bool IsPureValue(const IRInst* inst);
void AppendOperationWords(const IRInst* inst, std::vector<int64_t>& words);

}  // namespace orv::sc
