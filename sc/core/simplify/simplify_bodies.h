// The per-opcode Simplify bodies that value numbering calls: for each class,
// which value-numbering rules to try, in which order and under which gates,
// and the answer the step acts on (0, 1, 2, or 3 to go on generically).
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;
struct CurrentValue;
struct KnownValue;

using SimplifyBody = int32_t (*)(CurrentValue* record, KnownValue* value, Compiler* compiler);

// Null when the opcode has no body of its own (the answer is then 3).
SimplifyBody FindSimplifyBody(uint32_t opcode);

// Clears the flag byte of every channel that a selector of the swizzle names
// (selectors 4 and above read nothing).
void ClearSwizzledFlags(uint8_t flags[4], uint32_t swizzle);

}  // namespace orv::sc
