/*
 * Folds an instruction whose sources are constants and drives the rounds of simplification around
 * that. FoldConstants computes each channel into a KnownValue and the view's record, in the form
 * the opcode's capability row selects. FoldStep then tries to turn the instruction into a move of
 * those constants, splitting a channel off where the options allow it. If that does not finish the
 * instruction, SimplifyRound hands the same KnownValue to the opcode's Simplify and then to the
 * rule list, and SimplifyRounds repeats while a round asks for more. Steps that change the
 * instruction re-evaluate the record before later steps read it.
 */
#include "sc/opt/vnfold/fold_step.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/vnfold/rewrite_primitives.h"

namespace orv::sc {

namespace {

constexpr uint32_t kOneF = 0x3f800000u;
constexpr uint32_t kSign = 0x80000000u;

float F(uint32_t u) { return std::bit_cast<float>(u); }
uint32_t U(float f) { return std::bit_cast<uint32_t>(f); }
bool IsNaN(uint32_t u) { return (u & 0x7f800000u) == 0x7f800000u && (u & 0x7fffffu) != 0; }

bool Written(const IRInst* inst, uint32_t c) { return inst->GetWriteMaskByte(c) == kMaskWrite; }

bool RewriteModeOn(const Compiler* compiler) {
  return compiler->IsOption(Option::SplitIntoScalar) || compiler->IsOption(Option::PresplitChannels);
}

// Bit 0 of a channel's flags means unknown. This also holds when nothing is written, so callers
// test WritesAnything too.
bool AllWrittenKnown(const IRInst* inst, const KnownValue& kv) {
  for (uint32_t c = 0; c < 4; ++c)
    if (Written(inst, c) && (kv.flags[c] & 1)) return false;
  return true;
}

bool WritesAnything(const IRInst* inst) { return inst->GetWriteMask() != kWriteNone; }

// Records the folding of one channel in the known value and the record.
struct ChannelSink {
  FoldView& view;
  const IRInst* inst;
  KnownValue* kv;
  bool* clampChanged;

  // The shift comes before the clamp. With shift 1 and clamp on, a raw 0.75 becomes 1.5 and then
  // 1.0, and `clampChanged` records that the clamp mattered. A change in an unwritten channel does
  // not count, as nobody sees it.
  void Known(uint32_t c, uint32_t raw, bool shiftAndClamp) {
    uint32_t v = raw;
    if (shiftAndClamp) {
      const uint32_t shifted = ApplyOutputShift(inst, raw);
      v = ApplyResultClamp(inst, shifted);
      if (v != shifted && Written(inst, c)) *clampChanged = true;
    }
    kv->values[c] = v;
    kv->flags[c] = static_cast<uint8_t>(kv->flags[c] & ~1u);
    view.SetFoldedConstant(c, true, v);
  }
  void Unknown(uint32_t c) {
    kv->values[c] = kUnknownValue;
    kv->flags[c] = static_cast<uint8_t>(kv->flags[c] | 1u);
  }
};

// A source's four positions as a known value (unknown positions read 0).
KnownValue SourceKnownValue(FoldView& view, uint32_t i, uint32_t sources) {
  KnownValue k{};
  for (uint32_t p = 0; p < 4; ++p) {
    uint32_t v = 0;
    if (i <= sources && view.SourceConstant(i, p, &v)) {
      k.values[p] = v;
    } else {
      k.values[p] = 0;
      k.flags[p] = 1;
    }
  }
  return k;
}

void FoldLit(FoldView& view, const IRInst* inst, ChannelSink& sink) {
  // One source: x, y, w from its channels; three sources: their channel x.
  const IROperand* second = inst->sourceCount >= 3 ? inst->GetOperand(2) : nullptr;
  // A third source slot alone is not enough: source 2 must really name an instruction or register
  // for the three-source form.
  const bool three = second && (second->source || second->reg);
  auto read = [&](uint32_t which, uint32_t* v) {
    static constexpr uint32_t kOneSourcePosition[3] = {0, 1, 3};
    return three ? view.SourceConstant(which + 1, 0, v) : view.SourceConstant(1, kOneSourcePosition[which], v);
  };
  uint32_t x = kUnknownValue, y = kUnknownValue, w = kUnknownValue;
  const bool xk = read(0, &x), yk = read(1, &y), wk = read(2, &w);
  for (uint32_t c = 0; c < 4; ++c) {
    if (!Written(inst, c)) continue;
    // Of the two opcodes sent here only IrLit folds; written channels of IrDst end up unknown.
    if (inst->Opcode() == IrOp::IrLit && LitChannelFoldable(c, xk, yk, wk))
      sink.Known(c, FoldLitChannel(c, x, y, w), false);
    else
      sink.Unknown(c);
  }
}

void FoldReduction(FoldView& view, const IRInst* inst, ChannelSink& sink) {
  const auto n = static_cast<uint32_t>(std::max(inst->NumSources(), 0));
  const KnownValue a = SourceKnownValue(view, 1, n), b = SourceKnownValue(view, 2, n), d = SourceKnownValue(view, 3, n);
  uint32_t out = 0;
  // FoldDot gets the unknown flags along with the values and decides itself whether the result is
  // determined. That result goes to all four channels.
  const bool ok = inst->info->FoldDot(&out, a, b, d, 0);
  for (uint32_t c = 0; c < 4; ++c) {
    if (ok) sink.Known(c, out, true);
    else sink.Unknown(c);
  }
}

void Fold64Bit(FoldView& view, const IRInst* inst, bool pairWord, ChannelSink& sink) {
  const auto n = static_cast<uint32_t>(std::clamp(inst->NumSources(), 0, 3));
  std::array<Fold64Slot, 4> slots{};
  bool ready = true;
  for (uint32_t i = 1; i <= n; ++i) {
    for (uint32_t p = 0; p < 4; ++p) {
      uint32_t v = 0;
      const bool known = view.SourceConstant(i, p, &v);
      // Sources are 64-bit pairs in positions 0 and 1, so an unknown there stops the fold;
      // positions 2 and 3 may stay unknown.
      if (p < 2 && !known) ready = false;
      std::memcpy(slots[i].bytes + 4 * p, &v, sizeof v);
    }
  }
  // Everything is marked unknown first, so an early return or a failed channel needs no further
  // cleanup.
  for (uint32_t c = 0; c < 4; ++c) sink.Unknown(c);
  if (!ready) return;
  Compiler* compiler = view.GetCompiler();
  for (uint32_t c = 0; c < 4; ++c) {
    if (!Written(inst, c)) continue;
    uint64_t out = 0;
    if (!inst->info->Fold64(&out, slots.data(), compiler, c)) continue;
    const auto low = static_cast<uint32_t>(out), high = static_cast<uint32_t>(out >> 32);
    // The pair's second channel is done with the first either way.
    if (pairWord) {
      // For a result of 0x3ff0000000000000 at c = 0, channel 0 gets 0 and channel 1 gets
      // 0x3ff00000. Without `pairWord`, channel 0 gets the high word and channel 1 stays unknown.
      sink.Known(c, low, false);
      if (c + 1 < 4) sink.Known(c + 1, high, false);
    } else {
      sink.Known(c, high, false);
    }
    // Together with the loop's own step this moves on by two, past the second half of the pair.
    ++c;
  }
}

void FoldPerChannel(FoldView& view, const IRInst* inst, ChannelSink& sink) {
  const auto n = static_cast<uint32_t>(std::clamp(inst->NumSources(), 0, 3));
  Compiler* compiler = view.GetCompiler();
  for (uint32_t c = 0; c < 4; ++c) {
    if (!Written(inst, c)) continue;
    uint32_t s[4] = {};
    bool all = true;
    // Slot 0 of `s` stays unused, as sources count from 1. The loop stops at the first unknown
    // source and the channel is then left unknown.
    for (uint32_t i = 1; i <= n && all; ++i) all = view.SourceConstant(i, c, &s[i]);
    uint32_t out = 0;
    if (all && inst->info->FoldComponent(&out, s, compiler)) sink.Known(c, out, true);
    else sink.Unknown(c);
  }
}

void FoldScalarOperands(FoldView& view, const IRInst* inst, ChannelSink& sink) {
  // Scalar opcodes read source 1 at w, source 2 at x, source 3 at y.
  static constexpr uint32_t kPosition[4] = {0, 3, 0, 1};
  const auto n = static_cast<uint32_t>(std::clamp(inst->NumSources(), 0, 3));
  uint32_t s[4] = {};
  bool all = true;
  for (uint32_t i = 1; i <= n && all; ++i) all = view.SourceConstant(i, kPosition[i], &s[i]);
  uint32_t out = 0;
  const bool ok = all && inst->info->FoldComponent(&out, s, view.GetCompiler());
  for (uint32_t c = 0; c < 4; ++c) {
    if (ok) sink.Known(c, out, true);
    else sink.Unknown(c);
  }
}

// A move of `found` (a register the chip holds the values in) read through
// the swizzle; the values already include shift and clamp.
IRInst* MoveOfHeldValues(IRInst* inst, const KnownValue& kv, bool negated, Compiler* compiler) {
  if (!compiler->chip || !compiler->cfg) return nullptr;
  uint32_t values[4] = {};
  uint32_t swizzle = kSwizzleNone;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!Written(inst, c)) continue;
    // For the negated search the sign is flipped here and flipped back by the move: a wanted -2.0
    // (0xc0000000) is looked up as 2.0 (0x40000000).
    values[c] = negated ? kv.values[c] ^ kSign : kv.values[c];
    swizzle = WithChannelByte(swizzle, c, c);
  }
  IRInst* found = compiler->chip->FindReplicatedSource(compiler->cfg, values, swizzle);
  if (!found) return nullptr;
  return ReplaceByMoveOf(inst, found, swizzle, negated, compiler);
}

// A move of the constant from where it sits; null when it sits nowhere.
IRInst* MoveOfPlace(IRInst* inst, const ConstantPlace& place, uint32_t v, Compiler* compiler) {
  if (place.holder && !place.literal) return ReplaceByConstantMove(inst, place.holder, place.channel, false, compiler);
  if (!place.literal) return nullptr;
  const uint32_t values[4] = {v, v, v, v};
  return ReplaceByLiteral(inst, values, compiler);
}

}  // namespace

// ---- Constant helpers

uint32_t ApplyAbsModifier(const IRInst* inst, uint32_t i, uint32_t bits) {
  // Works on the sign bit alone, so NaN payloads and zeros keep their other bits. A phi's bits
  // pass through unchanged.
  if (inst->Opcode() == IrOp::IrPhi || !inst->GetOperandAbs(i)) return bits;
  return bits & ~kSign;
}

uint32_t ApplyNegModifier(const IRInst* inst, uint32_t i, uint32_t bits) {
  if (inst->Opcode() == IrOp::IrPhi || !inst->GetOperandNeg(i)) return bits;
  return bits ^ kSign;
}

// Exponents outside -3 to 3 give a factor of 1, that is, no shift.
float OutputShiftFactor(int32_t k) { return (k >= -3 && k <= 3) ? std::ldexp(1.0f, k) : 1.0f; }

uint32_t ApplyOutputShift(const IRInst* inst, uint32_t bits) {
  if (inst->outputShift == 0) return bits;
  return U(F(bits) * OutputShiftFactor(inst->outputShift));
}

uint32_t ApplyResultClamp(const IRInst* inst, uint32_t bits) {
  // NaN is returned before the comparisons. -0.0 passes unchanged as well, since it is not less
  // than 0.
  if (!inst->clamp || IsNaN(bits)) return bits;
  const float f = F(bits);
  if (f > 1.0f) return kOneF;
  if (f < 0.0f) return 0;
  return bits;
}

// Compares exact bits against 0.125 up to 8.0: 0x40800000 (4.0) gives 2, while -4.0 and 3.0 fail.
// On failure `*exponent` is not touched.
bool PowerOfTwoExponentExact(uint32_t bits, int32_t* exponent) {
  for (int32_t k = -3; k <= 3; ++k) {
    if (bits == U(std::ldexp(1.0f, k))) {
      *exponent = k;
      return true;
    }
  }
  return false;
}

// Answers 0 both for 1.0 and for a value that is no such power; IsShiftableFloat tells the two
// apart.
int32_t PowerOfTwoExponent(uint32_t bits) {
  int32_t k = 0;
  return PowerOfTwoExponentExact(bits, &k) ? k : 0;
}

bool IsShiftableFloat(uint32_t bits) {
  int32_t k = 0;
  return PowerOfTwoExponentExact(bits, &k);
}

// Channels x and w are the constant 1.0 and fold with no source known. This is why FoldConstants
// exempts lit from its early exit.
bool LitChannelFoldable(uint32_t c, bool xKnown, bool yKnown, bool wKnown) {
  switch (c) {
    case 0:
    case 3: return true;
    case 1: return xKnown;
    case 2: return xKnown && yKnown && wKnown;
    default: return false;
  }
}

uint32_t FoldLitChannel(uint32_t c, uint32_t x, uint32_t y, uint32_t w) {
  if (c == 0 || c == 3) return kOneF;
  const float fx = F(x), fy = F(y);
  if (c == 1) return fx > 0.0f ? x : 0;
  if (c != 2) return kUnknownValue;
  // Written as a negated test so that a NaN in x or y also gives 0. It keeps log2 below to
  // positive input.
  if (!(fx > 0.0f && fy > 0.0f)) return 0;
  float fw = F(w);
  // As a float this literal rounds to 128.0, so the two tests limit w to [-128, 128].
  if (fw < -127.99999988079071f) fw = -128.0f;
  if (fw > 127.99999988079071f) fw = 128.0f;
  // The power y^w: for y = 0.5 and w = 2, log2 gives -1, the product is -2 and the result is 0.25.
  return U(std::exp2(std::log2(fy) * fw));
}

// ---- Folding

const OpcodeCapRow* FoldView::CapRow(uint32_t op) { return OpcodeCapRowOf(GetCompiler(), op); }

bool FoldView::AnySourceConstant(uint32_t i) {
  uint32_t bits = 0;
  for (uint32_t p = 0; p < 4; ++p)
    if (SourceConstant(i, p, &bits)) return true;
  return false;
}

void FoldView::SplitChannel(uint32_t c) {
  SplitChannelOff(Instruction(), c, GetCompiler());
  Reevaluate();
}

// Note the sense of the answer: true means some written channel is still unknown or nothing is
// written, false that every written channel folded. IrExportRing also answers false with nothing
// known, so FoldStep turns it away beforehand.
bool FoldConstants(FoldView& view, KnownValue* kv, bool* clampChanged) {
  IRInst* inst = view.Instruction();
  *clampChanged = false;
  for (uint32_t c = 0; c < 4; ++c) {
    kv->values[c] = kUnknownValue;
    kv->flags[c] = 1;
  }
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrExportRing) return false;
  ChannelSink sink{view, inst, kv, clampChanged};
  // The opcode's capability row, looked up once.
  const OpcodeCapRow* row = view.CapRow(op);
  const uint32_t caps = row ? row->words[0] : 0;
  const int32_t word4 = row ? static_cast<int32_t>(row->words[4]) : 0;
  const bool lit = op == IrOp::IrDst || op == IrOp::IrLit;
  const bool reduction = (caps & (1u << 7)) && (caps & (1u << 8));
  // Lit and reductions are exempt, as they can fold without a known source 1 or judge the unknowns
  // themselves.
  if (!lit && !reduction && inst->NumSources() >= 1) {
    // Every other form needs source 1 known (per channel, at w, or in its
    // first two words): with none of its positions known, nothing folds.
    if (!view.AnySourceConstant(1)) return true;
  }
  if (lit) {
    FoldLit(view, inst, sink);
  } else if (reduction) {
    FoldReduction(view, inst, sink);
  } else if (!(caps & (1u << 2)) || word4 == 11) {
    if (word4 == 10 || word4 == 11) Fold64Bit(view, inst, word4 == 10 || view.FoldWritesWordPair(), sink);
    else FoldPerChannel(view, inst, sink);
  } else {
    FoldScalarOperands(view, inst, sink);
  }
  return !WritesAnything(inst) || !AllWrittenKnown(inst, *kv);
}

IRInst* MaterializeConstants(FoldView& view, const KnownValue& kv) {
  IRInst* inst = view.Instruction();
  Compiler* compiler = view.GetCompiler();
  // A register that already holds the values can serve differing channels. The search below needs
  // one value for all written channels.
  if (IRInst* moved = MoveOfHeldValues(inst, kv, false, compiler)) return moved;
  if (IRInst* moved = MoveOfHeldValues(inst, kv, true, compiler)) return moved;
  bool any = false;
  uint32_t v = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!Written(inst, c)) continue;
    // Values are compared as bits, so 0.0 in one channel and -0.0 in another count as different.
    if (any && kv.values[c] != v) return nullptr;
    v = kv.values[c];
    any = true;
  }
  if (!any) return nullptr;
  const ConstantPlace place = view.PlaceOf(v);
  IRInst* moved = nullptr;
  // A derived constant is read from its base through modifiers: a base of 1.0 with negate and
  // shift 1 yields -2.0. The base itself must have a place, or nothing is done.
  if (place.derived) {
    const ConstantPlace base = view.PlaceOf(place.base);
    moved = MoveOfPlace(inst, base, place.base, compiler);
    if (!moved) return nullptr;
    moved->SetOperandNeg(1, place.negated);
    moved->outputShift = place.shifted ? place.shift : 0;
  } else {
    moved = MoveOfPlace(inst, place, v, compiler);
    if (!moved) return nullptr;
    // The folded value already includes the output shift; leaving it on the move would apply it
    // twice.
    moved->outputShift = 0;
  }
  // The folded value already went through the clamp.
  moved->clamp = 0;
  return moved;
}

bool FoldStep(FoldView& view, KnownValue* kv) {
  IRInst* inst = view.Instruction();
  Compiler* compiler = view.GetCompiler();
  if (inst->Opcode() == IrOp::IrExportRing) return false;
  bool clampChanged = false;
  const bool allKnown = !FoldConstants(view, kv, &clampChanged);
  // Every written channel came out the same with and without the clamp, so it can go even if no
  // move is built below.
  if (allKnown && inst->clamp && !clampChanged) {
    inst->clamp = 0;
    view.Reevaluate();
  }
  // A move gains nothing from becoming a move again, so it stops here, after the clamp had its
  // chance to go.
  if (inst->info->Has(OpProp::IsMove)) return false;
  if (allKnown && WritesAnything(inst)) {
    const auto* next = static_cast<const IRInst*>(inst->next);
    // An instruction followed by a projection is not replaced. Its folded channels stay in `kv`
    // for the caller to pass on.
    if (next && next->info && (next->info->Has(OpProp::IsProjection))) return false;
    if (MaterializeConstants(view, *kv)) {
      view.Reevaluate();
      return true;
    }
    // With neither split option on, a failed whole fold ends here and is counted; otherwise
    // folding one channel by itself is tried next.
    if (!RewriteModeOn(compiler)) {
      view.CountFoldFailure();
      return false;
    }
  }
  if (compiler->cfg && compiler->cfg->LinkedMode()) return false;
  // A written channel folded is asked first: without one (nothing known,
  // the common case) the options need not be.
  int32_t first = -1;
  for (uint32_t c = 0; c < 4 && first < 0; ++c)
    if (Written(inst, c) && !(kv->flags[c] & 1)) first = static_cast<int32_t>(c);
  if (first < 0) return false;
  if (!RewriteModeOn(compiler) || !view.RewriteBudgetLeft()) return false;
  view.SplitChannel(static_cast<uint32_t>(first));
  // Fetched again after the split, and its write mask checked anew: the move is built only if each
  // channel still written is known.
  inst = view.Instruction();
  for (uint32_t c = 0; c < 4; ++c)
    if (Written(inst, c) && (kv->flags[c] & 1)) return false;
  if (!MaterializeConstants(view, *kv)) {
    view.CountFoldFailure();
    return false;
  }
  view.CountRewrite();
  view.Reevaluate();
  return true;
}

bool SimplifyRound(FoldView& view) {
  IRInst* inst = view.Instruction();
  // An instruction that has results but writes no channel has nothing to fold or simplify.
  if (inst->resultCount > 0 && inst->GetWriteMask() == kWriteNone) return false;
  KnownValue kv{};
  for (uint32_t c = 0; c < 4; ++c) {
    kv.values[c] = kUnknownValue;
    kv.flags[c] = 1;
  }
  // A successful FoldStep left a finished move, so no further round is asked for.
  if (FoldStep(view, &kv)) return false;
  // FoldStep may have split a channel off, so the pointer taken at the top is not relied on.
  inst = view.Instruction();
  const int32_t simplified = inst->info->Simplify(view.Record(), &kv, view.GetCompiler());
  // Simplify's answers 0 and 2 end the rounds and 1 asks for another. Any other answer goes on to
  // the opcode rules.
  if (simplified == 0 || simplified == 2) return false;
  if (simplified == 1) return true;
  const int32_t listed = view.RunOpcodeRules(&kv);
  if (listed == 0) return false;
  if (listed == 1) return true;
  // Recording folded constants spends no budget: it is asked once.
  if (view.RewriteBudgetLeft())
    for (uint32_t c = 0; c < 4; ++c)
      if (!(kv.flags[c] & 1)) view.SetFoldedConstant(c, true, kv.values[c]);
  return false;
}

// Returns the number of rounds run, counting the one that ended the loop, so from 1 to 16. The
// limit also stops rewrites that keep asking for another round.
uint32_t SimplifyRounds(FoldView& view) {
  constexpr uint32_t kMaxRounds = 16;
  uint32_t rounds = 0;
  while (rounds < kMaxRounds) {
    ++rounds;
    if (!SimplifyRound(view)) break;
  }
  return rounds;
}

}  // namespace orv::sc
