// Random one-block programs: the interpreter gives equal exports before and
// after legalising and the clean-up, every vector instruction reads the
// constant bus at most once, and every ALU instruction encodes once its
// registers are given places in the files.
#include <gtest/gtest.h>

#include <random>

#include "sc/sv/encode/sv_inline_constant.h"
#include "sc/sv/legalize/tests/legalize_fixture.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/tests/sc_interpreter.h"

namespace orv::sc::testing {
namespace {

// `sources` says how many operands to draw; `isFloat` decides whether the instruction may also get
// negate, absolute, clamp and output shift.
struct RandomOp {
  SCOpcode op;
  uint32_t sources;
  bool isFloat;
};

constexpr RandomOp kOps[] = {
    {SCOpcode::v_add_f32, 2, true},     {SCOpcode::v_sub_f32, 2, true},     {SCOpcode::v_subrev_f32, 2, true},
    {SCOpcode::v_mul_f32, 2, true},     {SCOpcode::v_min_f32, 2, true},     {SCOpcode::v_max_f32, 2, true},
    {SCOpcode::v_mad_f32, 3, true},     {SCOpcode::v_fma_f32, 3, true},     {SCOpcode::v_add_i32, 2, false},
    {SCOpcode::v_sub_i32, 2, false},    {SCOpcode::v_and_b32, 2, false},    {SCOpcode::v_or_b32, 2, false},
    {SCOpcode::v_xor_b32, 2, false},    {SCOpcode::v_lshl_b32, 2, false},   {SCOpcode::v_lshr_b32, 2, false},
    {SCOpcode::v_max_i32, 2, false},    {SCOpcode::v_min_i32, 2, false},    {SCOpcode::v_mul_u32_u24, 2, false},
    {SCOpcode::v_bfe_u32, 3, false},    {SCOpcode::v_mad_u32_u24, 3, false}, {SCOpcode::v_mov_b32, 1, false},
    {SCOpcode::v_mul_lo_u32, 2, false},
};

// The program builder draws from these two tables with the fixed sizes 8 and 4, so a change in
// length must be matched at each pick.
constexpr uint32_t kInlineValues[] = {0, 1, 7, 64, 0xFFFFFFF0u, 0x3F800000u, 0xC0000000u, 0x3F000000u};
constexpr uint32_t kLiteralValues[] = {0x449A5000u, 1000, 0x12345u, 0x3DCCCCCDu};

// Scores one source, so an instruction reading the same scalar twice counts as two. A null source
// counts as nothing, and an immediate counts only when it needs a literal.
bool OnConstantBus(const SCOperand* r) {
  if (!r) return false;
  switch (r->kind) {
    case SCOperandKind::Sgpr: case SCOperandKind::M0: case SCOperandKind::Exec: case SCOperandKind::Vcc:
    case SCOperandKind::VirtualScalar: case SCOperandKind::VirtualLaneMask: case SCOperandKind::VirtualM0:
      return true;
    default:
      return NeedsLiteral(r);
  }
}

// Places virtual registers in the files, aligned for their size.
void PlaceRegisters(const std::vector<SCInst*>& insts) {
  // Sources share the record of the register they read, so changing the destination record places
  // the reads as well. Vector 61 goes to (61 % 60) * 4 = 4, the same place as vector 1: registers
  // may overlap, which is harmless for encoding but rules out running the program afterwards.
  for (SCInst* inst : insts) {
    for (uint32_t d = 0; d < inst->DstCount(); ++d) {
      SCOperand* r = inst->GetDstOperand(d);
      if (!r || r->number < 0) continue;
      if (r->kind == SCOperandKind::VirtualVector) {
        r->kind = SCOperandKind::Vgpr;
        r->number = (r->number % 60) * 4;
      } else if (r->kind == SCOperandKind::VirtualScalar || r->kind == SCOperandKind::VirtualLaneMask) {
        r->kind = SCOperandKind::Sgpr;
        r->number = (r->number % 20) * 4;
      }
    }
  }
}

using Exports = std::map<SCExportKey, SCExportLanes>;

// Fills `out` and `error` even when the run fails, so the caller can print the reason. Lanes get
// 3, 40, 77 and so on, so a result that depends on the lane differs between them.
bool RunProgram(LegalizeFixture& f, SCOperand* lane, Exports* out, std::string* error) {
  SCInterpreter interp(f.cfg);
  LaneWords lanes{};
  for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l * 37 + 3);
  interp.SetInput(lane, lanes);
  const bool ok = interp.Run();
  *out = interp.Exports();
  // a + -b and a - b are one operation, but the host keeps a NaN's sign only
  // in the first: a NaN's sign and payload are no part of the result.
  for (auto& [key, lanesOut] : *out) {
    for (auto& words : lanesOut.values) {
      for (uint32_t& w : words) {
        // Infinities have a zero mantissa and stay as they are. The test looks at bits alone, so
        // an integer result such as 0xFFFFFFF0 is folded to 0x7FC00000 too, on both sides of the
        // comparison.
        if ((w & 0x7F800000u) == 0x7F800000u && (w & 0x007FFFFFu) != 0) w = 0x7FC00000u;
      }
    }
  }
  *error = interp.Error();
  return ok;
}

TEST(LegalizerRandom, ProgramsComputeTheSameAndEveryInstructionEncodes) {
  // The fixed seed makes a trial number in a failure message stand for the same program on the
  // next run.
  std::mt19937 rng(111);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    LegalizeFixture f;
    SCOperand* lane = f.VV();
    // Both the raw integer and its float conversion start the pool, so a pick never meets an empty
    // list and float operations can get ordinary numbers.
    std::vector<SCOperand*> vgprs{lane, f.Op(SCOpcode::v_cvt_f32_i32, {lane})->GetDstOperand(0)};
    std::vector<SCOperand*> sgprs;
    for (int k = 0; k < 3; ++k) {
      // Adding 0 to 2 moves some values off the inline range: 64 may become 65 or 66, which needs
      // a literal. The third scalar is always a literal.
      const uint32_t v = k == 2 ? kLiteralValues[pick(4)] : kInlineValues[pick(8)] + static_cast<uint32_t>(pick(3));
      sgprs.push_back(f.Op(SCOpcode::s_mov_b32, {nullptr}, {v}, SCOperandKind::VirtualScalar)->GetDstOperand(0));
    }
    const int count = 6 + static_cast<int>(pick(10));
    for (int k = 0; k < count; ++k) {
      const RandomOp& op = kOps[pick(std::size(kOps))];
      std::vector<SCOperand*> srcs;
      std::vector<uint32_t> imms;
      for (uint32_t s = 0; s < op.sources; ++s) {
        // Out of 20: ten parts vector register, four scalar, three inline value and three literal.
        // A null source takes the next entry of `imms`, so both lists must grow together.
        const size_t kind = pick(20);
        if (kind < 10) {
          srcs.push_back(vgprs[pick(vgprs.size())]);
        } else if (kind < 14) {
          srcs.push_back(sgprs[pick(sgprs.size())]);
        } else if (kind < 17) {
          srcs.push_back(nullptr);
          imms.push_back(kInlineValues[pick(8)]);
        } else {
          srcs.push_back(nullptr);
          imms.push_back(kLiteralValues[pick(4)]);
        }
      }
      SCInst* inst = f.Op(op.op, srcs, imms);
      if (op.isFloat) {
        auto* v = inst->AsVectorAlu();
        for (uint32_t s = 0; s < op.sources; ++s) {
          inst->SetSrcNeg(s, pick(5) == 0);
          inst->SetSrcAbs(s, pick(5) == 0);
        }
        if (pick(8) == 0) v->clamp = 1;
        if (pick(8) == 0) v->outputShift = static_cast<int8_t>(pick(2) ? 1 : -1);
      }
      // Results join the pool, so later instructions can read earlier ones and chains form.
      vgprs.push_back(inst->GetDstOperand(0));
    }
    SCInst* e = f.New(SCOpcode::exp);
    e->SetDstReg(f.C(), 0, SCOperandKind::ExportParam, 0, 16);
    // The pool holds at least 2 + 6 = 8 registers, so counting four back from its end stays in
    // range.
    for (uint32_t i = 0; i < 4; ++i) e->SetSrcOperand(i, vgprs[vgprs.size() - 1 - i], f.C());
    f.Add(e);

    Exports before, after;
    std::string error;
    ASSERT_TRUE(RunProgram(f, lane, &before, &error)) << error;
    // Taken now because legalising rewrites the program in place, and a mismatch should show both
    // forms.
    const std::string listing = SCListProgram(f.cfg);
    EXPECT_FALSE(f.Legalize());
    f.Cleanup();
    ASSERT_TRUE(RunProgram(f, lane, &after, &error)) << error;
    EXPECT_TRUE(before == after) << listing << "\nbecame\n" << SCListProgram(f.cfg);

    std::vector<SCInst*> insts = f.Insts();
    for (SCInst* inst : insts) {
      if (!inst->IsVectorAlu()) continue;
      int bus = 0;
      for (uint32_t s = 0; s < inst->SrcCount(); ++s) bus += OnConstantBus(inst->GetSrcOperand(s));
      EXPECT_LE(bus, 1) << SCRow(inst->opcode).mnemonic;
    }
    // Comes after the last interpreter run, since placing folds different virtual registers onto
    // one number.
    PlaceRegisters(insts);
    SCAssembler assembler(f.C());
    ArenaVectorInit(&assembler.code, f.arena);
    assembler.currentBlock = f.cur;
    for (SCInst* inst : insts) {
      if (!inst->IsAlu()) continue;
      // Both flags are cleared for each instruction so that a failure is reported against the one
      // that caused it.
      assembler.failed = false;
      assembler.literalPending = false;
      assembler.EncodeInst(inst);
      EXPECT_FALSE(assembler.failed) << SCRow(inst->opcode).mnemonic;
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
