// Pixel-shader inputs onto physical registers: the chip model's input pass
// for the pixel stage.
//
// Contract:
// - Input declarations are the live instructions of the entry block whose
//   opcode is an input declaration. Special inputs (the chip's special
//   format) are numbered by the chip or by their first tagged channel and
//   become `LDS_PARAM` reads; the others take the lowest free allocatable
//   general register in declaration order (barycentric inputs go to the
//   chip first; fog, primitive, aux and line-stipple inputs last, in that
//   order). A declaration already fixed to a general register keeps it.
// - Every register given is marked used and recorded as laid out; special
//   inputs are declared to the chip channel group by channel group (never
//   the aux input).
// - Fails the compile with status 1 when a special input has no tagged
//   channel or reaches the chip's special limit, and with 21 when no
//   register is left, a fixed register lies outside the register sets, or
//   a register reaches the general count on a chip that cannot spill.
#pragma once

namespace orv::sc {

class CFG;

void AssignPixelInputs(CFG* cfg);

}  // namespace orv::sc
