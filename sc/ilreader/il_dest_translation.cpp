#include "sc/ilreader/il_dest_translation.h"

#include <array>
#include <bit>

#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_inst_building.h"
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

}  // namespace

void TranslateILDestination(IlBuildState& state, DList& epilogue, uint32_t opcodeToken, uint32_t* destination,
                            std::vector<LoopHeader*>& /*loopStack*/) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  const uint32_t token0 = destination[0];
  if (token0 & kHighNumber) FailTranslation(cfg);
  const uint32_t type = token0 >> 16 & 0x3F;
  const int32_t number = ILOperandRegisterNumber(token0, nullptr);
  const uint32_t relative = token0 >> 23 & 3;
  chip->CheckStageOpcode(static_cast<int32_t>(type), c);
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

  if (IRInst* last = static_cast<IRInst*>(epilogue.Last())) {
    // Only loop-relative outputs of the vertex side have a mode-1 form; their
    // indexed-output record is not built yet.
    if (relative == 1) FailTranslation(cfg);
    last->SetOperandNumKindRaw(0, number, RegKindForILType(c, type));
    uint32_t mask = 0;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (modes[ch] == 0 || (il == kIlOpSinCos && ch >= 2)) mask |= 1u << (8 * ch);
    last->ops[0].swizzle = mask;
    if (carriedClamp) {
      last->clamp = 1;
      destination[1] &= ~kDstClamp;
    }
    destination[1] = (destination[1] & ~0xFFu) | kAllWritten;
  }

  // Stage outputs.
  if (type == kIlTypeOutput || type == kIlTypePatchConst) {
    const int32_t stage = cfg->stage;
    if (stage == kStageGeometry || stage == kStageHull) FailTranslation(cfg);
    if ((stage == kStageVertex || stage == kStageDomain)) {
      if (relative == 2) FailTranslation(cfg);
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

  const uint32_t finalType = destination[0] >> 16 & 0x3F;
  if (finalType == kIlTypeArray || finalType == kIlTypePrivate || finalType == kIlTypeGlobal) FailTranslation(cfg);
}

}  // namespace orv::sc
