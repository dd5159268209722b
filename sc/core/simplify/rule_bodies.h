// The per-opcode rewrite bodies the hook table dispatches to. Each answers as
// OpcodeInfo::Rewrite or OpcodeInfo::RewriteExtra does; 0 or false means the
// instruction was left exactly as it was.
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;
class IRInst;

using RewriteBody = uint32_t (*)(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
using RewriteExtraBody = bool (*)(IRInst* inst, Compiler* compiler);
using FoldAllBody = bool (*)(IRInst* inst, Compiler* compiler);
using FoldWithKnownBody = bool (*)(IRInst* inst, Compiler* compiler);

// Constant folding of whole instructions into a move of a float literal.
bool FoldAllAddMul(IRInst* inst, Compiler* compiler);
bool FoldAllTrunc(IRInst* inst, Compiler* compiler);

// Not, one-source compare and the compare-class rewrites.
uint32_t RewriteNotInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteCmp1D(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
bool Cmp1DOfCompare(IRInst* inst, Compiler* compiler);
uint32_t RewriteKillNEInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteSetEInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);

// Compare, select and kill.
bool KillNEOfCompare(IRInst* inst, Compiler* compiler);
bool SetEOfAllOnes(IRInst* inst, Compiler* compiler);
bool AndOfCompareWithOne(IRInst* inst, Compiler* compiler);
uint32_t RewriteCndEFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteCndGTFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteCndGEFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteCndEInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteCmp2(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteSetFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteKillOfSum(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);

// Integer and bitwise.
uint32_t RewriteAddInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteSubInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteAndInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteMulLowInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteLshlInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteNoRule(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
// The chain step alone: 1 when reassociation turned the instruction into a move.
uint32_t RewriteChainOnly(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);

// (x op c1) op c2 to (c2 op c1) op x on source f of o.
bool PullConstantAcross(IRInst* o, uint32_t f, bool absAllowed, bool negPushed, Compiler* compiler);

// Float add, multiply and multiply-add.
uint32_t RewriteAddFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteMulFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteMulAddFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);

// Integer rules that make literals.
uint32_t RewriteShiftRight(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteBitExtractUint(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteBitExtractInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
bool RewriteShiftLeftPair(IRInst* inst, Compiler* compiler);
bool RewriteShlOfMaskedRightShift(IRInst* inst, Compiler* compiler);
uint32_t RewriteOrInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
bool RewriteAndOfConstants(IRInst* inst, Compiler* compiler);

// Dot products.
uint32_t RewriteDot3(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteDot4(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);

// Texture.
uint32_t RewriteSwGradient(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteExplicitLodSample(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);

// LDS writes: nearby pairs fuse into one relative write.
uint32_t RewriteLdsWrite(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);

// Scratch loads and stores: the address moved into channel x, constant parts
// into the offset.
bool FoldScratchAddress(IRInst* inst, Compiler* compiler);
uint32_t RewriteScratchAccess(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);

// Min/max and float-to-integer.
uint32_t RewriteMinMaxFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteExp(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
uint32_t RewriteF2Int(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);

}  // namespace orv::sc
