// Input programs as listings: the text reader gives back what the listing
// shows, and the pass runs on a program stated as text.
#include <gtest/gtest.h>

#include <regex>

#include "sc/peephole/tests/equivalence.h"
#include "sc/sv/tests/sc_text.h"

namespace orv::sc::testing {
namespace {

// Turns listings into programs with the text reader and checks the result in three ways: a built
// program must list the same after a round trip, broken text must be refused with an error, and a
// parsed program must go through the pass with equal results. This helper strips numbering so that
// two listings can be compared by shape.
std::string WithoutIds(const std::string& listing) {
  // Source ranges such as [0+4] survive, because the bracket pattern accepts only digits and
  // spaces; predecessor and successor lists go.
  return std::regex_replace(std::regex_replace(listing, std::regex("#[0-9]+ "), "# "),
                            std::regex("block [0-9]+|@[0-9]+|\\[[0-9 ]*\\]|idom [0-9-]+"), "");
}

TEST(SCText, AListingReadsBackToTheSameProgram) {
  PeepholeRig r;
  SCOperand* x = r.D(r.b.laneInput);
  SCInst* mask = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat), 20.0f);
  SCInst *t = nullptr, *e = nullptr;
  r.b.IfElse(r.D(mask), [&] { t = r.Op(SCOpcode::v_add_i32, {x, nullptr}, {0}); },
             [&] { e = r.Op(SCOpcode::v_mul_lo_u32, {x, nullptr}, {1}); });
  r.b.Export(0, {r.D(r.b.Phi(r.b.lastJoin, {r.D(t), r.D(e)}))});
  r.b.Finish();
  const std::string text = SCListProgram(r.b.cfg);

  PeepholeRig again;
  auto* cfg = ArenaMake<SCCFG>(again.c->arenas[kSCShaderArena], again.c);
  SCTextReader reader(again.c, cfg);
  std::string error;
  ASSERT_TRUE(reader.Read(text, &error)) << error;
  EXPECT_EQ(WithoutIds(SCListProgram(cfg)), WithoutIds(text));
  std::string problem;
  EXPECT_TRUE(SCValidateProgram(cfg, &problem)) << problem;
  // Regions nest as written.
  const SCBlock* header = static_cast<const SCBlock*>(cfg->blocks.First()->next);
  ASSERT_TRUE(header->region->IsIfThenElse());
  EXPECT_TRUE(header->region->parent->IsFunction());
}

TEST(SCText, BrokenLinesAreNamed) {
  PeepholeRig r;
  auto* cfg = ArenaMake<SCCFG>(r.c->arenas[kSCShaderArena], r.c);
  // In order: an instruction before any block, an unknown mnemonic, a successor that is never
  // defined, and a source without its offset and size.
  const char* bad[] = {"#1 v_mov_b32 %v0:4 <- imm(0x1):4 [0+0]",
                       "block 0 region main@0 preds [] succs [] idom -\n  #1 v_frob %v0:4 <-",
                       "block 0 region main@0 preds [] succs [7] idom -",
                       "block 0 region main@0 preds [] succs [] idom -\n  #1 v_mov_b32 %v0:4 <- imm(0x1):4"};
  for (const char* text : bad) {
    SCTextReader reader(r.c, cfg);
    std::string error;
    EXPECT_FALSE(reader.Read(text, &error)) << text;
    EXPECT_NE(error, "");
  }
}

constexpr PeepholeRow kTextRows[] = {
    {1, "MulAddToMad", "v_add_i32(v_mul_u32_u24(a, b) @0, c) => d = v_mad_u32_u24(a, b, c)"},
};

TEST(SCText, ThePassRunsOnAProgramGivenAsText) {
  PeepholeRig r;
  auto* cfg = ArenaMake<SCCFG>(r.c->arenas[kSCShaderArena], r.c);
  SCTextReader reader(r.c, cfg);
  std::string error;
  ASSERT_TRUE(reader.Read(R"(block 0 region main@0 preds [] succs [] idom -
  #1 init_opnd %v0:4 <-
  #2 v_mul_u32_u24 %v1:4 <- %v0:4 [0+4], imm(0x3):4 [0+4]
  #3 v_add_i32 %v2:4 <- %v1:4 [0+4], %v0:4 [0+4]
  #4 exp param0:16 <- %v2:4 [0+4]
)",
                          &error))
      << error;
  // The rig comes with a program of its own, so the compiler, the builder and the lane input (the
  // first instruction read) must all point at the parsed one before the pass runs.
  r.c->scCfg = cfg;
  r.Table(kTextRows);
  r.b.cfg = cfg;
  r.b.laneInput = reader.insts[0];
  r.ExpectEquivalentAfterPass();
  // The program computes x * 3 + x, so x = 5 must give 20 whether by multiply and add or by the
  // single mad.
  EXPECT_EQ(CountOpcode(cfg, SCOpcode::v_mad_u32_u24), 1u);
  EXPECT_EQ(CountOpcode(cfg, SCOpcode::v_add_i32), 0u);
}

}  // namespace
}  // namespace orv::sc::testing
