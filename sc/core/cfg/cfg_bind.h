// Register kinds of IL operands and the binding of instruction operands to
// the shader's virtual registers, with the static IL code tables the IL
// translation and the chip code share.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class Compiler;
class IRInst;

// Kind of an IL register type through the chip model's stage map; a type the
// stage lacks ends the compile with 13.
uint32_t RegKindForILType(Compiler* compiler, uint32_t ilType);
// `tokens` points at an IL operand token with `available` words from it.
uint32_t RegKindForILToken(Compiler* compiler, const uint32_t* tokens, uint32_t available);
int32_t ILTypeForKind(uint32_t kind);
int32_t MapILUsageCode(uint32_t code);
int32_t MapILRegisterType(uint32_t type);
int32_t MapChannelCode(uint32_t code);
int32_t MapKindToILCode(uint32_t kind);

// Fresh register numbers count down from -32 each shader.
int32_t TakeFreshNumber(Compiler* compiler);

void BindOperandRegisters(CFG* cfg, IRInst* inst);
void UnbindAllRegisters(CFG* cfg);

// Small instruction edits of the IL translation.
// The class code of the instruction's own opcode, as the chip's capabilities
// refine it.
int32_t ClassCode(const IRInst* inst, const Compiler* compiler);
// Result channel i is written with its old value kept (mask byte 2).
void SetChannelKept(IRInst* inst, uint32_t i);
// A kill whose result is a kill register (kind `KN`).
bool ResultKindIs36(const IRInst* inst);
void SetFlagBit5(IRInst* inst, bool on);
// Whether n is the physical register allocated to the instruction that
// defines the last source; false before allocation or for an unlinked source.
bool LastSourceRegisterIs(const IRInst* inst, int32_t n, const Compiler* compiler);

}  // namespace orv::sc
