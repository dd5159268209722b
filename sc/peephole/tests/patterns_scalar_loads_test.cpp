// Rows 161-164 (uniform typed loads to scalar buffer loads): the loads the
// rows take, those they must leave, and the loaded values before and after
// in the interpreter, where both read one constant memory.
#include <gtest/gtest.h>

#include "sc/peephole/tests/scalar_unit_rows.h"

namespace orv::sc::testing {
namespace {

struct TypedLoad {
  SCOpcode op = SCOpcode::tbuffer_load_format_x;
  uint32_t stride = 16;
  int32_t offset = 0;
  bool uniform = true;
  uint8_t idxen = 1;
  uint8_t offen = 0;
  uint8_t glc = 0;
  uint8_t slc = 0;
  bool fourthSource = false;
};

// index (a vector copy of a uniform value), descriptor, scalar offset.
SCInst* EmitTypedLoad(PeepholeRig& r, const TypedLoad& t) {
  SCInst* index = r.Op(SCOpcode::v_mov_b32, {r.D(r.b.Scalar(SCOpcode::s_and_b32, UniformValue(r), 0xff))});
  SCInst* descriptor = r.b.Scalar(SCOpcode::s_mov_b32, nullptr, 0x51);
  SCInst* scalarOffset = r.b.Scalar(SCOpcode::s_mov_b32, nullptr, 32);
  auto* load = static_cast<SCInstMemBuf*>(r.b.f.New(t.op));
  load->SetDstReg(r.c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(r.c, SCOperandKind::VirtualVector),
                  static_cast<uint16_t>(SCRow(t.op).dstSize));
  load->SetSrcOperand(0, r.D(index), r.c);
  load->SetSrcOperand(1, r.D(descriptor), r.c);
  load->SetSrcOperand(2, r.D(scalarOffset), r.c);
  if (t.fourthSource) load->SetSrcImmed(3, 0, r.c);
  load->stride = t.stride;
  load->offset = t.offset;
  load->idxen = t.idxen;
  load->offen = t.offen;
  load->glc = t.glc;
  load->slc = t.slc;
  // Buffer loads count as varying in the marking: the flag stands for a
  // load the marking would call uniform.
  if (t.uniform) load->flags |= kSCInstUniform;
  return r.b.Emit(load);
}

// The loaded dwords, one export each (values up to 8 bytes).
void ExportDwords(PeepholeRig& r, SCInst* load) {
  std::vector<SCOperand*> parts;
  for (uint16_t at = 0; at < r.D(load)->size && at < 8; at += 4) {
    SCInst* part = r.Op(SCOpcode::v_mov_b32, {r.D(load)});
    part->SetSrcSize(0, 4);
    part->SetSrcOffset(0, at);
    parts.push_back(r.D(part));
  }
  r.b.Export(0, parts);
}

TEST(PatternsScalarLoads, UniformLoadsWithinOneRecordBecomeScalarLoads) {
  struct LoadCase {
    const char* what;
    TypedLoad load;
    bool rewritten;
  };
  const auto with = [](auto change) {
    TypedLoad t;
    change(t);
    return t;
  };
  const LoadCase cases[] = {
      {"xyzw, stride 16, offset 0", with([](TypedLoad& t) { t.op = SCOpcode::tbuffer_load_format_xyzw; }), true},
      {"xyzw, offset 4 runs past the record", with([](TypedLoad& t) {
         t.op = SCOpcode::tbuffer_load_format_xyzw;
         t.offset = 4;
       }),
       false},
      {"x, offset 12 ends at the record's end", with([](TypedLoad& t) { t.offset = 12; }), true},
      {"xy, stride 8", with([](TypedLoad& t) {
         t.op = SCOpcode::tbuffer_load_format_xy;
         t.stride = 8;
       }),
       true},
      {"xyz, stride 12", with([](TypedLoad& t) {
         t.op = SCOpcode::tbuffer_load_format_xyz;
         t.stride = 12;
       }),
       true},
      {"not uniform", with([](TypedLoad& t) { t.uniform = false; }), false},
      {"offset enabled with the index", with([](TypedLoad& t) { t.offen = 1; }), false},
      {"offset enabled alone", with([](TypedLoad& t) {
         t.offen = 1;
         t.idxen = 0;
       }),
       false},
      {"index not enabled", with([](TypedLoad& t) { t.idxen = 0; }), false},
      {"a fourth source", with([](TypedLoad& t) { t.fourthSource = true; }), false},
      {"stride 0", with([](TypedLoad& t) { t.stride = 0; }), false},
      // Coherent loads read memory other waves write: the scalar path keeps
      // no coherence.
      {"globally coherent", with([](TypedLoad& t) { t.glc = 1; }), false},
      {"system coherent", with([](TypedLoad& t) { t.slc = 1; }), false},
      // 4 + 0xfffffffc wraps to 0 in 32 bits.
      {"an offset that wraps in 32 bits", with([](TypedLoad& t) { t.offset = static_cast<int32_t>(0xfffffffcu); }),
       false},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    SCInst* load = EmitTypedLoad(r, c.load);
    ExportDwords(r, load);
    r.b.Finish();
    ASSERT_EQ(ProductRowsTable(r, {161, 162, 163, 164}), 4u);
    const bool interpretable = SCRow(c.load.op).dstSize <= 8 && !c.load.fourthSource && c.load.idxen && !c.load.offen;
    if (interpretable) {
      r.ExpectEquivalentAfterPass();
    } else {
      r.Run();
      EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    }
    EXPECT_EQ(CountOpcode(r.b.cfg, c.load.op), c.rewritten ? 0u : 1u);
    SCInst* scalar = FirstWith(r.b.cfg, SCOpcode::s_buffer_load_dword);
    ASSERT_EQ(scalar != nullptr, c.rewritten);
    if (!scalar) continue;
    EXPECT_EQ(r.D(scalar)->size, SCRow(c.load.op).dstSize);
    EXPECT_EQ(FirstWith(r.b.cfg, SCOpcode::s_mul_i32)->GetSrcOperand(1)->valueLow, c.load.stride);
    // The offset's add stands even for offset 0.
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::s_add_i32), 2u);
    // The copy into the old result: v_mov_b32 for one dword, else merge.
    const bool one = c.load.op == SCOpcode::tbuffer_load_format_x;
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::merge), one ? 0u : 1u);
    EXPECT_EQ(FirstWith(r.b.cfg, one ? SCOpcode::v_mov_b32 : SCOpcode::merge) != nullptr, true);
  }
}

// Each row takes only its own width.
TEST(PatternsScalarLoads, EachRowOnlyItsOwnWidth) {
  static constexpr SCOpcode kOps[] = {SCOpcode::tbuffer_load_format_x, SCOpcode::tbuffer_load_format_xy,
                                      SCOpcode::tbuffer_load_format_xyz, SCOpcode::tbuffer_load_format_xyzw};
  for (uint32_t row = 0; row < 4; ++row) {
    for (uint32_t width = 0; width < 4; ++width) {
      SCOPED_TRACE(std::to_string(161 + row) + " on " + SCRow(kOps[width]).mnemonic);
      PeepholeRig r;
      TypedLoad t;
      t.op = kOps[width];
      r.b.Export(0, {r.D(r.Op(SCOpcode::v_mov_b32, {r.D(EmitTypedLoad(r, t))}))});
      r.b.Finish();
      ProductRowsTable(r, {161 + row});
      r.Run();
      EXPECT_EQ(CountOpcode(r.b.cfg, kOps[width]), row == width ? 0u : 1u);
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
