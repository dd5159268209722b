/*
 * Binds one IL operand, picked by a descriptor row, to an operand of an IR instruction.
 * TranslateOperand fetches the token group from the reader and branches: a destination goes to
 * TranslateDestination, which may hand back moves for the caller to append, while a source is
 * bound in place. A float constant that cannot be bound directly goes through a temporary, and
 * that move enters the block at once, so the call has to come before the instruction itself is
 * appended.
 */
#include "sc/ilreader/il_operand_translation.h"

#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_modifier_transfer.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_reader.h"

namespace orv::sc {
namespace {

constexpr uint32_t kD = kIlOperandDestination, kC = kIlOperandConstDirect, kP = kIlOperandPartialDirect;

// Position 0 stands for both the destination and source 0; the destination flag tells them apart.
// Row 4 is the destination whose partial writes go through a temporary, and row 6 the source 0
// whose float constants do.
constexpr std::array<IlOperandDescriptor, kIlOperandDescriptorCount> kDescriptors = {{
    {0, kD | kP, 0}, {0, kD | kP, 1}, {0, kD | kP, 2}, {0, kD | kP, 3},
    {0, kD, 0},
    {0, kC, 0},
    {0, 0, 0},
    {0, kC, 1}, {0, kC, 2}, {0, kC, 3},
    {1, kC, 0}, {1, kC, 1}, {1, kC, 2}, {1, kC, 3},
    {2, kC, 0}, {3, kC, 0}, {4, kC, 0}, {5, kC, 0},
    {0, kC, 0},
}};

constexpr uint32_t kRegKindR = 0;
constexpr uint32_t kIlTypeFloatConst = 1, kIlTypeTemp = 4, kIlTypePrimaryColor = 18, kIlTypeSecondaryColor = 19;
// Number, type, relative mode and the temporary's sign: what a destination
// token says about the register when it is read as a source.
constexpr uint32_t kRegisterFields = 0xFFFFu | 0x3Fu << 16 | 3u << 23 | 1u << 27;

uint32_t IlType(uint32_t token) { return token >> 16 & 0x3F; }

// The words RegKindForILToken may read: the token, its modifier and a mode-1 index word.
uint32_t KindWords(uint32_t token) { return 1 + (token >> 22 & 1) + ((token >> 23 & 3) == 1 ? 1 : 0); }

uint8_t Byte(uint32_t word, uint32_t c) { return static_cast<uint8_t>(word >> (8 * c)); }

// A detached move of `number`/`kind` reading register `srcNumber`/`srcKind`.
IRInst* NewMove(Compiler* c, int32_t number, uint32_t kind, uint32_t mask, int32_t srcNumber, uint32_t srcKind,
                uint32_t swizzle) {
  IRInst* mov = NewIRInst(IrOp::IrMovFloat, c);
  mov->SetOperandNumKindRaw(0, number, kind);
  mov->ops[0].swizzle = mask;
  mov->SetOperandNumKindRaw(1, srcNumber, srcKind);
  mov->SetOperandSwizzle(1, swizzle);
  return mov;
}

[[noreturn]] void FailAt(CFG* cfg) { cfg->compiler->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition)); }

TranslatedOperand TranslateDestination(IlBuildState& state, const uint32_t* token, const IlOperandDescriptor& d,
                                       IRInst* inst, uint32_t mask, bool keepMasked) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const int32_t number = ILOperandRegisterNumber(token[0], c);
  const uint32_t kind = RegKindForILType(c, IlType(token[0]));
  inst->SetOperandNumKindRaw(0, number, kind);
  const uint8_t caller[4] = {Byte(mask, 0), Byte(mask, 1), Byte(mask, 2), Byte(mask, 3)};
  ApplyILDestModifiers(cfg, caller, token, inst, keepMasked);

  TranslatedOperand out;
  IRInst* spread = nullptr;
  // A one-channel opcode computes its last written channel; a move copies it
  // to the other channels asked for.
  uint32_t written = 0, last = 0;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (inst->GetWriteMaskByte(ch) != kMaskKeep) ++written, last = ch;
  if (written > 1 && InstCapBit2Gated(c, inst)) {
    // Built before the loop below narrows the mask, because this move needs the whole one. With x,
    // y and w written, last is 3: the instruction keeps only w, and the move reads w everywhere
    // through swizzle 0x03030303.
    spread = NewMove(c, number, kind, inst->GetWriteMask(), number, kind, last * 0x01010101u);
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (ch != last) inst->SetWriteMaskByte(ch, kMaskKeep);
  }
  IRInst* redirect = nullptr;
  if (!(d.flags & kIlOperandPartialDirect) && inst->GetWriteMask() != kWriteAll) {
    const int32_t t = state.NewTemp();
    // After a spread the mask is already down to one channel. In the same example the instruction
    // fills t, this move takes t.w to the register, and the spreading move copies w to x and y; in
    // the other order it would read the old w.
    redirect = NewMove(c, number, kind, inst->GetWriteMask(), t, kRegKindR, kIdentitySwizzle);
    inst->SetOperandNumKindRaw(0, t, kRegKindR);
    inst->ops[0].swizzle = kWriteAll;
  }
  // The redirect move fills the channel the spreading move reads.
  out.first = redirect ? redirect : spread;
  out.second = redirect ? spread : nullptr;
  return out;
}

}  // namespace

// The index is not checked here, so it must be below kIlOperandDescriptorCount.
const IlOperandDescriptor& IlOperandDescriptorRow(uint32_t descriptor) { return kDescriptors[descriptor]; }

TranslatedOperand TranslateOperand(IlBuildState& state, ILReader& reader, uint32_t descriptor, bool asSource,
                                   IRInst* inst, uint32_t index, uint32_t swizzleOrMask, bool keepMasked,
                                   Block* block) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  if (descriptor >= kIlOperandDescriptorCount) FailAt(cfg);
  const IlOperandDescriptor& d = kDescriptors[descriptor];
  // Groups are numbered six to a register copy: row 11, source 1 with copy 1, is entry 7.
  const uint32_t entry = d.position + 6 * d.copy;
  const bool destination = (d.flags & kIlOperandDestination) != 0;
  if (destination && !asSource) {
    const uint32_t* token = reader.DestinationGroup(entry);
    if (!token) FailAt(cfg);
    return TranslateDestination(state, token, d, inst, swizzleOrMask, keepMasked);
  }

  // The destination read as a source: its register fields and, for relative
  // mode 1, the index word that follows them (the modifier word is dropped).
  uint32_t formed[2] = {};
  uint32_t* token = nullptr;
  if (destination) {
    const uint32_t* dst = reader.DestinationGroup(entry);
    if (!dst) FailAt(cfg);
    // The modifier bit is not among the kept fields, so the index word must directly follow the
    // formed token, whereas in dst it is word 1 or 2 depending on that bit.
    formed[0] = dst[0] & kRegisterFields;
    if ((dst[0] >> 23 & 3) == 1) formed[1] = dst[1 + (dst[0] >> 22 & 1)];
    token = formed;
  } else {
    token = reader.MutableSourceGroup(entry);
    if (!token) FailAt(cfg);
  }
  uint8_t swizzle[4] = {Byte(swizzleOrMask, 0), Byte(swizzleOrMask, 1), Byte(swizzleOrMask, 2),
                        Byte(swizzleOrMask, 3)};
  const int32_t number = ILRegisterNumber(token[0], c);
  const uint32_t type = IlType(token[0]);

  if (type == kIlTypeFloatConst && !(d.flags & kIlOperandConstDirect)) {
    const int32_t t = state.NewTemp();
    IRInst* mov = NewMove(c, t, kRegKindR, kWriteAll, number, RegKindForILType(c, type), kIdentitySwizzle);
    uint8_t identity[4] = {0, 1, 2, 3};
    // The IL swizzle, negate and absolute value go onto this move, so the temporary holds the
    // modified value. The later call for inst passes a null token and adds just the caller's
    // selectors.
    ApplyILSourceModifiers(cfg, identity, token, 1, mov);
    AppendInst(state, mov, block);
    // Later reads of this IL source find the temporary.
    token[0] = (token[0] & ~kRegisterFields) | kIlTypeTemp << 16;
    // The type must already be 4 here, since IlSetRegisterNumber stores the sign bit for that type
    // alone.
    IlSetRegisterNumber(token, t);
    ApplyILSourceModifiers(cfg, swizzle, nullptr, index, inst);
    inst->SetOperandNumKindRaw(index, t, RegKindForILToken(c, token, 1));
    return {};
  }

  ApplyILSourceModifiers(cfg, swizzle, token, index, inst);
  // Further registers of a widened type 18 operand do not count up from its number: copies 1 to 3
  // read register 0 of type 19.
  if (type == kIlTypePrimaryColor && d.copy > 0)
    inst->SetOperandNumKindRaw(index, 0, RegKindForILType(c, kIlTypeSecondaryColor));
  else
    inst->SetOperandNumKindRaw(index, number, RegKindForILToken(c, token, KindWords(token[0])));
  return {};
}

}  // namespace orv::sc
