// Instruction utilities several CFG passes share: whether an instruction
// writes VCC, the kill-guarded branch test, and the data-share pairing
// helpers (offset units, pair opcodes, offset ranges, hash-table keys). The
// copy propagation, modifier folding and unique-source helpers are SCInst
// members (sc_inst.h).
#pragma once

#include <cstdint>

#include "sc/sv/sc_inst.h"

namespace orv::sc {

bool SCInstWritesVcc(Compiler* compiler, const SCInst* inst);
// I's source a comes from a killnz whose guard is J's (an if_th_bit1)
// source 0 and whose value is I's source b, and the region entry's first
// successor dominates the first predecessor of I's block.
bool SCBlockIsKillBranchPair(const SCInst* i, const SCInst* j, uint32_t a, uint32_t b);

// log2 of the offset unit of a data-share opcode (0 for others).
uint32_t DsOffsetShift(const SCInst* inst);
// Both byte offsets are multiples of the unit and below 256 units.
bool DsOffsetPairFits(int64_t p, int64_t q, uint32_t shift);
// The two-address form of a single access, or sc_op_unknown.
SCOpcode DsPairOpcode(SCOpcode opcode);
// The stride-64 form of a two-address opcode, or sc_op_unknown.
SCOpcode DsPairSt64Opcode(SCOpcode opcode);
// 1 when the two accesses of one block can become one two-address access.
int DsCanPair(const SCInst* x, const SCInst* y);
// Orders accesses by address operand: -1, 0 or 1.
int DsAddressKeyCompare(const SCInst* x, const SCInst* y);
uint32_t DsAddressKeyHash(const SCInst* x);
uint32_t DsOperandHash(const SCOperand* record);

}  // namespace orv::sc
