#include "sc/ilreader/il_dest_translation.h"

#include <array>
#include <bit>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_hull_domain.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_literal_patching.h"
#include "sc/ilreader/il_modifier_transfer.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_translate_steps.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kModifierFollows = 1u << 22;
constexpr uint32_t kHighNumber = 1u << 31;
constexpr uint32_t kDstClamp = 1u << 8;
constexpr uint32_t kShiftField = 0xFu << 9;
constexpr uint32_t kAllWritten = 0x55;  // write mode 1 in every channel
constexpr uint32_t kImmediateFollows = 1u << 26;
constexpr uint32_t kRegKindLoop = 44, kRegKindTri = 77;
constexpr uint32_t kCfgRelativeOutputs = 0x20;
constexpr uint32_t kRegKindTbi = 62, kRegKindOri = 76, kRegKindOli = 47;
constexpr uint32_t kRegKindPivo = 41, kRegKindMem = 49, kRegKindEp = 6;
// A ring export's output kind and number: its opcode words 4 and 5,
// counted from word 13 as an if condition's compare code is.
constexpr uint32_t kWordRingKind = 13 + 4, kWordRingNumber = 13 + 5;

constexpr uint32_t kIlTypeTemp = 4, kIlTypeOutput = 34, kIlTypeArray = 30, kIlTypePrivate = 37,
                   kIlTypeGlobal = 38, kIlTypePatchConst = 49;
constexpr int32_t kStageVertex = 0, kStageGeometry = 2, kStageHull = 4, kStageDomain = 5;
// Interpolation flag of the CFG's flag word: outputs go through a temporary.
constexpr uint32_t kCfgOutputsViaTemp = 0x100000;

constexpr std::array<float, 7> kShiftScale = {1.0f, 2.0f, 4.0f, 8.0f, 0.5f, 0.25f, 0.125f};

// Double results whose destination is still single precision.
constexpr std::array<uint32_t, 4> kDoubleToSingle = {IrFlt64To32, IrFREXPExp64, IrFlt64ToInt, IrFlt64ToUInt};

bool IsDoubleDestination(Compiler* c, uint32_t ir) {
  if (ir == 0) return false;
  const int32_t w4 = OpcodeCapWord4(c, ir);
  if (w4 != 10 && w4 != 11) return false;
  for (uint32_t op : kDoubleToSingle)
    if (op == ir) return false;
  return true;
}

void RewriteToTemp(uint32_t* token, int32_t t) {
  token[0] = (token[0] & ~(0xFFFFu | 0x3Fu << 16 | 1u << 27)) | kIlTypeTemp << 16;
  IlSetRegisterNumber(token, t);
}

struct Destination {
  IlBuildState& state;
  DList& epilogue;
  uint32_t* token;
  int32_t temp = 0;
  bool haveTemp = false;

  int32_t Temp() {
    if (!haveTemp) {
      temp = state.NewTemp();
      haveTemp = true;
      RewriteToTemp(token, temp);
    }
    return temp;
  }
  IRInst* Step(uint32_t opcode, uint32_t mask) {
    IRInst* inst = NewStepInst(state.cfg->compiler, opcode, Temp(), kRegKindTemp, mask);
    epilogue.PushBack(inst);
    return inst;
  }
};

// A vertex or domain output written through an address: the value goes to
// the output-index register (`ORI`) with the address as its index.
void EmitIndexedOutput(IlBuildState& state, DList& epilogue, uint32_t* destination, Destination& d,
                       const uint32_t modes[4]) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  IlOperandPart parts[2];
  DecodeILOperand(destination, parts);
  if (!parts[0].address) FailTranslation(cfg);
  const bool viaEpilogue = !epilogue.IsEmpty();
  cfg->flags[0] |= kCfgRelativeOutputs;
  state.relativeOutputsUsed = true;
  const uint32_t* address = parts[0].address;
  const int32_t a = state.NewTemp();
  const int32_t immediate = (destination[0] & kImmediateFollows) ? parts[0].index : 0;
  IRInst* index = NewStepInst(c, immediate != 0 ? IrAddInt : IrMovFloat, a, kRegKindTemp, kWriteAll);
  index->SetOperandNumKindRaw(1, ILRegisterNumber(address[0], c), RegKindForILToken(c, address, 2));
  uint8_t identity[4] = {0, 1, 2, 3};
  ApplyILSourceModifiers(cfg, identity, address, 1, index);
  if (immediate != 0) SetSourceLiteralInt(index, cfg, 2, immediate, immediate, immediate, immediate);
  epilogue.PushBack(index);

  // The value: the epilogue's temporary, or a long-lived one the main instruction writes.
  uint32_t mask = 0;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (modes[ch] == 0) mask |= 1u << (8 * ch);
  int32_t value = d.temp;
  if (!viaEpilogue) {
    value = state.NewLongLivedTemp();
    RewriteToTemp(destination, value);
  }
  destination[0] &= ~(3u << 23 | 1u << 26);
  IRInst* out = NewStepInst(c, IrMovFloat, 0, kRegKindOri, mask);
  ReadRegister(out, 1, value, kRegKindTemp, kIdentitySwizzle);
  const CompileRequest* request = c->request;
  const bool oneRecord = request && request->vertexSide == request->pixelSide;
  if (oneRecord || (cfg->flags[0] & (0x100000u | 0x200000u | 0x20000u))) {
    const int32_t n = ++state.vertexIndexCounter;
    IRInst* projection = NewStepInst(c, IrProjection, n, kRegKindTbi, kWriteAll);
    ReadRegister(projection, 1, a, kRegKindTemp, Replicate(0));
    projection->OpWord(9) |= 0x0101;  // both projection flag bytes
    epilogue.PushBack(projection);
    out->AppendSourceReg(VregFindOrCreate(c, kRegKindTbi, n, 0), c);
  } else {
    out->AppendSourceKeepResult(VregFindOrCreate(c, kRegKindTemp, a, 0), c);
    out->SetOperandSwizzle(static_cast<uint32_t>(out->sourceCount), Replicate(0));
  }
  epilogue.PushBack(out);
}

// Operand 2 of `inst` reads the address register of a relative destination,
// offset by the destination's index; a selector past w is malformed IL.
void ReadRelativeAddress(IlBuildState& state, DList& epilogue, const IlOperandPart& part, IRInst* inst) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  if (!part.address) FailTranslation(cfg);
  const uint32_t* address = part.address;
  int32_t addressNumber = ILRegisterNumber(address[0], c);
  uint32_t addressType = address[0] >> 16 & 0x3F;
  const int32_t selector = ILSwizzleSelector(address, 0);
  if (selector < 0 || selector > 3) FailTranslation(cfg);
  OffsetIndexRegister(state, addressNumber, addressType, epilogue, part.hasIndex ? part.index : 0,
                      Replicate(static_cast<uint32_t>(selector)));
  inst->SetOperandNumKindRaw(2, addressNumber, RegKindForILType(c, addressType));
  uint8_t xOnly[4] = {0, 0, 0, 0};
  ApplyILSourceModifiers(cfg, xOnly, address, 2, inst);
}

// The address goes through a temporary when the chip cannot read operand 2
// where it stands.
void CopyAddressUnlessFoldable(IlBuildState& state, DList& epilogue, IRInst* inst) {
  Compiler* c = state.cfg->compiler;
  if (c->chip->CanFoldIntoSource(inst, 2, 0, 0)) return;
  const int32_t u = state.NewTemp();
  IRInst* copy = NewStepInst(c, IrMovFloat, u, kRegKindTemp, kWriteAll);
  copy->CopyOperand(1, *inst, 2, c);
  epilogue.PushBack(copy);
  ReadRegister(inst, 2, u, kRegKindTemp, 0);
}

// A geometry output: the value goes to a new temporary that a ring export
// reads, with the output's kind and number in its per-opcode words; a
// relative output takes its address as the export's second source.
void EmitGeometryOutput(IlBuildState& state, DList& epilogue, uint32_t* destination, int32_t number,
                        const uint32_t modes[4]) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  IlOperandPart parts[2];
  DecodeILOperand(destination, parts);
  const uint32_t relative = destination[0] >> 23 & 3;
  if (relative == 1) FailTranslation(cfg);  // outputs have no loop-relative form here
  // The modifiers' last step, before the address steps join the list.
  auto* valueStep = static_cast<IRInst*>(epilogue.Last());
  uint32_t mask = 0;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (modes[ch] == 0) mask |= 1u << (8 * ch);
  const int32_t t = state.NewTemp();
  IRInst* out = NewStepInst(c, IrExportRing, 0, kRegKindMem, mask);
  ReadRegister(out, 1, t, kRegKindTemp, kIdentitySwizzle);
  out->OpWord(kWordRingKind) = kRegKindPivo;
  out->OpWord(kWordRingNumber) = static_cast<uint32_t>(number);
  if (relative == 2) {
    ReadRelativeAddress(state, epilogue, parts[0], out);
    CopyAddressUnlessFoldable(state, epilogue, out);
  } else if (cfg->regTable) {
    // The position output exports without component info.
    uint32_t kind = kRegKindPivo;
    int32_t mapped = number;
    cfg->regTable->MapPositionKind(&kind, &mapped);
    if (kind == kRegKindEp)
      for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo(out, ch, 0, 0);
  }
  // The ring itself is the export's trailing operand, as on every ring
  // export; the address, when there is one, is the source before it.
  const uint32_t ringOperand = relative == 2 ? 3 : 2;
  ReadRegister(out, ringOperand, 0, kRegKindMem, Replicate(0));
  out->sourceCount = static_cast<int32_t>(ringOperand);
  // The modifiers' value, when there is one, is the one the ring takes.
  if (valueStep) {
    valueStep->SetOperandNumKindRaw(0, t, kRegKindTemp);
    valueStep->ops[0].swizzle = kWriteAll;
  } else {
    RewriteToTemp(destination, t);
    destination[0] &= ~(3u << 23 | 1u << 26);
  }
  epilogue.PushBack(out);
}

// A store of `value` to element (relative mode and index of `destination`)
// of the array or memory `type` (`x`, `p` or `g`) numbered `number`.
void EmitMemoryStore(IlBuildState& state, DList& epilogue, const uint32_t* destination, uint32_t type,
                     int32_t number, uint32_t mask, int32_t value, std::vector<LoopHeader*>& loopStack) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  IlOperandPart parts[2];
  DecodeILOperand(destination, parts);
  const uint32_t kind = RegKindForILType(c, type);
  IRInst* store = NewStepInst(c, IrScratchStore, number, kind, mask);
  ReadRegister(store, 1, value, kRegKindTemp, kIdentitySwizzle);
  const uint32_t relative = destination[0] >> 23 & 3;
  if (relative == 2) {
    ReadRelativeAddress(state, epilogue, parts[0], store);
    ReadRegister(store, 3, number, kind, kIdentitySwizzle);
    if (type == kIlTypeArray) state.NoteRelativeArray(static_cast<uint32_t>(number));
  } else if (relative == 1) {
    // Loop-relative stores need the chip to allow them and a loop to index by.
    if (!(c->chip->flagWord & kChipFlagScratchAlt) || loopStack.empty()) FailTranslation(cfg);
    LoopHeader* loop = loopStack.back();
    loop->usesLoopIndex = 1;
    state.indexedTempArrays = true;  // not in the graph's flags: bit 6 is its use-list bit
    const int32_t n = ++state.arrayIndexCounter;
    state.indexBases.push_back({kRegKindTri, n, parts[0].index});
    IRInst* index = NewStepInst(c, IrLoopIndex, n, kRegKindTri, kWriteAll);
    ReadRegister(index, 1, 0, kRegKindLoop, kIdentitySwizzle);
    AppendInst(state, index, loop);
    ReadRegister(store, 2, n, kRegKindTri, kIdentitySwizzle);
  } else {
    const int32_t element = (destination[0] & kImmediateFollows) ? parts[0].index : 0;
    const int32_t offset =
        type == kIlTypeGlobal ? static_cast<int32_t>(static_cast<uint32_t>(element) * 4u) : element;
    SetSourceLiteralInt(store, cfg, 2, offset, offset, offset, offset);
  }
  if (type == kIlTypePrivate || type == kIlTypeGlobal) {
    store->flags[0] |= kInstTracked;
    cfg->TrackInstruction(store);
  }
  CopyAddressUnlessFoldable(state, epilogue, store);
  epilogue.PushBack(store);
}

}  // namespace

void TranslateILDestination(IlBuildState& state, DList& epilogue, uint32_t opcodeToken, uint32_t* destination,
                            std::vector<LoopHeader*>& loopStack) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  const uint32_t token0 = destination[0];
  if (token0 & kHighNumber) FailTranslation(cfg);
  const uint32_t type = token0 >> 16 & 0x3F;
  const int32_t number = ILOperandRegisterNumber(token0, nullptr);
  const uint32_t relative = token0 >> 23 & 3;
  chip->CheckStageOpcode(static_cast<int32_t>(type), c);
  // A loop-indexed register counts from the register number or, with an
  // immediate, from the immediate word wherever the modifier puts it.
  int32_t loopBase = number;
  if (relative == 1) {
    IlOperandPart parts[2];
    DecodeILOperand(destination, parts);
    loopBase = parts[0].index;
  }
  const uint32_t il = opcodeToken & 0xFFFF;
  if (il >= kIlOpcodeRowCount) FailTranslation(cfg);
  const uint32_t ir = IlModelRow(*chip, il).irOpcode;
  const bool isDouble = IsDoubleDestination(c, ir);

  Destination d{state, epilogue, destination};
  const bool hasModifier = (token0 & kModifierFollows) != 0;
  uint32_t modes[4];
  for (int ch = 0; ch < 4; ++ch) modes[ch] = ILDstWriteMode(destination, ch);
  bool carriedClamp = false;

  if (hasModifier) {
    uint32_t& m = destination[1];
    const uint32_t shift = m >> 9 & 0xF;
    if (shift >= kShiftScale.size()) FailTranslation(cfg);
    if (shift != 0 && !(ir != 0 && chip->CanApplyOutputShift(IlShiftExponent(shift), ir, c))) {
      const int32_t t = d.Temp();
      IRInst* mul = d.Step(isDouble ? IrMulFlt64 : IrMulFloat, kWriteAll);
      ReadRegister(mul, 1, t, kRegKindTemp, kIdentitySwizzle);
      if (isDouble) {
        const uint32_t high = DoubleShiftFactor(shift);
        SetSourceLiteralBits(mul, cfg, 2, 0, high, 0, high);
      } else {
        const float s = kShiftScale[shift];
        SetSourceLiteralFloat(mul, cfg, 2, s, s, s, s);
      }
      m &= ~kShiftField;
    }
    uint32_t zeros = 0, ones = 0;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (modes[ch] == 2) zeros |= 1u << ch;
      if (modes[ch] == 3) ones |= 1u << ch;
    }
    for (auto [bits, value] : {std::pair{zeros, 0.0f}, std::pair{ones, 1.0f}}) {
      if (!bits) continue;
      IRInst* mov = d.Step(IrMovFloat, MaskOfChannels(bits));
      SetSourceLiteralFloat(mov, cfg, 1, value, value, value, value);
    }
    if (zeros | ones) {
      IRInst* copy = d.Step(IrMovFloat, kWriteAll);
      ReadRegister(copy, 1, d.temp, kRegKindTemp, kIdentitySwizzle);
    }
    if (m & kDstClamp) {
      if (ir != 0 && chip->CanApplyClamp(ir, 0)) {
        carriedClamp = true;
      } else {
        const int32_t t = d.Temp();
        IRInst* sat = d.Step(IrMovFloat, kWriteAll);
        ReadRegister(sat, 1, t, kRegKindTemp, kIdentitySwizzle);
        sat->clamp = 1;
        m &= ~kDstClamp;
      }
    }
  }

  const bool memory = type == kIlTypeArray || type == kIlTypePrivate || type == kIlTypeGlobal;
  // A loop-relative register written directly would lose its index: the
  // value goes through a copy that the loop-indexed register takes.
  if (relative == 1 && !memory && epilogue.IsEmpty()) {
    IRInst* copy = d.Step(IrMovFloat, kWriteAll);
    ReadRegister(copy, 1, d.temp, kRegKindTemp, kIdentitySwizzle);
  }
  const bool relativeVertexOutput =
      type == kIlTypeOutput && relative == 2 && (cfg->stage == kStageVertex || cfg->stage == kStageDomain);
  if (IRInst* last = static_cast<IRInst*>(epilogue.Last())) {
    if (memory || relativeVertexOutput) {
      // The store or the indexed output below takes the epilogue's value.
      last->SetOperandNumKindRaw(0, d.temp, kRegKindTemp);
      last->ops[0].swizzle = kWriteAll;
    } else {
      if (relative == 1) {
        // A new loop-indexed output register.
        const int32_t n = ++state.outputIndexCounter;
        state.indexBases.push_back({kRegKindOli, n, loopBase});
        state.loopIndexedOutputKind = RegKindForILType(c, type);
        last->SetOperandNumKindRaw(0, n, kRegKindOli);
        destination[0] &= ~(3u << 23 | kImmediateFollows);
      } else {
        last->SetOperandNumKindRaw(0, number, RegKindForILType(c, type));
      }
      uint32_t mask = 0;
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (modes[ch] == 0 || (il == kIlOpSinCos && ch >= 2)) mask |= 1u << (8 * ch);
      last->ops[0].swizzle = mask;
    }
    if (carriedClamp) {
      last->clamp = 1;
      destination[1] &= ~kDstClamp;
    }
    destination[1] = (destination[1] & ~0xFFu) | kAllWritten;
  }

  // Stage outputs.
  if (type == kIlTypeOutput || type == kIlTypePatchConst) {
    const int32_t stage = cfg->stage;
    if (stage == kStageHull) {
      // The modifiers' last step, before the stores join the list, writes the value.
      auto* valueStep = static_cast<IRInst*>(epilogue.Last());
      const int32_t v = EmitHullOutput(state, epilogue, destination, type, number, modes);
      if (valueStep) {
        valueStep->SetOperandNumKindRaw(0, v, kRegKindTemp);
        valueStep->ops[0].swizzle = kWriteAll;
      } else {
        RewriteToTemp(destination, v);
        destination[0] &= ~(3u << 23 | 1u << 26);
      }
    }
    if (stage == kStageGeometry) EmitGeometryOutput(state, epilogue, destination, number, modes);
    if ((stage == kStageVertex || stage == kStageDomain)) {
      if (relative == 2 && type != kIlTypeOutput) FailTranslation(cfg);
      if (relativeVertexOutput) EmitIndexedOutput(state, epilogue, destination, d, modes);
      if (cfg->flags[0] & kCfgOutputsViaTemp) {
        const int32_t t2 = state.NewLongLivedTemp();
        uint32_t mask = 0;
        for (uint32_t ch = 0; ch < 4; ++ch)
          if (modes[ch] == 0) mask |= 1u << (8 * ch);
        IRInst* out = NewStepInst(c, IrMovFloat, number, RegKindForILType(c, type), mask);
        ReadRegister(out, 1, t2, kRegKindTemp, kIdentitySwizzle);
        // The epilogue's value, when there is one, is the one the output takes.
        if (IRInst* last = static_cast<IRInst*>(epilogue.Last())) {
          last->SetOperandNumKindRaw(0, t2, kRegKindTemp);
          last->ops[0].swizzle = kWriteAll;
        } else {
          RewriteToTemp(destination, t2);
          destination[0] &= ~(3u << 23 | 1u << 26);
        }
        epilogue.PushBack(out);
      }
    }
  }

  if (memory) {
    uint32_t mask = 0;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (modes[ch] == 0) mask |= 1u << (8 * ch);
    // The value: the epilogue's temporary, or a new one the main instruction writes.
    const bool viaEpilogue = !epilogue.IsEmpty();
    const int32_t value = viaEpilogue ? d.temp : state.NewTemp();
    EmitMemoryStore(state, epilogue, destination, type, number, mask, value, loopStack);
    if (!viaEpilogue) {
      RewriteToTemp(destination, value);
      destination[0] &= ~(3u << 23 | 1u << 26);
    }
  }
}

}  // namespace orv::sc
