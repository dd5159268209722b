// A test-side evaluator of the straight-line IR the expansion scripts make:
// every channel through the compiler core's own bit-exact folds where the
// opcode has one, and the shared operation semantics (tests/eval) where it
// has none (the integer reciprocal, the reciprocal and logarithm forms, the
// kills, the scalar-only forms); the 64-bit pairs in host doubles. Reading a
// register that was never written is a test failure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/ir_listing.h"
#include "tests/eval/op_semantics.h"

namespace orv::sc::testing {

using Vec = std::array<uint32_t, 4>;

using eval::AsFloat;
using eval::Bits;
inline double PairDouble(uint32_t lo, uint32_t hi) {
  return std::bit_cast<double>(static_cast<uint64_t>(hi) << 32 | lo);
}

struct IrEvaluator {
  CFG* cfg;
  std::map<std::pair<uint32_t, int32_t>, Vec> regs = {};
  bool killed = false;
  uint32_t blocksRun = 0;
  // Opcodes the test models itself (memory reads): sets the result, answers true.
  std::function<bool(const IrEvaluator&, const IRInst*, Vec*)> special = {};

  uint32_t Read(const IRInst* i, uint32_t op, uint32_t c) const {
    uint32_t v = ReadRaw(i, op, c);
    // Float modifiers act on the sign bit.
    if (i->GetOperandAbs(op)) v = eval::FAbs(v);
    if (i->GetOperandNeg(op)) v = eval::FNeg(v);
    return v;
  }
  uint32_t ReadRaw(const IRInst* i, uint32_t op, uint32_t c) const {
    const uint32_t sel = i->GetOperandSwizzleByte(op, c);
    const IROperand& o = i->ops[op];
    // A literal read through its definition's register (float literals of a
    // chip that keeps them out of line).
    if (const IRInst* d = o.reg && o.kind != 0 ? o.reg->GetDefInst() : nullptr; d && d->Opcode() == IrOp::IrLoadConst)
      return GetConstComponent(d, sel);
    // A register of another kind the test preset (system inputs) reads as set.
    if (const auto preset = regs.find({o.kind, o.number}); o.kind != 0 && preset != regs.end())
      return sel > 3 ? 0 : preset->second[sel];
    if (o.kind != 0) {  // a literal
      const IRInst* def = FindOrCreateConstDef(cfg->regTable, o.kind, o.number);
      return GetConstComponent(def, sel);
    }
    const auto it = regs.find({o.kind, o.number});
    EXPECT_NE(it, regs.end()) << "read before written: " << IrInstListing(*i);
    return it == regs.end() || sel > 3 ? 0 : it->second[sel];
  }
  // A double from a pair: the modifiers act on the high word's sign.
  double Pair(const IRInst* i, uint32_t op, uint32_t c0) const {
    uint32_t hi = ReadRaw(i, op, c0 + 1);
    if (i->GetOperandAbs(op)) hi = eval::FAbs(hi);
    if (i->GetOperandNeg(op)) hi = eval::FNeg(hi);
    return PairDouble(ReadRaw(i, op, c0), hi);
  }

  // The double a 64-bit opcode computes from its source pairs at channels c0, c0 + 1.
  bool Double(const IRInst* i, uint32_t c0, double* out) const {
    using enum IrOp;
    auto a = [&] { return Pair(i, 1, c0); };
    auto b = [&] { return Pair(i, 2, c0); };
    switch (i->Opcode()) {
      case IrAddFlt64: *out = a() + b(); return true;
      case IrMulFlt64: *out = a() * b(); return true;
      case IrMuladd64: *out = std::fma(a(), b(), Pair(i, 3, c0)); return true;
      case IrMov64: *out = a(); return true;
      case IrFractFlt64: *out = a() - std::floor(a()); return true;
      case IrMaxFlt64: *out = std::fmax(a(), b()); return true;
      case IrMinFlt64: *out = std::fmin(a(), b()); return true;
      case IrSqrt64: *out = std::sqrt(a()); return true;
      case IrRcp64: case IrRcpClamped64: *out = 1.0 / a(); return true;
      case IrRsq64: case IrRsqClamped64: *out = 1.0 / std::sqrt(a()); return true;
      case IrFlt32To64: *out = static_cast<double>(AsFloat(Read(i, 1, c0))); return true;
      case IrLDEXP64: *out = std::ldexp(a(), static_cast<int32_t>(Read(i, 2, c0))); return true;
      default: return false;
    }
  }

  // Opcodes whose fold would hide what the script computes: the pre-value-numbering
  // division forms answer their third source, kills record their test.
  bool Override(const IRInst* i, uint32_t c, uint32_t* v) {
    using enum IrOp;
    switch (i->Opcode()) {
      case IrUDivPreVn: case IrUModPreVn: *v = Read(i, 3, c); return true;
      case IrKillGTFloat: killed |= eval::FGt(Read(i, 1, c), Read(i, 2, c)); *v = 0; return true;
      case IrKillEInt: killed |= eval::IEq(Read(i, 1, c), Read(i, 2, c)); *v = 0; return true;
      case IrKillNEInt: killed |= eval::INe(Read(i, 1, c), Read(i, 2, c)); *v = 0; return true;
      default: return false;
    }
  }

  // Shared models where the core has no fold (or declines one: zero or
  // negative sources of the internal log and reciprocals).
  bool Model(const IRInst* i, uint32_t c, uint32_t* v) const {
    using enum IrOp;
    using eval::MathClamp;
    const uint32_t a = Read(i, 1, c);
    switch (i->Opcode()) {
      case IrRecipUInt: *v = eval::URecip(a); return true;
      case IrRecipClamp: *v = eval::Rcp(a, MathClamp::Clamp); return true;
      case IrRecipFF: *v = eval::Rcp(a, MathClamp::Zero); return true;
      case IrRecipSqrtClamp: *v = eval::Rsq(a, MathClamp::Clamp); return true;
      case IrRecipSqrtFF: *v = eval::Rsq(a, MathClamp::Zero); return true;
      case IrRecipSqrtIEEE: *v = eval::Rsq(a); return true;
      case IrLogClamp: *v = eval::Log2(a, MathClamp::Clamp); return true;
      case IrLogIEEE: *v = eval::Log2(a); return true;
      case IrMulAddIEEE: *v = eval::FMad(a, Read(i, 2, c), Read(i, 3, c)); return true;
      case IrFract: *v = eval::Fract(a); return true;
      case IrDsx: case IrDsy: *v = 0; return true;  // one pixel: no change across it
      case IrDot4: {
        uint32_t sum = 0;
        for (uint32_t k = 0; k < 4; ++k) sum = eval::FMad(Read(i, 1, k), Read(i, 2, k), sum);
        *v = sum;
        return true;
      }
      default: return false;
    }
  }

  void Run(Block* block) {
    using enum IrOp;
    for (IRInst* i = block->FirstInst(); i; i = block->NextInst(i)) {
      // An if's condition (RunGraph reads it) and the literals' definitions (read where used).
      if (i->Opcode() == IrCmp1D || i->Opcode() == IrLoadConst) continue;
      Vec& out = regs[{i->ops[0].kind, i->ops[0].number}];
      if (special && special(*this, i, &out)) continue;
      Vec next = out;
      if (i->Opcode() == IrFREXP64) {
        // Exponent in y, the mantissa in [0.5, 1) as a pair in z and w.
        const double d = Pair(i, 1, 0);
        int e = 0;
        const double m = std::isfinite(d) ? std::frexp(d, &e) : d;
        const uint64_t bits = std::bit_cast<uint64_t>(m);
        out = Vec{0, static_cast<uint32_t>(e), static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
        continue;
      }
      if (i->Opcode() == IrFlt64To32) {
        // A float per written channel from the pair it starts.
        for (uint32_t c = 0; c < 4; ++c)
          if (i->GetWriteMaskByte(c) == kMaskWrite) next[c] = Bits(static_cast<float>(Pair(i, 1, c & ~1u)));
        out = next;
        continue;
      }
      if (i->Opcode() == IrPredSetGT64 || i->Opcode() == IrPredSetEQ64 || i->Opcode() == IrPredSetGE64) {
        // 0 where the compare of the pairs holds, all ones where it fails.
        for (uint32_t c = 0; c < 4; ++c) {
          if (i->GetWriteMaskByte(c) != kMaskWrite) continue;
          const double a = Pair(i, 1, c & ~1u), b = Pair(i, 2, c & ~1u);
          const bool holds = i->Opcode() == IrPredSetGT64 ? a > b : i->Opcode() == IrPredSetEQ64 ? a == b : a >= b;
          next[c] = holds ? 0 : 0xFFFFFFFFu;
        }
        out = next;
        continue;
      }
      double d = 0;
      bool pairs = false;
      for (uint32_t c0 = 0; c0 < 4; c0 += 2) {
        // 64-bit opcodes: pairs x, y and z, w; the source swizzle picks the words.
        if (!Double(i, c0, &d)) break;
        pairs = true;
        const uint64_t bits = std::bit_cast<uint64_t>(d);
        if (i->GetWriteMaskByte(c0) == kMaskWrite) next[c0] = static_cast<uint32_t>(bits);
        if (i->GetWriteMaskByte(c0 + 1) == kMaskWrite) next[c0 + 1] = static_cast<uint32_t>(bits >> 32);
      }
      if (pairs) {
        out = next;
        continue;
      }
      for (uint32_t c = 0; c < 4; ++c) {
        if (i->GetWriteMaskByte(c) != kMaskWrite) continue;
        uint32_t v = 0;
        if (!Override(i, c, &v)) {
          uint32_t s[4] = {0, 0, 0, 0};
          for (uint32_t k = 1; k <= 3 && k <= static_cast<uint32_t>(i->NumSources()); ++k) s[k] = Read(i, k, c);
          if (!i->info->FoldComponent(&v, s, cfg->compiler) && !Model(i, c, &v))
            ADD_FAILURE() << "not evaluated: " << IrInstListing(*i);
        }
        next[c] = v;
      }
      out = next;
    }
  }

  // Runs the blocks from `block` on: an if header's condition (non-zero
  // channel x of its source) chooses the then-block, else the else-block or
  // the footer; other blocks go on to their first successor.
  void RunGraph(Block* block) {
    for (uint32_t steps = 0; block && steps < 100000; ++steps) {
      Run(block);
      ++blocksRun;
      if (block->IsExit()) return;
      if (block->IsIfHeader()) {
        const IfHeader* h = static_cast<const IfHeader*>(block);
        const bool taken = Read(h->condition, 1, 0) != 0;
        block = taken ? h->thenBlock : h->elseBlock ? h->elseBlock : h->footer;
        continue;
      }
      block = block->NumSuccessors() ? block->Successor(0) : nullptr;
    }
  }
};

}  // namespace orv::sc::testing
