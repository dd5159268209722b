// Carrying IL operand modifiers over to IR operands and instructions: source
// negate, absolute value and swizzle; destination clamp, output shift,
// rounding and flush modes and write masks; the channels of a literal built
// from a swizzle.
//
// Every field taken from the token stream is checked before it indexes a
// table: selectors 6 and 7, shift scales 7-15 and rounding or flush modes
// 5-7 fail the compile with status 13 and the offset of the IL instruction
// being translated (`CFG::ilPosition`).
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class IRInst;

// Four IR selector bytes (0-3) chosen by the caller, composed with the IL
// source's swizzle onto operand `index`; reset to the identity afterwards.
// All four negate bits toggle the operand's negate (set it on a phi); the
// absolute bit sets its absolute flag. `token` may be null.
void ApplyILSourceModifiers(CFG* cfg, uint8_t swizzle[4], const uint32_t* token, uint32_t index, IRInst* inst);

// Writes the IL source's selectors (constants 0 and 1 as IR selectors 5 and
// 6) into operand `index`, then resets the token's selectors to xyzw so the
// swizzle is not applied twice.
void ApplyILSwizzleToOperand(CFG* cfg, uint32_t* token, IRInst* inst, uint32_t index);

// Destination modifiers onto the instruction and its result write mask.
// `callerMask` holds IR write-mask bytes; with `keepMasked` a channel the IL
// masks stays masked, otherwise a nonzero caller byte wins. `token` may be null.
// A vertex-shader destination with a relative index is not redirected yet: it
// fails with 13 rather than writing the wrong register.
void ApplyILDestModifiers(CFG* cfg, const uint8_t callerMask[4], const uint32_t* token, IRInst* inst,
                          bool keepMasked);

// One channel of a literal built from a swizzle: selector 4 is 0.0 and 5 is
// 1.0, both marked as not from a source; 0-3 give 0.0, mark the channel as
// taken from a source and record the selector's IR channel. Returns the
// value's bits.
uint32_t IlLiteralChannel(CFG* cfg, uint32_t selector, uint32_t channel, bool fromSource[4], uint8_t channelMap[4]);

// Output-shift exponent of a shift-scale field (0 for none).
int32_t IlShiftExponent(uint32_t scale);

}  // namespace orv::sc
