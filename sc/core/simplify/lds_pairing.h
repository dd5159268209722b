// Fusing two nearby local-data-share writes into one relative write, and the
// address analysis it rests on: the constant part of a memory address and
// the base it is added to.
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;
class IRInst;

// An address split into where its walk ended, and the buffer load it is based
// on; channels are 4 when unset.
struct AddressSplit {
  const IRInst* inst = nullptr;
  uint32_t channel = 4;
  const IRInst* base = nullptr;
  uint32_t baseChannel = 4;
};

// The operand that holds a memory address; -1 for opcodes without one.
int32_t AddressOperandIndex(const IRInst* inst);
bool HasConstantAddress(const IRInst* inst);
// Follows channel x of the address through plain moves to a literal.
bool TraceConstantAddress(const IRInst* inst, uint32_t* value);
// Splits the address into a walk end, a base and a constant offset. With an
// empty reference the split is recorded there; otherwise it must match it.
bool MatchAddressBase(const IRInst* inst, AddressSplit* reference, int32_t* offset);
// The constant part of the address, whatever its base; -1 when unknown.
int32_t LdsConstantAddress(const IRInst* inst);
// The instruction (and channel) the address adds its constant to. With an
// empty base it is recorded; otherwise it must be the same.
bool AddressBaseOf(const IRInst* inst, AddressSplit* base);

// An LDS write whose chain predecessor is a nearby LDS write of the same
// block becomes one relative write of both values; false when left alone.
bool PairLdsWrites(IRInst* inst, Compiler* compiler);

}  // namespace orv::sc
