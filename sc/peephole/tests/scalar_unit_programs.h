// Generated programs whose roots are those of the scalar-unit, compare-select
// and data-share rows, beside ordinary per-lane work: uniform values from
// first-lane reads, vector work on them, chains with scalar operands,
// compares into selects and branches, compare-select chains and folds,
// data-share address arithmetic and half packs. For the random equivalence
// test, the fuzzer and the benchmark.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sc/peephole/tests/scalar_unit_rows.h"

namespace orv::sc::testing {

// Grows a random program in a rig from two pools of operands, one for vector and one for scalar
// values. Make seeds both pools, repeats One until enough steps are made, then exports a sample of
// the pools and finishes the program. Each step draws its sources from the pools and puts at least
// one result back, so later steps build chains on earlier ones. Choices come from the caller's
// draw function. The step count is not reset, so a generator is meant for one Make.
struct MixedRootsGenerator {
  MixedRootsGenerator(PeepholeRig& rig, std::function<uint32_t()> draw) : r(rig), next(std::move(draw)) {}

  // Held by reference, so the rig must outlive the generator.
  PeepholeRig& r;
  std::function<uint32_t()> next;
  std::vector<SCOperand*> vectors;
  std::vector<SCOperand*> scalars;
  uint32_t made = 0;

  // The pool must not be empty, as the remainder would divide by zero; Make fills both pools
  // before the first step.
  SCOperand* V() { return vectors[next() % vectors.size()]; }
  SCOperand* S() { return scalars[next() % scalars.size()]; }
  uint32_t Imm() {
    static constexpr uint32_t kImms[] = {0, 1, 2, 3, 16, 0xff, 0x0f, 0xf0, 0x7fffffff, 0x80000000u, 0xffffffffu};
    // Two draws in three take one of the eleven listed edge values, the third any 32-bit word. The
    // remainder must follow the length of the list.
    return next() % 3 ? kImms[next() % 11] : next();
  }
  // A scalar, now and then an immediate (null: the caller's immediate).
  SCOperand* SOrImm() { return next() % 3 ? S() : nullptr; }

  SCInst* VecOf(SCOpcode op, SCOperand* a, SCOperand* b) {
    // Each null source takes an immediate, pushed in source order. If both are null, the first
    // becomes a scalar so that the instruction still has a register operand.
    std::vector<SCOperand*> srcs = {a, b};
    std::vector<uint32_t> imms;
    if (!a) imms.push_back(Imm());
    if (!b) imms.push_back(Imm());
    if (!a && !b) srcs[0] = S();
    return r.Op(op, srcs, imms);
  }

  void One() {
    static constexpr SCOpcode kVop2[] = {SCOpcode::v_add_i32, SCOpcode::v_sub_i32,  SCOpcode::v_min_i32,
                                         SCOpcode::v_max_u32, SCOpcode::v_and_b32,  SCOpcode::v_or_b32,
                                         SCOpcode::v_xor_b32, SCOpcode::v_lshl_b32, SCOpcode::v_ashr_i32};
    // These operations, like the low multiply used beside them, can be regrouped: (v op s1) op s2
    // equals v op (s1 op s2). Subtraction and the shifts of the list above can't, so they are left
    // out.
    static constexpr SCOpcode kChain[] = {SCOpcode::v_add_i32, SCOpcode::v_max_i32, SCOpcode::v_min_u32,
                                          SCOpcode::v_and_b32, SCOpcode::v_xor_b32};
    static constexpr SCCondition kConds[] = {SCCondition::Eq, SCCondition::Neq, SCCondition::Gt,
                                             SCCondition::Ge, SCCondition::Lt,  SCCondition::Le};
    // Picks run from 0 to 11. The compare-select body owns two of them, 4 and 5, and the default
    // case is reached by 11 alone.
    const uint32_t pick = next() % 12;
    switch (pick) {
      case 0:  // uniform vector work (329, 331)
        vectors.push_back(r.D(VecOf(next() % 4 ? kVop2[next() % 9] : SCOpcode::v_mul_lo_u32, S(), SOrImm())));
        break;
      case 1:  // per-lane work on uniform and lane values
        vectors.push_back(r.D(VecOf(kVop2[next() % 9], V(), next() % 2 ? V() : S())));
        break;
      case 2: {  // a chain meeting two scalar operands (334)
        const SCOpcode op = next() % 6 ? kChain[next() % 5] : SCOpcode::v_mul_lo_u32;
        SCInst* t0 = r.Op(op, {V(), S()});
        vectors.push_back(r.D(r.Op(op, {r.D(t0), S()})));
        // One time in four the inner result joins the pool too, so it may get users besides the
        // outer operation.
        if (next() % 4 == 0) vectors.push_back(r.D(t0));
        break;
      }
      case 3: {  // a compare into a select (339, 340)
        SCInst* m = Compare(r, next() % 2 ? SCOpcode::v_cmp_i32 : SCOpcode::v_cmp_u32, kConds[next() % 6],
                            {S(), SOrImm()}, {Imm()});
        SCInst* sel = r.Def(SCOpcode::v_cndmask_b32);
        sel->SetSrcOperand(0, r.D(m), r.c);
        // Three times in four both choices are the same in every lane; otherwise a lane value
        // mixes with the immediate.
        sel->SetSrcOperand(1, next() % 4 ? S() : V(), r.c);
        sel->SetSrcImmed(2, Imm(), r.c);
        vectors.push_back(r.D(r.b.Emit(sel)));
        break;
      }
      case 4:
      case 5: {  // a compare-select chain, or one folded with a constant (341-351)
        const SCOpcode inner = next() % 2 ? SCOpcode::s_cmpsel_i32 : SCOpcode::s_cmpsel_u32;
        // The two results are cut to 0 to 7, as is the constant the outer compare tests against,
        // so the outer compare often meets a value the inner one can really give.
        SCInst* t0 = Compare(r, inner, kConds[next() % 6], {S(), S(), nullptr, nullptr}, {Imm() & 7, Imm() & 7});
        SCInst* t1 = nullptr;
        if (pick == 4) {
          const SCOpcode root = next() % 2 ? SCOpcode::s_cmpsel_i32 : SCOpcode::s_cmpsel_u32;
          // The inner result goes on either side of the compare, so chains appear in both operand
          // orders.
          t1 = next() % 2 ? Compare(r, root, kConds[next() % 6], {r.D(t0), nullptr, S(), S()}, {Imm() & 7})
                          : Compare(r, root, kConds[next() % 6], {nullptr, r.D(t0), S(), S()}, {Imm() & 7});
        } else {
          static constexpr SCOpcode kFolds[] = {SCOpcode::s_and_b32, SCOpcode::s_or_b32, SCOpcode::s_add_i32};
          // Folding a constant into a choice between constants leaves such a choice: results 3 and
          // 5 plus 16 give 19 or 21.
          t1 = r.b.Scalar(kFolds[next() % 3], r.D(t0), Imm());
        }
        scalars.push_back(r.D(t1));
        break;
      }
      case 6: {  // data-share address arithmetic (352-357), 24-bit operands
        // The masks bound the address: this factor is at most 255, the base a multiple of 4 up to
        // 60, and the multiplier 4 to 11. The largest sum is 255 * 11 + 60 = 2865, far inside 24
        // bits, and signed and unsigned multiplies agree.
        SCOperand* a = r.D(r.Op(SCOpcode::v_and_b32, {V(), nullptr}, {0xff}));
        SCOperand* base = r.D(r.Op(SCOpcode::v_and_b32, {V(), nullptr}, {0x3c}));
        SCInst* address = next() % 2
                              ? r.Op(SCOpcode::v_add_i32,
                                     {base, r.D(r.Op(next() % 2 ? SCOpcode::v_mul_lo_i32 : SCOpcode::v_mul_lo_u32,
                                                     {a, nullptr}, {4 + next() % 8}))})
                              : r.Op(SCOpcode::v_add_i32, {a, base});
        static constexpr SCOpcode kReads[] = {SCOpcode::ds_read_b32, SCOpcode::ds_read_u16, SCOpcode::ds_read2_b32};
        const SCOpcode op = kReads[next() % 3];
        auto* read = static_cast<SCInstDataShare*>(r.b.f.New(op));
        // The width comes from the opcode's row because the paired read returns two dwords and the
        // others one.
        read->SetDstReg(r.c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(r.c, SCOperandKind::VirtualVector),
                        static_cast<uint16_t>(SCRow(op).dstSize));
        read->SetSrcOperand(0, r.D(address), r.c);
        read->offset0 = static_cast<int32_t>(next() % 4) * 4;
        read->offset1 = static_cast<int32_t>(next() % 4);
        read->gds = static_cast<uint8_t>(next() % 2);
        r.b.Emit(read);
        if (op == SCOpcode::ds_read2_b32) {
          // The second dword on its own.
          SCInst* hi = r.Op(SCOpcode::v_mov_b32, {r.D(read)});
          // Offset 4 with size 4 selects bytes 4 to 7 of the pair; only this copy enters the pool,
          // not the 8-byte result.
          hi->SetSrcOffset(0, 4);
          hi->SetSrcSize(0, 4);
          vectors.push_back(r.D(hi));
        } else {
          vectors.push_back(r.D(read));
        }
        if (next() % 5 == 0) vectors.push_back(r.D(address));
        break;
      }
      case 7: {  // two half packs joined (358)
        auto pack = [&](SCOperand* v) {
          SCInst* p = r.b.f.New(SCOpcode::v_cvt_pkrtz_f16_f32);
          p->SetDstReg(r.c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(r.c, SCOperandKind::VirtualVector), 4);
          p->SetSrcOperand(0, v, r.c);
          // The zero in the second source keeps the upper half of the packed word clear.
          p->SetSrcFloat(1, 0.0f, r.c);
          return r.D(r.b.Emit(p));
        };
        SCOperand* lo = pack(V());
        SCOperand* hi = r.D(r.Op(SCOpcode::v_lshl_b32, {pack(V()), nullptr}, {16}));
        // The halves share no bits, so the add carries nothing and acts as an or: 0x3c00 and
        // 0x40000000 give 0x40003c00.
        vectors.push_back(r.D(r.Op(SCOpcode::v_add_i32, {lo, hi})));
        break;
      }
      case 8: {  // a field extract of a uniform value (333)
        SCInst* e = r.Def(next() % 2 ? SCOpcode::v_bfe_u32 : SCOpcode::v_bfe_i32);
        e->SetSrcOperand(0, S(), r.c);
        // Offsets and widths go up to 39, past the 31 that a 32-bit field can use, so the odd
        // cases are drawn too.
        e->SetSrcImmed(1, next() % 40, r.c);
        e->SetSrcImmed(2, next() % 40, r.c);
        vectors.push_back(r.D(r.b.Emit(e)));
        break;
      }
      case 9:  // first-lane reads (332)
        // The one step that moves a vector value into the scalar pool.
        scalars.push_back(r.D(
            r.Op(SCOpcode::v_readfirstlane_b32, {next() % 2 ? V() : nullptr}, {Imm()}, SCOperandKind::VirtualScalar)));
        break;
      case 10:
        vectors.push_back(r.D(r.Op(SCOpcode::v_not_b32, {next() % 2 ? S() : V()})));
        break;
      default: {  // a branch on a compare, uniform or per lane (336-338)
        SCInst *t = nullptr, *e = nullptr;
        SCOperand* a = next() % 3 ? S() : V();
        SCOperand* b = S();
        const SCCondition cc = kConds[next() % 6];
        const bool onSet = next() % 2;
        r.b.IfElseWith(
            [&] {
              // Built inside the callback together with the branch that reads it, ahead of both
              // arms.
              SCInst* mask = Compare(r, next() % 2 ? SCOpcode::v_cmp_i32 : SCOpcode::v_cmp_u32, cc, {a, b});
              SCInst* branch = r.b.f.New(onSet ? SCOpcode::if_th_bit1 : SCOpcode::if_th_bit0);
              branch->SetSrcOperand(0, r.D(mask), r.c);
              r.b.cfg->Pin(r.b.Emit(branch));
            },
            [&] { t = VecOf(kVop2[next() % 9], V(), S()); }, [&] { e = VecOf(kVop2[next() % 9], S(), V()); });
        // Only the phi enters the pool: each arm's own result exists on one path and could not be
        // read by later steps.
        vectors.push_back(r.D(r.b.Phi(r.b.lastJoin, {r.D(t), r.D(e)})));
        break;
      }
    }
    ++made;
  }

  void Make(uint32_t count) {
    vectors = {r.D(r.b.laneInput), r.D(r.b.laneFloat)};
    scalars = {UniformValue(r), UniformValue(r, 0x55)};
    while (made < count) One();
    // Scalars reach the exports through vector copies.
    std::vector<SCOperand*> out = {vectors.back(), vectors[vectors.size() / 2],
                                   r.D(r.Op(SCOpcode::v_mov_b32, {scalars.back()})),
                                   r.D(r.Op(SCOpcode::v_mov_b32, {scalars[scalars.size() / 2]}))};
    // Export 0 takes the newest and the middle entry of each pool.
    r.b.Export(0, out);
    // Starts after the two lane inputs and exports full groups of four. With 10 vectors, entries 2
    // to 5 go to export 1 and 6 to 9 to export 2; up to three left over are skipped.
    for (size_t i = 2; i + 3 < vectors.size(); i += 4) {
      r.b.Export(static_cast<int32_t>(1 + i / 4), {vectors[i], vectors[i + 1], vectors[i + 2], vectors[i + 3]});
    }
    r.b.Finish();
  }
};

}  // namespace orv::sc::testing
