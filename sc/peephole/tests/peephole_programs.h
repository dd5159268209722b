// Generated programs for the peephole fuzzer and benchmark: integer ALU
// chains over the lane input with the operands the test rows rewrite (add
// of zero, multiply by one, 24-bit multiply feeding an add), one shared
// value read by about half of them, and nested ifs on thread-bit branches.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sc/peephole/tests/equivalence.h"

namespace orv::sc::testing {

// Builds a random but repeatable program through a PeepholeRig. Make seeds a pool of operands,
// Body fills the program with straight runs and nested ifs, and the end of the pool is exported.
// The choices come from the next callback, so one sequence of draws describes one program.
// Instructions read their sources from the pool and add their results to it, which ties the steps
// together, while a running count of instructions decides when to stop. The rows here rewrite
// shapes that Straight emits on purpose, such as an operation with immediate 0 or 1.
inline constexpr PeepholeRow kGeneratedRows[] = {
    {1, "AddZeroToMov", "v_add_i32(a, 0) => d = v_mov_b32(a)"},
    {2, "MulOneToMov", "v_mul_lo_u32(a, 1) => d = v_mov_b32(a)"},
    {3, "MulAddToMad", "v_add_i32(v_mul_u32_u24(a, b) @0, c) => d = v_mad_u32_u24(a, b, c)"},
    {4, "XorZeroLater", "v_xor_b32(a, 0) => d = v_mov_b32(a)", kComputedBenefit, 1},
    {5, "OrNegative", "v_or_b32(a, 0) => d = v_mov_b32(a)", -1},
    {6, "SelectSame", "v_cndmask_b32(m, a, a) => d = v_mov_b32(a)"},
};
static_assert(RowsWellFormed(kGeneratedRows));

// Draws from `next` (bytes or a seeded engine); about `count` instructions.
struct PeepholeProgramGenerator {
  // The rig is held by reference and must outlive the generator.
  PeepholeProgramGenerator(PeepholeRig& rig, std::function<uint32_t()> draw) : r(rig), next(std::move(draw)) {}

  PeepholeRig& r;
  std::function<uint32_t()> next;
  // With 0, Body never opens an if, so the program stays one block. Set this and memory before
  // Make.
  uint32_t depthLimit = 6;
  // Operands that may be read at the current point of emission. Body cuts off what an arm added
  // once that arm ends, because those definitions do not reach code outside it.
  std::vector<SCOperand*> values;
  SCOperand* shared = nullptr;
  // Approximate count compared with the budget. Masks of ifs, address arithmetic and the shared
  // add are not counted.
  uint32_t made = 0;

  // Also buffer and data-share accesses with random fields, selects of
  // constants under the operations folded through them, and masks at byte
  // and short stores (the memory and arithmetic pattern families).
  bool memory = false;

  // The pool must not be empty, since its size is the divisor.
  SCOperand* Any() { return values[next() % values.size()]; }

  // Mostly values inside the encoded field, now and then any value.
  uint32_t Field(uint32_t limit) {
    // One draw in four ignores the limit. The multiply copies a byte-sized draw into all four
    // bytes, so 0x12 gives 0x12121212, and high bits get set even when next yields only bytes.
    if (next() % 4 == 0) return next() * 0x01010101u ^ next() << 7;
    // Two draws are joined so that byte-sized ones still cover a 16-bit limit: 1 and 2 give 258.
    return (next() * 256 + next()) % limit;
  }

  SCOperand* MemoryAddress() {
    // 0xFFFFFFFC adds -4 modulo 2^32, so a masked base of 0 wraps to the top of the address range.
    // Other constants are 0 to 63 and need not be multiples of four.
    const uint32_t k = next() % 3 == 0 ? 0xFFFFFFFCu : next() % 64;
    return r.D(r.Op(SCOpcode::v_add_i32, {r.D(r.Op(SCOpcode::v_and_b32, {Source(), nullptr}, {0xFC})), nullptr}, {k}));
  }

  SCInst* MemoryAccess() {
    static constexpr SCOpcode kDs[] = {SCOpcode::ds_read_b32, SCOpcode::ds_write_b32, SCOpcode::ds_write2_b32,
                                       SCOpcode::ds_add_rtn_u32, SCOpcode::ds_read_u8, SCOpcode::ds_add_u32};
    static constexpr SCOpcode kBuf[] = {SCOpcode::buffer_load_dword, SCOpcode::buffer_store_byte,
                                        SCOpcode::buffer_store_short, SCOpcode::buffer_load_sbyte,
                                        SCOpcode::buffer_load_ubyte, SCOpcode::buffer_store_dword};
    const bool immediate = next() % 4 == 0;
    SCOperand* address = immediate ? nullptr : MemoryAddress();
    std::vector<uint32_t> imms;
    // Immediates fill the null sources in order, so a null address needs its value pushed before
    // the trailing zeros.
    if (immediate) imms.push_back(next() % 4 == 0 ? Field(0x10000) : next() % 64);
    std::vector<SCOperand*> srcs = {address};
    SCInst* inst = nullptr;
    if (next() % 2) {
      const SCOpcode op = kDs[next() % std::size(kDs)];
      const bool write = op != SCOpcode::ds_read_b32 && op != SCOpcode::ds_read_u8;
      if (write) srcs.push_back(Any());
      if (op == SCOpcode::ds_write2_b32) srcs.push_back(Any());
      for (int k = 0; k < 2; ++k) {
        srcs.push_back(nullptr);
        imms.push_back(0);
      }
      inst = r.Op(op, srcs, imms);
      auto* d = static_cast<SCInstDataShare*>(inst);
      // ds_write2_b32 has two 8-bit offsets where the other operations have one 16-bit offset,
      // hence the smaller limit. Field still exceeds it at times.
      d->offset0 = static_cast<int32_t>(Field(op == SCOpcode::ds_write2_b32 ? 256 : 0x10000));
      d->offset1 = static_cast<int32_t>(Field(256));
      d->gds = next() % 2;
    } else {
      const SCOpcode op = kBuf[next() % std::size(kBuf)];
      const bool store = op == SCOpcode::buffer_store_byte || op == SCOpcode::buffer_store_short ||
                         op == SCOpcode::buffer_store_dword;
      if (store) {
        // Masks exactly as wide as a byte or short, one bit wider and one bit narrower than a
        // byte, and an arbitrary one, so both removable and necessary masks reach the stores.
        const uint32_t masks[] = {0xFF, 0x1FF, 0x7F, 0xFFFF, next()};
        SCOperand* v = Any();
        if (next() % 2) v = r.D(r.Op(SCOpcode::v_and_b32, {v, nullptr}, {masks[next() % 5]}));
        if (next() % 3 == 0) v = r.D(r.Op(SCOpcode::v_bfe_i32, {Any(), nullptr, nullptr}, {next() % 2, next() % 48}));
        srcs.push_back(v);
      }
      // Stores take three trailing sources without a draw; loads draw between two and three.
      const uint32_t rest = store || next() % 2 ? 3 : 2;
      for (uint32_t k = 0; k < rest; ++k) {
        srcs.push_back(nullptr);
        imms.push_back(0);
      }
      inst = r.Op(op, srcs, imms);
      auto* m = static_cast<SCInstMemBuf*>(inst);
      m->offset = static_cast<int32_t>(Field(0x1000));
      // A register address forces offen on; with an immediate address it is random.
      m->offen = immediate ? next() % 2 : 1;
      m->glc = next() % 2;
      m->slc = next() % 2;
      m->lds = next() % 16 == 0;
      m->addr64 = next() % 32 == 0;
      if (next() % 2) inst->flags |= kSCInstBracket;
      if (!store && next() % 2) {
        // An extension of the loaded value.
        const bool bfe = next() % 2;
        SCInst* ext = bfe ? r.Op(SCOpcode::v_bfe_i32, {r.D(inst), nullptr, nullptr}, {next() % 2, 8 + next() % 9})
                          : r.Op(SCOpcode::v_and_b32, {r.D(inst), nullptr}, {next() % 2 ? 0xFFu : 0xFFFFu});
        // The raw load joins the pool beside its extension, so later code may read it too and give
        // it a second reader.
        values.push_back(r.D(inst));
        return ext;
      }
    }
    if (inst->IsMemory() || inst->IsDataShare()) r.b.cfg->Pin(inst);
    return inst;
  }

  // An operation on a select of two constants.
  SCInst* SelectFold() {
    static constexpr SCOpcode kRoots[] = {SCOpcode::v_and_b32, SCOpcode::v_add_i32, SCOpcode::v_sub_i32,
                                          SCOpcode::v_lshl_b32, SCOpcode::v_ashr_i32, SCOpcode::v_mul_f32,
                                          SCOpcode::v_add_f32, SCOpcode::v_not_b32, SCOpcode::v_bfe_u32};
    SCInst* mask = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat),
                                static_cast<float>(next() % 64));
    const uint32_t arms[] = {0, 1, 0xFFFFFFFFu, 0x00800000u, 0x3F800000u, next() * 0x01010101u};
    SCInst* sel = r.Op(SCOpcode::v_cndmask_b32, {r.D(mask), nullptr, nullptr}, {arms[next() % 6], arms[next() % 6]});
    const SCOpcode op = kRoots[next() % std::size(kRoots)];
    if (op == SCOpcode::v_not_b32) return r.Op(op, {r.D(sel)});
    if (op == SCOpcode::v_bfe_u32) return r.Op(op, {r.D(sel), nullptr, nullptr}, {next() % 40, next() % 40});
    const uint32_t k = next() % 2 ? arms[next() % 6] : next() % 40;
    // The select lands on either side, which matters for subtracts and shifts: sub(select, k) and
    // sub(k, select) fold to different constants. Shift counts reach 39, past the register width.
    return next() % 2 ? r.Op(op, {r.D(sel), nullptr}, {k}) : r.Op(op, {nullptr, r.D(sel)}, {k});
  }
  SCOperand* Source() { return next() % 2 ? shared : Any(); }

  void Straight(uint32_t n) {
    static constexpr SCOpcode kOps[] = {SCOpcode::v_add_i32, SCOpcode::v_mul_lo_u32, SCOpcode::v_xor_b32,
                                        SCOpcode::v_or_b32, SCOpcode::v_and_b32, SCOpcode::v_sub_i32};
    for (uint32_t i = 0; i < n; ++i) {
      // The modulus stays 9 without memory. With it, 9 picks a select fold and 10 or 11 a memory
      // access.
      const uint32_t pick = next() % (memory ? 12 : 9);
      SCInst* inst = nullptr;
      if (pick >= 9) {
        inst = pick == 9 ? SelectFold() : MemoryAccess();
      } else if (pick < 6) {
        const uint32_t imm = next() % 3;  // 0 and 1 are what the rows fold
        inst = r.Op(kOps[pick], {Source(), nullptr}, {imm});
        if (next() % 4 == 0) inst->SetSrcOperand(1, Any(), r.c);
      } else if (pick == 6) {
        SCInst* m = r.Op(SCOpcode::v_mul_u32_u24, {Source(), Any()});
        // Pooled before the add is built, so the add or later code may read the product again. The
        // multiply then survives the rewrite to v_mad_u32_u24.
        values.push_back(r.D(m));
        inst = r.Op(SCOpcode::v_add_i32, {Any(), r.D(m)});
        ++made;
      } else if (pick == 8) {
        // A constant: uniform unless an if makes it varying.
        inst = r.Op(SCOpcode::v_mov_b32, {nullptr}, {next()});
      } else {
        SCInst* mask = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat),
                                    static_cast<float>(next() % 64));
        SCOperand* a = Any();
        inst = r.Def(SCOpcode::v_cndmask_b32);
        inst->SetSrcOperand(0, r.D(mask), r.c);
        inst->SetSrcOperand(1, a, r.c);
        // Half the time both arms are the same operand, the shape SelectSame matches.
        inst->SetSrcOperand(2, next() % 2 ? a : Any(), r.c);
        r.b.Emit(inst);
        ++made;
      }
      values.push_back(r.D(inst));
      ++made;
    }
  }

  // The budget is a value of made to reach, not a number to add, and the last step may overshoot
  // it.
  void Body(uint32_t budget, uint32_t depth) {
    while (made < budget) {
      if (depth < depthLimit && next() % 6 == 5) {
        SCInst* mask = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat),
                                    static_cast<float>(next() % 64));
        // Each arm takes a quarter of what is left.
        auto share = [&] { return made < budget ? made + (budget - made) / 4 + 1 : made + 1; };
        const size_t mark = values.size();
        SCOperand* fallback = Any();
        SCOperand *thenValue = fallback, *elseValue = fallback;
        r.b.IfElse(
            r.D(mask),
            [&] {
              Body(share(), depth + 1);
              thenValue = values.back();
              // Must follow the read of back(). It also keeps the else arm from reading values of
              // the then arm.
              values.resize(mark);
            },
            [&] {
              Body(share(), depth + 1);
              elseValue = values.back();
              values.resize(mark);
            });
        // Now and then a phi with more sources than its block has predecessors.
        std::vector<SCOperand*> sources = {thenValue, elseValue};
        if (next() % 8 == 7) sources.push_back(Any());
        values.push_back(r.D(r.b.Phi(r.b.lastJoin, sources)));
        ++made;
      } else {
        Straight(1 + next() % 4);
      }
    }
  }

  void Make(uint32_t count) {
    // Seeds the pool before anything calls Any.
    values.push_back(r.D(r.b.laneInput));
    shared = r.D(r.Op(SCOpcode::v_add_i32, {r.D(r.b.laneInput), nullptr}, {5}));
    values.push_back(shared);
    Body(count, 0);
    r.b.Export(0, {values.back(), values[values.size() / 2], shared});
    r.b.Finish();
  }
};

}  // namespace orv::sc::testing
