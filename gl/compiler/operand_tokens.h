// IL operand tokens of translator operands: register number and type of a
// symbol, relative addressing (address register, loop register, indexed
// temporary arrays), two-level buffer/offset and vertex/register forms,
// write masks and swizzles, and the register halves doubles take.
//
// `registerOffset` is the expansion step's register within the operand; the
// double and single-component rules may move or clear it, so it is passed by
// reference. Operands without a symbol or without any written component give
// no destination (false); a source without a symbol reads r0.
#pragma once

#include <cstdint>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/operand.h"

namespace orv::SCL {

// IL relative-address modes (token bits 23-24).
enum IlRelativeMode : uint32_t { kRelNone = 0, kRelLoop = 1, kRelAddressRegister = 2 };

int32_t SymbolRegisterBase(const GLSymbol* symbol);
uint32_t RelativeModeForRegisterType(int32_t registerType);
// Operand selector (1-4 x-w, 5/7 zero, 6 one, 0 absent) to IL component.
uint32_t SelectorToILComponent(uint32_t selector);

bool BuildDstWriteMask(const GLOperand& operand, int32_t& registerOffset, uint32_t& modifier);
// Writes xy or zw of one double; the second double moves to the next register.
void DoubleDstWriteMask(uint32_t selectors, int32_t& registerOffset, uint32_t& outSelectors);
// xyxy or zwzw: one source reads exactly one double.
void DoubleSrcSelectors(const GLOperand& operand, int32_t& registerOffset, uint32_t& outSelectors);
void SourceSelectors(const GLOperand& operand, int32_t& registerOffset, uint32_t& outSelectors);
void BuildSrcSwizzle(const GLOperand& operand, int32_t& registerOffset, uint32_t& modifier);

bool BuildDstOperand(il::IlDstOperand& out, const GLOperand& operand, int32_t registerOffset);
// `loopCounter` is the next loop-register component a loop-relative source
// takes (one instruction's sources take x, y, ...). Evaluation sources
// (eval_* opcodes) carry no modifier word.
void BuildSrcOperand(il::IlSrcOperand& out, const GLOperand& operand, int32_t registerOffset, int& loopCounter,
                     bool evaluation);

}  // namespace orv::SCL
