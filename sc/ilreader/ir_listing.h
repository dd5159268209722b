// A compact text listing of IR, for translation tests that compare IR as
// before -> after tables. One line per block ("NAME:" by the block's own
// name) and one indented line per instruction:
//
//   IrAddFloat r0:-3.x_z_ sat, r0:1.yyyy, -|r2:7|.xyzw
//
// the result (kind:number and its write mask: a letter per written channel,
// 0 or 1 for a channel written with a constant, _ for a kept channel), then
// each source (kind:number, its swizzle with 0 and 1 for the constant
// selectors and _ for an unused one, - for negate, |..| for absolute).
// Clamp prints " sat", an output shift " shift(n)"; a literal's
// definition its known values, " = (0, 1, _, _)".
#pragma once

#include <string>

namespace orv::sc {

class CFG;
class IRInst;

std::string IrInstListing(const IRInst& inst);
std::string IrListing(const CFG& cfg);

}  // namespace orv::sc
