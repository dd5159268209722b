/*
 * Turns a source operand that names memory into one load that fills a fresh long-lived temporary,
 * which the reading instruction then uses like any register. TranslateConstantSource decodes the
 * operand, settles the buffer's number and IL type, and marks constant-buffer use.
 * BuildIndexedLoad picks the load opcode from that type and binds the buffer and the address.
 * Whatever the load depends on, such as the CF index or a copied address, goes on the prologue
 * before the load itself, so the order of the pushes is the order of execution.
 */
#include "sc/ilreader/il_constant_buffers.h"

#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_cf_index.h"
#include "sc/ilreader/il_constant_registers.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_literal_patching.h"
#include "sc/ilreader/il_modifier_transfer.h"
#include "sc/ilreader/il_translate_steps.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kHighNumber = 1u << 31;
constexpr uint32_t kIlTypeCb = 31, kIlTypeIcb = 35, kIlTypeGlobal = 38, kIlTypeThis = 54;
constexpr uint32_t kRegKindSmb = 63, kRegKindCfIndex = 93;
constexpr uint32_t kConstBufferSlots = 15;
constexpr uint32_t kCfgDynamicCb = 0x1;  // second flag word: constant buffers picked at run time

uint32_t TypeOf(uint32_t token) { return token >> 16 & 0x3F; }

// The limit itself is out of range: with a limit of 16, number 15 passes and 16 fails.
void CheckBuffer(CFG* cfg, int32_t number) {
  Compiler* c = cfg->compiler;
  if (number < 0 || number >= c->chip->GetConstBufferIdLimit())
    c->Fail(kStatusConstantRange, static_cast<uint32_t>(cfg->ilPosition));
}

}  // namespace

IlLoadedSource TranslateConstantSource(IlBuildState& state, DList& prologue, const uint32_t* source,
                                       std::vector<LoopHeader*>& loopStack, IlIndexRegister loopIndex) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  IlOperandPart parts[2];
  DecodeILOperand(source, parts);
  for (const IlOperandPart* p = parts; p != parts + 2; ++p)
    if (p->token && (*p->token & kHighNumber)) FailTranslation(cfg);

  int32_t number = 0;
  uint32_t type = 0;
  const IlOperandPart* element = &parts[0];
  // Bit 25 marks a two-part operand: the first part picks the buffer and the second the element.
  // All 15 slots are marked used on this path, even when the first part turns out to be a plain
  // number.
  if (source[0] >> 25 & 1) {
    for (uint32_t n = 0; n < kConstBufferSlots; ++n) HwLimits::MarkConstBufferUsed(n, c);
    if ((*parts[0].token >> 23 & 3) == 2) {
      if (!parts[0].address) FailTranslation(cfg);
      // The CF index is set on the prologue now, so it is in place before the load that
      // BuildIndexedLoad pushes later.
      EmitSetCfIndex(cfg, parts[0].address, prologue);
      type = kIlTypeDynamicCb;
      number = parts[0].index;
    } else {
      type = TypeOf(*parts[0].token);
      number = parts[0].index;
      if (type == kIlTypeCb) CheckBuffer(cfg, number);
    }
    element = &parts[1];
  } else {
    type = TypeOf(source[0]);
    number = ILRegisterNumber(source[0], nullptr);
    if (type == kIlTypeCb) {
      number = AddStageValue(cfg, StageValue::C, number);
      CheckBuffer(cfg, number);
      HwLimits::MarkConstBufferUsed(static_cast<uint32_t>(number), c);
    } else if (type == kIlTypeThis) {
      number = c->chip->GetDriverConst10(c);
      CheckBuffer(cfg, number);
      type = kIlTypeCb;
    }
  }
  return BuildIndexedLoad(state, prologue, *element, number, type, loopStack, loopIndex);
}

IlLoadedSource BuildIndexedLoad(IlBuildState& state, DList& prologue, const IlOperandPart& element,
                                int32_t bufferNumber, uint32_t bufferType, std::vector<LoopHeader*>& loopStack,
                                IlIndexRegister loopIndex) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const int32_t r = state.NewLongLivedTemp();
  uint32_t opcode = IrScratchLoad;
  uint32_t kind = kRegKindCfIndex;
  if (bufferType == kIlTypeDynamicCb) {
    opcode = IrCbLoad;
  } else {
    kind = RegKindForILType(c, bufferType);
    if (bufferType == kIlTypeIcb) opcode = IrImmedConstLoad;
    else if (bufferType == kIlTypeCb || bufferType == kIlTypeThis || kind == kRegKindCfIndex) opcode = IrCbLoad;
  }
  // The CF index register is bound as number 1 whatever the buffer; the buffer's own number still
  // reaches the load through word 10 below.
  const int32_t bufferReg = kind == kRegKindCfIndex ? 1 : bufferNumber;
  IRInst* load = NewStepInst(c, opcode, r, kRegKindTemp, kWriteAll);
  uint32_t addressSource = 2;
  // Mode 2 takes the address from a register, mode 1 from the loop index, and the rest use the
  // immediate index. An element without a token counts as immediate.
  const uint32_t mode = element.token ? (*element.token >> 23 & 3) : 0;
  if (mode == 2) {
    if (!element.address) FailTranslation(cfg);
    if (opcode == IrImmedConstLoad) {
      // This load form keeps its address in source 1, so addressSource moves with it and the fold
      // test below looks at the right operand.
      ReadRegister(load, 2, -1, kind, kIdentitySwizzle);
      addressSource = 1;
    } else {
      ReadRegister(load, 1, bufferReg, kind, kIdentitySwizzle);
      if (kind == kRegKindSmb) state.NoteRelativeArray(static_cast<uint32_t>(bufferNumber));
      if (kind == kRegKindCfIndex) {
        state.dynamicConstBuffers = true;
        cfg->flags[1] |= kCfgDynamicCb;  // second flag word, bit 0
      }
    }
    const uint32_t* address = element.address;
    int32_t number = ILRegisterNumber(address[0], c);
    uint32_t ilType = TypeOf(address[0]);
    const int32_t selector = ILSwizzleSelector(address, 0);
    if (selector < 0 || selector > 3) FailTranslation(cfg);
    OffsetIndexRegister(state, number, ilType, prologue, element.hasIndex ? element.index : 0,
                        Replicate(static_cast<uint32_t>(selector)));
    load->SetOperandNumKindRaw(addressSource, number, RegKindForILType(c, ilType));
    // Every position reads the address's x selector, with its negate and absolute value.
    uint8_t xOnly[4] = {0, 0, 0, 0};
    ApplyILSourceModifiers(cfg, xOnly, address, addressSource, load);
  } else if (mode == 1) {
    if (!loopIndex.present) FailTranslation(cfg);
    ReadRegister(load, 1, bufferReg, kind, kIdentitySwizzle);
    ReadRegister(load, 2, loopIndex.number, loopIndex.kind, 0);
    (void)loopStack;
  } else {
    ReadRegister(load, 1, bufferReg, kind, kIdentitySwizzle);
    const int32_t index = element.index;
    // Global arrays scale the index by four, so element 3 is read at offset 12. The multiply is
    // done unsigned because signed overflow would be undefined.
    const int32_t offset =
        bufferType == kIlTypeGlobal ? static_cast<int32_t>(static_cast<uint32_t>(index) * 4u) : index;
    SetSourceLiteralInt(load, cfg, 2, offset, offset, offset, offset);
  }
  load->OpWord(10) = static_cast<uint32_t>(bufferNumber);
  if (!c->chip->CanFoldIntoSource(load, static_cast<int32_t>(addressSource), 0, 0) ) {
    // When the chip cannot take the address in place, it is copied to a temporary ahead of the
    // load. Reading back x alone is enough, since every position of the address holds the same
    // value.
    const int32_t u = state.NewTemp();
    IRInst* copy = NewStepInst(c, IrMovFloat, u, kRegKindTemp, kWriteAll);
    copy->CopyOperand(1, *load, addressSource, c);
    prologue.PushBack(copy);
    ReadRegister(load, addressSource, u, kRegKindTemp, 0);
  }
  prologue.PushBack(load);
  return {r, 4};
}

}  // namespace orv::sc
