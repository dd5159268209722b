/*
 * Turns the modifier word that may follow an IL operand token into settings of an IR instruction.
 * The source functions compose swizzles and set the negate and absolute flags of one operand; the
 * destination function sets clamp, shift, rounding and flush, then builds the result's write mask.
 * Selectors read from a token pass through CheckedSelector, which fails the compile before a bad
 * one can index a table. No state is kept between calls.
 */
#include "sc/ilreader/il_modifier_transfer.h"

#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_operand.h"

namespace orv::sc {
namespace {

constexpr uint32_t kModifierFollows = 1u << 22;
constexpr uint32_t kSrcNegateAll = 0x8888;
constexpr uint32_t kSrcAbs = 1u << 20;
constexpr uint32_t kDstClamp = 1u << 8;

// IL selector -> IR swizzle byte (5 and 6 are the IR constants 0 and 1).
constexpr std::array<uint8_t, 6> kSelectorToIr = {0, 1, 2, 3, 5, 6};
// IL write mode -> IR write-mask byte.
constexpr std::array<uint8_t, 4> kWriteModeToIr = {1, 0, 2, 3};
// Shift scale 1-6: x2, x4, x8, d2, d4, d8.
constexpr std::array<int8_t, 7> kShiftExponent = {0, 1, 2, 3, -1, -2, -3};

[[noreturn]] void FailMalformed(CFG* cfg) {
  cfg->compiler->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition));
}

bool HasModifier(const uint32_t* token) { return token && (token[0] & kModifierFollows); }

// ILSwizzleSelector yields three raw bits, or the channel itself without a modifier word, so 6 and
// 7 can arrive here and would index past the six-entry table.
uint32_t CheckedSelector(CFG* cfg, const uint32_t* token, int channel) {
  const int32_t s = ILSwizzleSelector(token, channel);
  if (s < 0 || static_cast<uint32_t>(s) >= kSelectorToIr.size()) FailMalformed(cfg);
  return static_cast<uint32_t>(s);
}

}  // namespace

// Scale 5 gives -2, a division by 4. A scale of 7 or more gives 0 here, whereas
// ApplyILDestModifiers fails on it.
int32_t IlShiftExponent(uint32_t scale) { return scale < kShiftExponent.size() ? kShiftExponent[scale] : 0; }

void ApplyILSourceModifiers(CFG* cfg, uint8_t swizzle[4], const uint32_t* token, uint32_t index, IRInst* inst) {
  uint8_t map[4] = {0, 1, 2, 3};
  if (HasModifier(token)) {
    if ((token[1] & kSrcNegateAll) == kSrcNegateAll)
      inst->SetOperandNeg(index, inst->Opcode() == IrOp::IrPhi ? true : !inst->GetOperandNeg(index));
    if (token[1] & kSrcAbs) inst->SetOperandAbs(index, true);
  }
  // Selectors go through as IL values; the caller resolves 4 and 5.
  if (token)
    for (int c = 0; c < 4; ++c) map[c] = static_cast<uint8_t>(CheckedSelector(cfg, token, c));
  uint32_t word = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (swizzle[c] > 3) FailMalformed(cfg);
    // The caller picks among channels the token has already selected: token selectors y, x, w, z
    // make map {1, 0, 3, 2}, and a caller swizzle {0, 0, 2, 2} then gives the word 0x03030101.
    word |= static_cast<uint32_t>(map[swizzle[c]]) << (8 * c);
  }
  inst->SetOperandSwizzle(index, word);
  for (uint8_t c = 0; c < 4; ++c) swizzle[c] = c;
}

void ApplyILSwizzleToOperand(CFG* cfg, uint32_t* token, IRInst* inst, uint32_t index) {
  for (int c = 0; c < 4; ++c)
    inst->SetOperandSwizzleByte(index, static_cast<uint32_t>(c), kSelectorToIr[CheckedSelector(cfg, token, c)]);
  ILSourceResetSwizzle(token);
}

void ApplyILDestModifiers(CFG* cfg, const uint8_t callerMask[4], const uint32_t* token, IRInst* inst,
                          bool keepMasked) {
  uint8_t ilMask[4] = {0, 0, 0, 0};
  if (token) {
    if ((token[0] >> 23 & 3) == 1 && cfg->stage == 0) FailMalformed(cfg);
    if (HasModifier(token)) {
      const uint32_t m = token[1];
      if (m & kDstClamp) {
        Compiler* c = cfg->compiler;
        (void)RegKindForILType(c, token[0] >> 16 & 0x3F);  // an unmapped type fails here
        if (c->chip->QueryTrueA(c)) inst->clamp = 1;
      }
      const uint32_t shift = m >> 9 & 0xF, round = m >> 13 & 7, flush = m >> 16 & 7;
      if (shift >= kShiftExponent.size() || round > 4 || flush > 4) FailMalformed(cfg);
      // A zero scale leaves outputShift as it was, while the two modes below are written even when
      // zero.
      if (shift) inst->outputShift = kShiftExponent[shift];
      inst->roundMode = static_cast<uint8_t>(round);
      inst->flushMode = static_cast<uint8_t>(flush);
    } else {
      inst->roundMode = 0;
      inst->flushMode = 0;
    }
    for (int c = 0; c < 4; ++c) ilMask[c] = kWriteModeToIr[ILDstWriteMode(token, c) & 3];
  }
  uint32_t mask = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    uint8_t byte;
    // With IL bytes {0, 1, 2, 0} and caller bytes {0, 2, 0, 0}, keepMasked gives {0, 1, 0, 0};
    // without it the result is {0, 2, 2, 0}.
    if (keepMasked)
      byte = ilMask[c] == 1 ? 1 : callerMask[c];
    else
      byte = callerMask[c] ? callerMask[c] : ilMask[c];
    mask |= static_cast<uint32_t>(byte) << (8 * c);
  }
  inst->SetOperandSwizzle(0, mask);
}

uint32_t IlLiteralChannel(CFG* cfg, uint32_t selector, uint32_t channel, bool fromSource[4], uint8_t channelMap[4]) {
  if (channel > 3 || selector >= kSelectorToIr.size()) FailMalformed(cfg);
  if (selector >= 4) {
    // channelMap keeps its old entry here, so it has a meaning only where fromSource is true.
    fromSource[channel] = false;
    return selector == 5 ? 0x3F800000u : 0u;
  }
  fromSource[channel] = true;
  channelMap[channel] = kSelectorToIr[selector];
  return 0;
}

}  // namespace orv::sc
