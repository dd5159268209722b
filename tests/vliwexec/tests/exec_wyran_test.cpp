// The Wyran encoding on the executor: transcendental operations copied over
// the vector slots (and the groups that must stop), the execute-mask BREAK
// and CONTINUE of a predicate set, the last export and the END word, and
// MOVA_INT loading A0.x by its destination GPR.
#include "tests/vliwexec/tests/exec_builder.h"

namespace orv::vliwexec::test {
namespace {

using namespace orv::vliw;

constexpr DisasmTarget kWyran = DisasmTarget::Wyran;

// A copy of a slot on another channel; only the copy on `written` writes.
std::vector<Slot> Copies(Slot s, std::initializer_list<std::uint32_t> chans, std::uint32_t written) {
  std::vector<Slot> out;
  for (std::uint32_t c : chans) {
    Slot copy = s;
    copy.f.dstChan = c;
    copy.f.wm = c == written;
    out.push_back(copy);
  }
  return out;
}

// Wyran's execute-mask operation shares the output-modifier bits.
Slot WithExecMaskOp(Slot s, std::uint32_t op) {
  s.f.omod = op;
  return s;
}

std::vector<LaneGpr> LaneValues(std::uint32_t i) {
  return {{1, {F(2.0f + float(i)), I(static_cast<std::int32_t>(i) + 3), F(4.0f), I(-7)}}};
}

// RCP_e over x, y, z writes y; MULLO_INT over all four writes w; a MOV
// shares the group of the three-slot copy in w. The words pass the
// disassembler's issue rules for Wyran.
TEST(ExecWyran, TranscendentalCopiesRunAsOneOperation) {
  Builder b(kWyran);
  std::vector<Slot> g1 = Copies(A("RCP_e", 2, 0, R(1, 0)), {0, 1, 2}, 1);
  g1.push_back(A("MOV", 2, 3, R(1, 2)));
  const std::vector<Slot> g2 = Copies(A("MULLO_INT", 3, 0, R(1, 1), R(1, 3)), {0, 1, 2, 3}, 3);
  b.Alu(kAluCf, {{g1}, {g2}});
  b.Export(0, 0, 2);
  b.ExportOp(kExpExportDoneEndIsNext, [] {
    ExpFields e;
    e.arrayBase = 1;
    e.rwGpr = 3;
    e.exportForm = true;
    return e;
  }());
  b.End();
  const auto r = RunBuilt(b, Lanes(4, LaneValues));
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 4; ++l) {
    const ExportRecord* rcp = r.lanes[l].FindExport(ExportKind::Pixel, 0);
    const ExportRecord* mul = r.lanes[l].FindExport(ExportKind::Pixel, 1);
    ASSERT_TRUE(rcp != nullptr && mul != nullptr) << l;
    EXPECT_EQ(rcp->value[1], F(1.0f / (2.0f + float(l)))) << l;
    EXPECT_EQ(rcp->value[3], F(4.0f)) << l;
    EXPECT_EQ(mul->value[3], I(-7 * (static_cast<std::int32_t>(l) + 3))) << l;
    // The copies that do not write leave their channels alone.
    EXPECT_EQ(r.lanes[l].written[3], 0x8) << l;
  }
}

// Groups the hardware cannot issue stop the run with the slot named.
TEST(ExecWyran, BadTranscendentalGroupsStop) {
  const Slot rcp = A("RCP_e", 2, 0, R(1, 0));
  const Slot mul = A("MULLO_INT", 3, 0, R(1, 1), R(1, 3));
  Slot otherSource = rcp;
  otherSource.f.s0 = R(1, 2);
  otherSource.f.dstChan = 2;
  otherSource.f.wm = false;
  std::vector<Slot> mixed = Copies(rcp, {0, 1}, 0);
  mixed.push_back(otherSource);
  const struct {
    const char* what;
    std::vector<Slot> group;
    const char* message;
  } cases[] = {
      {"two copies", Copies(rcp, {0, 1}, 0), "not copied over x, y and z"},
      {"a copy reading another source", mixed, "not copied over x, y and z"},
      {"an integer multiply in three slots", Copies(mul, {0, 1, 2}, 0), "not copied over x, y, z and w"},
      {"two slots on one channel", {A("MOV", 2, 0, R(1, 0)), A("MOV", 2, 0, R(1, 2))}, "no free unit"},
  };
  for (const auto& c : cases) {
    Builder b(kWyran);
    b.Alu(kAluCf, {{c.group}});
    b.End();
    const auto r = RunBuilt(b, Lanes(4, LaneValues), kStagePixel, false);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.what << ": " << r.error;
    EXPECT_NE(r.error.find("group 0 slot"), std::string::npos) << c.what << ": " << r.error;
  }
}

// A counted loop of four trips: R1.x counts the trips, then a predicate set
// keeps the lanes whose limit R2.x is above it; the others leave by the
// execute-mask operation. BREAK: a lane stops counting at its limit (R1.x =
// min(limit, 4)). CONTINUE: it skips the trip's rest, so R3.x counts the
// trips below the limit and every lane ends with R1.x = 4.
TEST(ExecWyran, ExecuteMaskBreakAndContinue) {
  constexpr std::uint32_t kBreak = 1, kContinue = 2;
  const std::int32_t limits[4] = {1, 2, 3, 9};
  for (std::uint32_t op : {kBreak, kContinue}) {
    Builder b(kWyran);
    b.Alu(kAluCf, {{{A("MOV", 1, 0, Zero())}}, {{A("MOV", 3, 0, Zero())}}});
    const int start = b.Cf(kCfLoopStart, [] { CfFields f; f.cfConst = 2; return f; }());
    b.Alu(kAluCf, {{{A("ADD_INT", 1, 0, R(1, 0), {250, 0})}}});
    b.Alu(kAluCf, {{{WithExecMaskOp(P("PREDGT_INT", 0, R(2, 0), R(1, 0), true, false), op)}}});
    b.Alu(kAluCf, {{{A("ADD_INT", 3, 0, R(3, 0), {250, 0})}}});
    const int end = b.Cf(kCfLoopEnd, [] { CfFields f; f.cfConst = 2; return f; }());
    b.SetAddr(start, static_cast<std::uint32_t>(end + 1));
    b.SetAddr(end, static_cast<std::uint32_t>(start + 1));
    b.Alu(kAluCf, {{{A("MOV", 4, 0, R(1, 0))}}, {{A("MOV", 4, 1, R(3, 0))}}});
    b.ExportOp(kExpExportDoneEndIsNext, [] {
      ExpFields e;
      e.rwGpr = 4;
      e.exportForm = true;
      return e;
    }());
    b.End();
    auto env = Lanes(4, [&](std::uint32_t i) { return std::vector<LaneGpr>{{2, {I(limits[i]), 0, 0, 0}}}; });
    env.intConstants[2] = {4, 0, 1, 0};
    const auto r = RunBuilt(b, env);
    ASSERT_TRUE(r.ok) << r.error;
    for (std::uint32_t l = 0; l < 4; ++l) {
      const ExportRecord* e = r.lanes[l].FindExport(ExportKind::Pixel, 0);
      ASSERT_NE(e, nullptr) << l;
      const std::int32_t below = std::min(limits[l] - 1, 4);
      if (op == kBreak) {
        EXPECT_EQ(e->value[0], I(std::min(limits[l], 4))) << "break, lane " << l;
        EXPECT_EQ(e->value[1], I(below)) << "break, lane " << l;
      } else {
        EXPECT_EQ(e->value[0], I(4)) << "continue, lane " << l;
        EXPECT_EQ(e->value[1], I(below)) << "continue, lane " << l;
      }
    }
  }
}

// MOVA_INT with destination GPR 0 loads A0.x whatever slot it takes; the
// next group reads R[A0.x + 5].
TEST(ExecWyran, MovaIntLoadsA0X) {
  Builder b(kWyran);
  Slot mova = A("MOVA_INT", 0, 1, R(1, 1));
  mova.f.wm = false;
  Slot read = A("MOV", 2, 0, Rel(R(5, 0)));
  read.f.indexMode = 0;
  b.Alu(kAluCf, {{{mova}}, {{read}}});
  b.Export(0, 0, 2, true);
  b.End();
  auto env = Lanes(4, [](std::uint32_t i) {
    std::vector<LaneGpr> in = LaneValues(i);
    for (std::uint32_t g = 5; g < 12; ++g) in.push_back({g, {F(float(10 * g)), 0, 0, 0}});
    return in;
  });
  const auto r = RunBuilt(b, env);
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 4; ++l)
    EXPECT_EQ(r.lanes[l].FindExport(ExportKind::Pixel, 0)->value[0], F(float(10 * (5 + l + 3)))) << l;
  // The index and branch registers are not modelled: the run stops.
  Builder cfIdx(kWyran);
  Slot idx = mova;
  idx.f.dstGpr = 2;
  cfIdx.Alu(kAluCf, {{{idx}}});
  cfIdx.End();
  const auto stop = RunBuilt(cfIdx, env, kStagePixel, false);
  EXPECT_FALSE(stop.ok);
  EXPECT_NE(stop.error.find("MOVA_INT"), std::string::npos) << stop.error;
}

}  // namespace
}  // namespace orv::vliwexec::test
