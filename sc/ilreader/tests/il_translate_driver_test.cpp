// The translation driver over whole IL programs: set-up and epilogue, the
// dispatch by translation class, one-to-one and per-channel translation.
#include "sc/ilreader/il_translate_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/compile_request.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/tests/il_translate_fixture.h"

namespace orv::sc::testing {
namespace {

struct Case {
  const char* il;
  const char* ir;
};

void ExpectListings(std::initializer_list<Case> cases, const std::function<void(IlTranslateFixture&)>& setup = {},
                    const std::string& header = "il_ps_2_0") {
  for (const Case& k : cases) {
    IlTranslateFixture f;
    if (setup) setup(f);
    ASSERT_EQ(f.Translate(k.il, header), 0) << k.il;
    EXPECT_EQ(f.Listing(), k.ir) << k.il;
    f.ExpectValid();
  }
}

TEST(IlTranslateDriver, DestinationCases) {
  ExpectListings({
      {"mov r0, r1",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:0.xyzw, r0:1.xyzw\n"
       "EXIT:\n"},
      {"mov_x2 r0, r1",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:0.xyzw shift(1), r0:1.xyzw\n"
       "EXIT:\n"},
      {"mov_x8 r0, r1",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (8, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrMulFloat r0:0.xyzw, r0:-1.xyzw, r13:-1.xxxx\n"
       "EXIT:\n"},
      {"mov r0.0y1_, r1",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (0, _, _, _)\n"
       "  IrLoadConst r13:-2.xyzw = (1, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrMovFloat r0:-1.x___, r13:-1.xxxx\n"
       "  IrMovFloat r0:-1.__z_, r13:-2.xxxx\n"
       "  IrMovFloat r0:0.xyz_, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"mov_sat r0.xy, r1",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:0.xy__ sat, r0:1.xyzw\n"
       "EXIT:\n"},
      {"mov_x8_sat r0.0y1_, r1",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (8, _, _, _)\n"
       "  IrLoadConst r13:-2.xyzw = (0, _, _, _)\n"
       "  IrLoadConst r13:-3.xyzw = (1, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrMulFloat r0:-1.xyzw, r0:-1.xyzw, r13:-1.xxxx\n"
       "  IrMovFloat r0:-1.x___, r13:-2.xxxx\n"
       "  IrMovFloat r0:-1.__z_, r13:-3.xxxx\n"
       "  IrMovFloat r0:0.xyz_ sat, r0:-1.xyzw\n"
       "EXIT:\n"},
  });
}

TEST(IlTranslateDriver, SourceCases) {
  ExpectListings({
      {"mov r0, r1.x11w",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (1, 0, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrMovFloat r0:-1._yz_, r13:-1.yxxy\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"mov r0, r1.0000",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (0, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r13:-1.xxxx\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xxxx\n"
       "EXIT:\n"},
      {"mov r0, r1_bias_x2",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (2, _, _, _)\n"
       "  IrLoadConst r13:-2.xyzw = (1, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMulAddFloat r0:-1.xyzw, r0:1.xyzw, r13:-1.xxxx, -r13:-2.xxxx\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"mov r0, r1_invert",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (1, _, _, _)\n"
       "SIMPLE:\n"
       "  IrAddFloat r0:-1.xyzw, -r0:1.xyzw, r13:-1.xxxx\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"mov r0, r1_sign",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (1, _, _, _)\n"
       "SIMPLE:\n"
       "  IrCndGTFloat r0:-1.xyzw, r0:1.xyzw, r13:-1.xxxx, r0:1.xyzw\n"
       "  IrCndGEFloat r0:-1.xyzw, r0:-1.xyzw, r0:-1.xyzw, -r13:-1.xxxx\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"mov r0, r1.yxzw_divcomp(z)",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrRecipIEEE r0:-1.___w, r0:1.zzzz\n"
       "  IrMulFloat r0:-1.xy__, r0:1.yxzw, r0:-1.wwww\n"
       "  IrMovFloat r0:-1.__zw, r0:1.yxzw\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"iadd r0, r1_neg(xz), r2",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (0, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrSubInt r0:-1.x_z_, r13:-1.xxxx, r0:-1.xyzw\n"
       "  IrAddInt r0:0.xyzw, r0:-1.xyzw, r0:2.xyzw\n"
       "EXIT:\n"},
      {"add r0, r1_neg(xz), r2",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
       "  IrMovFloat r0:-1.x_z_, -r0:-1.xyzw\n"
       "  IrAddFloat r0:0.xyzw, r0:-1.xyzw, r0:2.xyzw\n"
       "EXIT:\n"},
      {"add r0, r1_neg(xyzw), r2",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrAddFloat r0:0.xyzw, -r0:1.xyzw, r0:2.xyzw\n"
       "EXIT:\n"},
      // A select moves bits: the float negate goes through a float copy.
      {"cmov_logical r0, r1, r2_neg(xyzw), r3",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrMovFloat r0:-1.xyzw, -r0:2.xyzw\n"
       "  IrCndEInt r0:0.xyzw, r0:1.xyzw, r0:3.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"dadd r0, r1_neg(xz), r2",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrAddFlt64 r0:0.xyzw, r0:1.xyzw, r0:2.xyzw\n"
       "EXIT:\n"},
      // A divide after an earlier step: the reciprocal gets its own
      // temporary instead of overwriting w of the value it divides.
      {"mov r0, r1_x2_divcomp(w)",
       "ENTRY:\n"
       "  IrLoadConst r13:-1.xyzw = (2, _, _, _)\n"
       "SIMPLE:\n"
       "  IrMulFloat r0:-1.xyzw, r0:1.xyzw, r13:-1.xxxx\n"
       "  IrRecipIEEE r0:-2.___w, r0:-1.wwww\n"
       "  IrMulFloat r0:-1.xyz_, r0:-1.xyzw, r0:-2.wwww\n"
       "  IrMovFloat r0:-1.___w, r0:-1.xyzw\n"
       "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
       "EXIT:\n"},
      {"dadd r0, r1_neg(yz), r2",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrAddFlt64 r0:0.xyzw, -r0:1.xyzw, r0:2.xyzw\n"
       "EXIT:\n"},
  });
}

TEST(IlTranslateDriver, DirectAndPerChannel) {
  ExpectListings({
      {"add r0, v0, v1\nmov o0, r0",
       "ENTRY:\n"
       "  IrLoadInterp r41:0.xyzw\n"
       "SIMPLE:\n"
       "  IrAddFloat r0:0.xyzw, r29:0.xyzw, r29:1.xyzw\n"
       "  IrMovFloat r41:0.xyzw, r0:0.xyzw\n"
       "EXIT:\n"},
      {"exp_vec r1.xyz, r0",
       "ENTRY:\n"
       "SIMPLE:\n"
       "  IrExp r0:-32.x___, r0:0.xyzw\n"
       "  IrExp r0:-32._y__, r0:0.xyzw\n"
       "  IrExp r0:-32.__z_, r0:0.xyzw\n"
       "  IrMovFloat r0:1.xyz_, r0:-32.xyzw\n"
       "EXIT:\n"},
  });
}


TEST(IlTranslateDriver, EmitAfterAnotherProgramEndsTheTranslation) {
  for (uint32_t flag : {17u, 21u}) {
    IlTranslateFixture f;
    f.prepare = [&](IlTranslator& t) { t.cfg->SetFlag(flag); };
    ASSERT_EQ(f.Translate("mov r0, r1\nemit\nmov r2, r3"), 0);
    EXPECT_EQ(f.Listing(), "ENTRY:\nSIMPLE:\n  IrMovFloat r0:0.xyzw, r0:1.xyzw\nEXIT:\n");
    EXPECT_TRUE(f.cfg->TestFlag(0));  // the epilogue ran
    f.ExpectValid();
  }
}

// A program that hands its outputs to a following one is refused: the
// following program's reading of them is not built.
TEST(IlTranslateDriver, AFollowingProgramIsRefused) {
  IlTranslateFixture f;
  const tamsel::test::Assembled second = tamsel::test::Assemble("il_ps_2_0\nmov r0, r1\nend\n");
  f.prepare = [&](IlTranslator& t) {
    t.reader.SetFollowingProgram(second.words.data(), static_cast<uint32_t>(second.words.size()));
  };
  EXPECT_EQ(f.Translate("dcl_output_generic o1\nmov o1, r0", "il_vs_2_0"), 13);
}

// An `emit` that ends the translation inside constructs closes them,
// innermost first, so the blocks are whole; the same program without the
// stop is refused when it ends with them open.
TEST(IlTranslateDriver, EmitStopClosesOpenConstructs) {
  struct Stop {
    const char* body;
    int ifs;
    int loops;
  };
  const Stop stops[] = {
      {"if_logicalnz r0.x\nmov r1, r2\nemit\nendif", 1, 0},
      {"if_logicalnz r0.x\nelse\nmov r1, r2\nemit\nendif", 1, 0},
      {"whileloop\nmov r1, r2\nemit\nendloop", 0, 1},
      {"whileloop\nif_logicalnz r0.x\nemit\nendif\nendloop", 1, 1},
      {"if_logicalnz r0.x\nwhileloop\nemit\nendloop\nendif", 1, 1},
      {"switch r0.x\ncase 1\nmov r1, r2\nemit\nbreak\nendswitch", 1, 0},
      {"switch r0.x\ncase 1\nbreak\ncase 2\nif_logicalnz r0.y\nemit\nendif\nbreak\nendswitch", 3, 0},
      {"switch r0.x\nemit\nendswitch", 0, 0},
  };
  for (const Stop& k : stops) {
    IlTranslateFixture f;
    // The chip's table sends loops to scripts whose block ops are not built:
    // the class-1 loop handlers stand in for them.
    f.chipSetup = [](HwLimits& chip) {
      const uint32_t handlerClass = 1;
      for (const char* name : {"whileloop", "endloop", "case", "break", "endswitch"})
        std::memcpy(&chip.ilOpcodeTable[il::IlOpcodeByName(name)][8], &handlerClass, 4);
      static_cast<TestChip&>(chip).config.intCondition = [](int32_t, int32_t reg, int32_t, int32_t, uint32_t, Block*,
                                                            Compiler* c) {
        IRInst* cmp = NewIRInst(IrOp::IrCmp1D, c);
        ConditionWord(cmp) = 7;
        cmp->SetOperandNumKind(1, reg, 0, c);
        return cmp;
      };
    };
    f.prepare = [](IlTranslator& t) {
      t.cfg->SetFlag(17);
      t.handlers[il::IlOpcodeByName("whileloop")] = [](IlTranslator& x) {
        OpenLoop(x.build, x.reader, x.blocks, true);
        return true;
      };
      t.handlers[il::IlOpcodeByName("endloop")] = [](IlTranslator& x) {
        EndLoopBlock(x.build, x.reader, x.blocks);
        return true;
      };
      t.handlers[il::IlOpcodeByName("case")] = [](IlTranslator& x) {
        OpenIf(x.build, x.reader, x.blocks, IlConditionKind::Case);
        return true;
      };
      t.handlers[il::IlOpcodeByName("break")] = [](IlTranslator& x) {
        BreakByConstruct(x.build, x.reader, x.blocks);
        return true;
      };
      t.handlers[il::IlOpcodeByName("endswitch")] = [](IlTranslator& x) {
        EndSwitchOp(x.build, x.reader, x.blocks);
        return true;
      };
    };
    ASSERT_EQ(f.Translate(k.body), 0) << k.body;
    EXPECT_TRUE(f.translator->blocks.ifStack.empty()) << k.body;
    EXPECT_TRUE(f.translator->blocks.loopStack.empty()) << k.body;
    EXPECT_TRUE(f.translator->blocks.switchStack.empty()) << k.body;
    int ifs = 0, loops = 0;
    for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b)) {
      ifs += b->IsIfFooter() ? 1 : 0;
      loops += b->IsLoopFooter() ? 1 : 0;
    }
    EXPECT_EQ(ifs, k.ifs) << k.body;
    EXPECT_EQ(loops, k.loops) << k.body;
    f.ExpectValid();
  }
  // Without the stop, a program ending inside an if is refused.
  IlTranslateFixture open;
  std::vector<uint32_t> words = tamsel::test::Assemble("il_ps_2_0\nif_logicalnz r0.x\nmov r1, r2\nendif\nend\n").words;
  words.erase(words.end() - 2);  // endif
  EXPECT_EQ(open.Words(words), kStatusInternal);
}

bool CountingHandler(IlTranslator& t) {
  ++t.emitCount;
  return false;
}

TEST(IlTranslateDriver, DispatchByTranslationClass) {
  // A class-1 opcode without a registered handler fails at its offset.
  IlTranslateFixture missing;
  missing.prepare = [](IlTranslator& t) { t.handlers[il::IlOpcodeByName("dcl_cb")] = nullptr; };
  EXPECT_EQ(missing.Translate("mov r0, r1\ndcl_cb cb0[4]"), kStatusInternal);
  EXPECT_EQ(missing.c->failureValue, 5u);  // dcl_cb's word offset
  // A registered handler runs; returning early appends nothing.
  IlTranslateFixture handled;
  handled.prepare = [](IlTranslator& t) { t.handlers[il::IlOpcodeByName("dcl_cb")] = &CountingHandler; };
  ASSERT_EQ(handled.Translate("dcl_cb cb0[4]\ndcl_cb cb1[4]"), 0);
  EXPECT_EQ(handled.translator->emitCount, 2);
  // Scripts run through the interpreter; without it they fail.
  IlTranslateFixture script;
  ASSERT_EQ(script.Translate("rcp r0, r1"), 0);
  script.ExpectValid();
  IlTranslateFixture noScript;
  noScript.prepare = [](IlTranslator& t) { t.classTranslations.script = nullptr; };
  EXPECT_EQ(noScript.Translate("rcp r0, r1"), kStatusInternal);
  // Class 3 fails with 19.
  IlTranslateFixture unsupported;
  unsupported.chipSetup = [](HwLimits& chip) {
    const uint32_t unsupportedClass = 3;
    std::memcpy(&chip.ilOpcodeTable[il::IlOpcodeByName("mov")][8], &unsupportedClass, 4);
  };
  EXPECT_EQ(unsupported.Translate("mov r0, r1"), kStatusUnsupportedOpcode);
}

TEST(IlTranslateDriver, OneChannelOpcodesReadTheirChannel) {
  const auto scalarAdd = [](IlTranslateFixture& f) {
    f.chipSetup = [](HwLimits& chip) {
      chip.flagWord |= kChipFlagOpcodeCapBit2;
      chip.GetOpcodeCapTable()[IrOp::IrAddFloat].words[0] |= 1u << 2;
      chip.GetOpcodeCapTable()[IrOp::IrRecipIEEE].words[0] |= 1u << 2;
    };
  };
  ExpectListings(
      {
          // Class 5: source 1 reads w, the others x.
          {"add r0, r1, r2.yzwx",
           "ENTRY:\n"
           "SIMPLE:\n"
           "  IrAddFloat r0:0.xyzw, r0:1.wwww, r0:2.yyyy\n"
           "EXIT:\n"},
          // Class 8: each channel's instruction reads that channel.
          {"rcp_vec r1.xy, r0.yxzw",
           "ENTRY:\n"
           "SIMPLE:\n"
           "  IrRecipIEEE r0:-32.x___, r0:0.yyyy\n"
           "  IrRecipIEEE r0:-32._y__, r0:0.xxxx\n"
           "  IrMovFloat r0:1.xy__, r0:-32.xyzw\n"
           "EXIT:\n"},
      },
      scalarAdd);
}

TEST(IlTranslateDriver, GeometryExportFollowsItsWriteInOneList) {
  // A geometry shader's export of a special output moves behind each write
  // and stays live (found by the translation fuzzer: it was linked into two
  // blocks, then a second write linked it into its list twice).
  for (const Case& k : std::initializer_list<Case>{
           {"mov oMask.x, r1\nmov r3, r2",
            "ENTRY:\n"
            "SIMPLE:\n"
            "  IrMovFloat r78:0.x___, r0:1.xyzw\n"
            "  IrExportFloat r78:0.___w, r0:-32.xxxx\n"
            "  IrMovFloat r0:3.xyzw, r0:2.xyzw\n"
            "EXIT:\n"},
           {"mov oMask.x, r1\nmov oMask.x, r2\nmov r3, r2",
            "ENTRY:\n"
            "SIMPLE:\n"
            "  IrMovFloat r78:0.x___, r0:1.xyzw\n"
            "  IrMovFloat r78:0.x___, r0:2.xyzw\n"
            "  IrExportFloat r78:0.___w, r0:-32.xxxx\n"
            "  IrMovFloat r0:3.xyzw, r0:2.xyzw\n"
            "EXIT:\n"},
       }) {
    IlTranslateFixture f;
    ASSERT_EQ(f.Translate(k.il, "il_gs_2_0"), 0) << k.il;
    f.ExpectValid();
    EXPECT_EQ(f.Listing(), k.ir) << k.il;
    for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        EXPECT_TRUE(i->flags[0] & kInstInBlock) << k.il;
  }
}

// Geometry outputs go to the ring: the instruction writes a temporary that
// the export reads, with the output's kind and number; a shifted value is
// the one exported; a relative output exports at its address.
TEST(IlTranslateDriver, GeometryOutputsGoToTheRing) {
  ExpectListings(
      {
          {"dcl_output_generic o2\nadd o2.xy, r1, r2",
           "ENTRY:\n"
           "SIMPLE:\n"
           "  IrAddFloat r0:-1.xy__, r0:1.xyzw, r0:2.xyzw\n"
           "  IrExportRing r49:0.xy__, r0:-1.xyzw\n"
           "EXIT:\n"
           "  IrExportFloat r49:0.x___, r49:0.xxxx\n"},
          // The multiply by 4.0 is the value exported.
          {"dcl_output_generic o2\nmul_x4 o2, r1, r2",
           "ENTRY:\n"
           "  IrLoadConst r13:-1.xyzw = (4, _, _, _)\n"
           "SIMPLE:\n"
           "  IrMulFloat r0:-1.xyzw, r0:1.xyzw, r0:2.xyzw\n"
           "  IrMulFloat r0:-2.xyzw, r0:-1.xyzw, r13:-1.xxxx\n"
           "  IrExportRing r49:0.xyzw, r0:-2.xyzw\n"
           "EXIT:\n"
           "  IrExportFloat r49:0.x___, r49:0.xxxx\n"},
          // The address component moves to x of a temporary the export reads.
          {"dcl_output_generic o2\nmov o[r3.y+1], r1",
           "ENTRY:\n"
           "  IrLoadConst r13:-1.xyzw = (1, _, _, _)\n"
           "SIMPLE:\n"
           "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
           "  IrAddInt r0:-2._y__, r0:3.yyyy, r13:-1.xxxx\n"
           "  IrMovFloat r0:-3.xyzw, r0:-2.yyyy\n"
           "  IrExportRing r49:0.xyzw, r0:-1.xyzw, r0:-3.xxxx\n"
           "EXIT:\n"
           "  IrExportFloat r49:0.x___, r49:0.xxxx\n"},
      },
      [](IlTranslateFixture& f) {
        f.chipSetup = [](HwLimits& chip) { chip.maxOutputShift = 1; };
      },
      "il_gs_2_0");
  for (const char* decl : {"dcl_output_generic o2\n", "dcl_output_position o2\n"}) {
    IlTranslateFixture f;
    ASSERT_EQ(f.Translate(std::string(decl) + "mov o2, r1", "il_gs_2_0"), 0) << decl;
    IRInst* ring = nullptr;
    for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if (i->Opcode() == IrOp::IrExportRing) ring = i;
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->OpWord(17), 41u);
    EXPECT_EQ(ring->OpWord(18), 2u);
    const bool position = std::string(decl).find("position") != std::string::npos;
    EXPECT_EQ(ring->OpWord(9) == 0, position) << decl;
    f.ExpectValid();
  }
}

// A per-vertex input of a geometry shader is fetched ahead of the
// instruction, which reads the fetched value with its modifiers; inputs of a
// patch primitive and address-indexed inputs go through the chip, and one that
// names no register fails.
TEST(IlTranslateDriver, PerVertexInputsAreFetchedAheadOfTheInstruction) {
  IlTranslateFixture f;
  ASSERT_EQ(f.Translate("dcl_input_generic v3\nadd r0, v[1][3]_neg(x), r1", "il_gs_2_0"), 0) << f.c->failureValue;
  const std::string listing = f.Listing();
  const size_t add = listing.find("IrAddFloat r0:0.xyzw, r0:");
  ASSERT_NE(add, std::string::npos) << listing;
  EXPECT_LT(listing.find("IrLoad"), add) << listing;
  f.ExpectValid();
  IRInst* sum = nullptr;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->Opcode() == IrOp::IrAddFloat) sum = i;
  ASSERT_NE(sum, nullptr);
  // The partial negation applies to a copy of the fetched value.
  EXPECT_NE(listing.find("IrFetchVertex r0:-1.xyzw"), std::string::npos) << listing;
  EXPECT_NE(listing.find("IrMovFloat r0:-2.xyzw, r0:-1.xyzw\n  IrMovFloat r0:-2.x___, -r0:-2.xyzw"), std::string::npos)
      << listing;
  EXPECT_EQ(sum->ops[1].number, -2);

  for (const char* body : {"dcl_input_primitive_patch4\ndcl_input_generic v3\nmov r0, v[1][3]",
                           "dcl_input_generic v3\nmov r0, v[r1.x+2]"}) {
    IlTranslateFixture chipRead;
    EXPECT_EQ(chipRead.Translate(body, "il_gs_2_0"), kStatusInternal) << body;  // the test chip reads nothing
  }
}

// A loop-relative output is written through a loop-indexed output register
// (`OLI`) that counts from the immediate; without modifiers a copy carries
// the value, so the index is never dropped.
TEST(IlTranslateDriver, LoopRelativeOutputsTakeALoopIndexedRegister) {
  struct Rel {
    const char* il;
    const char* ir;
  };
  for (const Rel& k : std::initializer_list<Rel>{
           {"mov o[aL+1], r1",
            "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
            "  IrMovFloat r47:1.xyzw, r0:-1.xyzw\n"},
           {"mov_sat o[aL+1].xy, r1",
            "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
            "  IrMovFloat r47:1.xy__ sat, r0:-1.xyzw\n"},
       }) {
    IlTranslateFixture f;
    ASSERT_EQ(f.Translate(std::string("dcl_output_generic o1\n") + k.il, "il_vs_2_0"), 0) << k.il;
    const std::string listing = f.Listing();
    EXPECT_NE(listing.find(k.ir), std::string::npos) << k.il << "\n" << listing;
    ASSERT_EQ(f.translator->build.indexBases.size(), 1u) << k.il;
    EXPECT_EQ(f.translator->build.indexBases[0].kind, 47u);
    EXPECT_EQ(f.translator->build.indexBases[0].base, 1);
    EXPECT_NE(f.translator->build.loopIndexedOutputKind, 0u);
    f.ExpectValid();
  }
}

// Inputs of the legacy types indexed by the loop counter read a loop-indexed
// input register (`VLI`) loaded in the loop header; the declared input type
// has no loop-relative form and is refused.
TEST(IlTranslateDriver, LoopRelativeInputsTakeALoopIndexedRegister) {
  constexpr const char* kLoop =
      "LOOP_HEADER:\n"
      "  IrLoopStart r44:0.xyzw, r4:0.xyzw\n"
      "  IrLoopIndex r46:1.xyzw, r44:0.xyzw\n"
      "SIMPLE:\n"
      "  IrAddFloat r0:0.xyzw, r0:0.xyzw, r46:1.xyzw\n";
  struct Rel {
    const char* header;
    const char* reg;
    bool vertexInputs;  // noted as indexed vertex inputs, else as indexed inputs of the type's kind
  };
  for (const Rel& k : std::initializer_list<Rel>{{"il_vs_1_1", "v", true},
                                                 {"il_ps_2_0", "vt", false},
                                                 {"il_ps_2_0", "vinterp", false},
                                                 {"il_ps_2_0", "vpixin", false}}) {
    IlTranslateFixture f;
    const std::string body = std::string("loop i0\nadd r0, r0, ") + k.reg + "[aL+3]\nendloop\n";
    ASSERT_EQ(f.Translate(body, k.header), 0) << k.reg;
    const std::string listing = f.Listing();
    EXPECT_NE(listing.find(kLoop), std::string::npos) << k.reg << "\n" << listing;
    const IlBuildState& build = f.translator->build;
    ASSERT_EQ(build.indexBases.size(), 1u) << k.reg;
    EXPECT_EQ(build.indexBases[0].kind, 46u);
    EXPECT_EQ(build.indexBases[0].base, 3);
    EXPECT_EQ(build.indexedVertexInputs, k.vertexInputs) << k.reg;
    EXPECT_EQ(build.indexedInputs, !k.vertexInputs) << k.reg;
    if (!k.vertexInputs) { EXPECT_NE(build.indexedInputKind, 0u) << k.reg; }
    f.ExpectValid();
  }
  IlTranslateFixture declared;
  EXPECT_EQ(declared.Translate("dcl_input_generic v0\nloop i0\nadd r0, r0, v[aL+1]\nendloop\n", "il_vs_2_0"),
            kStatusInternal);
}

TEST(IlTranslateDriver, RegisterTypeWithoutARegisterIsRefused) {
  // Type 63 is past every stage's register map.
  IlTranslateFixture f;
  tamsel::test::Assembled a = tamsel::test::Assemble("il_ps_2_0\nmov r0, r1\nend\n");
  ASSERT_EQ(a.result, 1);
  a.words[4] |= 63u << 16;
  EXPECT_EQ(f.Words(a.words), kStatusInternal);
}

TEST(IlTranslateDriver, OperandTokenHighNumberBitIsRefused) {
  for (uint32_t operand : {3u, 4u}) {  // the destination, the source
    IlTranslateFixture f;
    tamsel::test::Assembled a = tamsel::test::Assemble("il_ps_2_0\nmov r0, r1\nend\n");
    ASSERT_EQ(a.result, 1);
    a.words[operand] |= 1u << 31;
    EXPECT_EQ(f.Words(a.words), kStatusInternal);
  }
}

TEST(IlTranslateDriver, VertexOutputsThroughATemporary) {
  // The assembler spells type-34 outputs like the older type 11: the
  // destination token is retyped after assembling.
  for (const Case& k : std::initializer_list<Case>{
           {"mov o0.xy, r1",
            "ENTRY:\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:-32.xy__, r0:1.xyzw\n"
            "  IrMovFloat r41:0.xy__, r0:-32.xyzw\n"
            "EXIT:\n"
            "  IrExportFloat r41:0.xy__, r0:-33.xyzw\n"},
           // The refused shift's multiply feeds the output's temporary.
           {"mov_x8 o0.xyz, r1",
            "ENTRY:\n"
            "  IrLoadConst r13:-1.xyzw = (8, _, _, _)\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
            "  IrMulFloat r0:-32.xyzw, r0:-1.xyzw, r13:-1.xxxx\n"
            "  IrMovFloat r41:0.xyz_, r0:-32.xyzw\n"
            "EXIT:\n"
            "  IrExportFloat r41:0.xyz_, r0:-33.xyzw\n"},
       }) {
    IlTranslateFixture f;
    f.prepare = [](IlTranslator& t) { t.cfg->flags[0] |= 0x100000; };
    f.chipSetup = [](HwLimits& chip) { chip.maxOutputShift = 0; };
    tamsel::test::Assembled a = tamsel::test::Assemble(std::string("il_vs_2_0\n") + k.il + "\nend\n");
    ASSERT_EQ(a.result, 1);
    a.words[3] = (a.words[3] & ~(0x3Fu << 16)) | 34u << 16;
    ASSERT_EQ(f.Words(a.words), 0) << k.il;
    EXPECT_EQ(f.Listing(), k.ir) << k.il;
    f.ExpectValid();
  }
}
TEST(IlTranslateDriver, SourceClampTakesTheRemainingModifiers) {
  IlTranslateFixture f;
  tamsel::test::Assembled a = tamsel::test::Assemble("il_ps_2_0\nmov r0, r1_neg(xyzw)_abs\nend\n");
  ASSERT_EQ(a.result, 1);
  a.words[5] |= 1u << 24;  // the source clamp, which the assembler does not read
  ASSERT_EQ(f.Words(a.words), 0);
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:-1.xyzw sat, -|r0:1|.xyzw\n"
            "  IrMovFloat r0:0.xyzw, r0:-1.xyzw\n"
            "EXIT:\n");
  f.ExpectValid();
}

TEST(IlTranslateDriver, VertexOutputThroughAnAddress) {
  // The assembler has no spelling for a type-34 output with an address: an
  // indexed-array destination of the same shape is retyped.
  for (bool oneRecord : {false, true}) {
    IlTranslateFixture f;
    StageRecord record{};
    CompileRequest request{};
    request.current = request.vertexSide = request.pixelSide = &record;
    if (oneRecord) f.c->request = &request;
    tamsel::test::Assembled a = tamsel::test::Assemble("il_vs_2_0\nmov x0[r2.y+1].xy, r1\nend\n");
    ASSERT_EQ(a.result, 1);
    a.words[3] = (a.words[3] & ~(0x3Fu << 16 | 0xFFFFu)) | 34u << 16;
    ASSERT_EQ(f.Words(a.words), 0);
    f.c->request = nullptr;
    EXPECT_EQ(f.Listing(), std::string("ENTRY:\n"
                                       "  IrLoadConst r13:-1.xyzw = (1, _, _, _)\n"
                                       "SIMPLE:\n"
                                       "  IrMovFloat r0:-32.xy__, r0:1.xyzw\n"
                                       "  IrAddInt r0:-1.xyzw, r0:2.yyyy, r13:-1.xxxx\n") +
                               (oneRecord ? "  IrProjection r62:1.xyzw, r0:-1.xxxx\n" : "") +
                               "  IrMovFloat r76:0.xy__, r0:-32.xyzw\n"
                               "EXIT:\n");
    f.ExpectValid();
    // The index is the move's extra source: the address temporary, or the
    // vertex index register the projection fills.
    const IRInst* out = f.translator->blocks.current->FirstInst();
    while (out && out->ops[0].kind != 76) out = f.translator->blocks.current->NextInst(out);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->sourceCount, 2);
    const IROperand* index = out->GetOperand(2);
    EXPECT_EQ(index->number, oneRecord ? 1 : -1);
    EXPECT_EQ(index->kind, oneRecord ? 62u : 0u);
    if (!oneRecord) {
      EXPECT_EQ(index->swizzle, 0u);
    }
    EXPECT_TRUE(f.cfg->flags[0] & 0x20);
  }
}

TEST(IlTranslateDriver, StencilExportSplitOnTheScalarBackEnd) {
  for (const Case& k : std::initializer_list<Case>{
           {"mov oStencil.xy, r1",
            "ENTRY:\n"
            "SIMPLE:\n"
            "  IrMovFloat r122:1._y__, r0:1.xyzw\n"
            "  IrMovFloat r9:0.x___, r0:1.xyzw\n"
            "EXIT:\n"
            "  IrExportFloat r9:0._y__, r0:-33.xxxx\n"
            "  IrExportFloat r122:1._y__, r0:-32.yyyy\n"},
           // Without x the stencil move takes the instruction's place.
           {"mov oStencil._y, r1",
            "ENTRY:\n"
            "SIMPLE:\n"
            "  IrMovFloat r122:1._y__, r0:1.xyzw\n"
            "EXIT:\n"
            "  IrExportFloat r122:1._y__, r0:-32.yyyy\n"},
           {"mov oDepth.xy, r1",
            "ENTRY:\n"
            "SIMPLE:\n"
            "  IrMovFloat r8:0.xy__, r0:1.xyzw\n"
            "EXIT:\n"
            "  IrExportFloat r8:0.___w, r0:-32.xxxx\n"},
       }) {
    IlTranslateFixture f;
    f.chipSetup = [](HwLimits& chip) { static_cast<TestChip&>(chip).config.scalarBackEnd = true; };
    ASSERT_EQ(f.Translate(k.il), 0) << k.il;
    EXPECT_EQ(f.Listing(), k.ir) << k.il;
    f.ExpectValid();
  }
}

// A move of the timer reads the counter alone in a barrier block; the move
// follows in a new block and reads the sampled value.
TEST(IlTranslateDriver, TimerReadSitsAloneInABarrierBlock) {
  IlTranslateFixture f;
  ASSERT_EQ(f.Translate("add r1, r2, r3\nmov r0.xy, Tmr0\nmov r4, r0"), 0) << f.c->failureValue;
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r118:0.xyzw\n"
            "SIMPLE:\n"
            "  IrAddFloat r0:1.xyzw, r0:2.xyzw, r0:3.xyzw\n"
            "BARRIER:\n"
            "  IrTimer r0:-32.xy__, r118:0.xyzw\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:0.xy__, r0:-32.xyzw\n"
            "  IrMovFloat r0:4.xyzw, r0:0.xyzw\n"
            "EXIT:\n");
  f.ExpectValid();
  EXPECT_EQ(f.cfg->barrierBlockCount, 1);
  Block* barrier = f.cfg->NextBlock(f.cfg->NextBlock(f.cfg->FirstBlock()));
  ASSERT_TRUE(barrier->IsSyncBarrier());
  IRInst* timer = static_cast<SyncBarrierBlock*>(barrier)->GetBarrier();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->TestFlag(8));
  EXPECT_EQ(timer->block, barrier);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// The registered groups work on the driver's one block state: an if (a
// script whose block ops run on the driver's stacks) and a call of a function
// after `endmain`, the exit reached once.
TEST(IlTranslateDriver, RegisteredFlowAndSubroutinesShareTheBlockState) {
  IlTranslateFixture branch;
  ASSERT_EQ(branch.Translate("ifnz r0.x\nmov r1, r2\nelse\nmov r1, r3\nendif\nmov r4, r1\n"), 0);
  branch.ExpectValid();
  EXPECT_TRUE(branch.translator->blocks.ifStack.empty());
  EXPECT_EQ(branch.cfg->exit->NumPredecessors(), 1u) << branch.Listing();

  IlTranslateFixture call;
  ASSERT_EQ(call.Translate("call 3\nmov r4, r1\nendmain\nfunc 3\nmov r5, r6\nret\n"), 0);
  // Functions follow the exit block, so the graph is checked without the
  // structured-layout rule.
  const IrReport report = ValidateIR(*call.cfg);
  EXPECT_TRUE(report.Ok()) << report.Text();
  EXPECT_TRUE(call.translator->mainEnded);
  // `endmain` leads to the exit; the epilogue adds no second edge.
  EXPECT_EQ(call.cfg->exit->NumPredecessors(), 1u) << call.Listing();

  // An if left open fails at the end.
  IlTranslateFixture open;
  EXPECT_EQ(open.Translate("ifnz r0.x\nmov r1, r2\n"), kStatusInternal);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// LDS element operations address the declared allocation: its offset (the
// sizes declared before it) is added to the element index.
TEST(IlTranslateDriver, LdsOperationsAddressTheDeclaredAllocation) {
  const std::string decls = "dcl_lds_id(1) 256\ndcl_lds_id(2) 64\n";
  const struct {
    std::string il;
    std::string ir;
  } cases[] = {
      {"lds_store_id(2) r1.x, r2.x",
       "  IrAddInt r0:-1.xyzw, r0:1.xxxx, r13:-1.xxxx\n"
       "  IrLDSWrite r90:0.xyzw, r0:-1.xyzw, r0:2.xxxx\n"},
      {"lds_load_id(1) r0.x, r1.x",
       "  IrAddInt r0:-1.xyzw, r0:1.xxxx, r13:-1.xxxx\n"
       "  IrLDSRead r0:0.x___, r0:-1.xyzw\n"},
      {"lds_read_add_id(2) r0.x, r1.x, r2.x",
       "  IrAddInt r0:-1.xyzw, r0:1.xxxx, r13:-1.xxxx\n"
       "  IrLDSReadAdd r90:0.xyzw, r0:-1.xyzw, r0:2.xxxx\n"
       "  IrProjection r0:0.x___, r90:0.xyzw\n"},
      {"lds_store_byte_id(2) r1.x, r2.x",
       "  IrAddInt r0:-1.xyzw, r0:1.xxxx, r13:-1.xxxx\n"
       "  IrLDSWriteByte r90:0.xyzw, r0:-1.xyzw, r0:2.xxxx\n"},
      {"lds_load_ushort_id(1) r0.x, r1.x",
       "  IrAddInt r0:-1.xyzw, r0:1.xxxx, r13:-1.xxxx\n"
       "  IrLDSReadUShort r0:0.x___, r0:-1.xyzw\n"},
      {"lds_cmp_id(2) r1.x, r2.x, r3.x",
       "  IrAddInt r0:-1.xyzw, r0:1.xxxx, r13:-1.xxxx\n"
       "  IrLDSCmp r90:0.xyzw, r0:-1.xyzw, r0:2.xxxx, r0:3.xxxx\n"},
  };
  for (const auto& k : cases) {
    IlTranslateFixture f;
    f.cfg->stage = 3;
    f.chipSetup = [](HwLimits& chip) { static_cast<TestChip&>(chip).config.scratchLimit = 1024; };
    ASSERT_EQ(f.Translate(decls + k.il, "il_cs_2_0"), 0) << k.il;
    const std::string listing = f.Listing();
    EXPECT_NE(listing.find(k.ir), std::string::npos) << k.il << "\n" << listing;
    const bool second = k.il.find("_id(2)") != std::string::npos;
    EXPECT_NE(listing.find(second ? "= (256, _, _, _)" : "= (0, _, _, _)"), std::string::npos) << listing;
    f.ExpectValid();
  }
  // GDS (Kivo family): the address in T1.x, the values in y and z, the
  // operation reading T1.
  const struct {
    std::string il;
    std::string ir;
  } gds[] = {
      {"gds_store_id(3) r1.x, r2.x",
       "  IrAddInt r0:-2.xyzw, r0:1.xxxx, r13:-1.xxxx\n"
       "  IrMovFloat r0:-1.x___, r0:-2.xxxx\n"
       "  IrMovFloat r0:-1._y__, r0:2.xxxx\n"
       "  IrGDSWrite r91:0.xyzw, r0:-1.xyxx\n"},
      {"gds_read_mskor_id(3) r0.x, r1.x, r2.x, r3.x",
       "  IrMovFloat r0:-1._y__, r0:2.xxxx\n"
       "  IrMovFloat r0:-1.__z_, r0:3.xxxx\n"
       "  IrGDSReadMskor r91:0.xyzw, r0:-1.xyzx\n"
       "  IrProjection r0:0.x___, r91:0.xyzw\n"},
      {"gds_load_id(0) r0.x, r1.x", "  IrGDSRead r0:0.x___, r0:-1.xxxx\n"},
  };
  for (const auto& k : gds) {
    IlTranslateFixture f;
    f.cfg->stage = 3;
    f.chipSetup = [](HwLimits& chip) { static_cast<TestChip&>(chip).config.scratchLimit = 1024; };
    ASSERT_EQ(f.Translate("dcl_gds_id(0) 64\ndcl_gds_id(3) 32\n" + k.il, "il_cs_2_0"), 0) << k.il;
    const std::string listing = f.Listing();
    EXPECT_NE(listing.find(k.ir), std::string::npos) << k.il << "\n" << listing;
    f.ExpectValid();
  }
  // An allocation never declared fails with its id.
  IlTranslateFixture f;
  f.chipSetup = [](HwLimits& chip) { static_cast<TestChip&>(chip).config.scratchLimit = 1024; };
  EXPECT_EQ(f.Translate(decls + "lds_load_id(7) r0.x, r1.x", "il_cs_2_0"), kStatusInternal);
  EXPECT_EQ(f.c->failureValue, 7u);
}

}  // namespace
}  // namespace orv::sc::testing


namespace orv::sc::testing {
namespace {

// The Ondrel family (a chip with the scalar back end): GDS operations read
// the address from T1.x and take their values as sources of their own; the
// 64-bit LDS and GDS forms are those of the 32-bit ones. The Kivo family
// moves GDS values into T1 and ignores the 64-bit forms.
TEST(IlTranslateDriver, OndrelMemoryOperationsTakeTheirValuesDirectly) {
  const std::string decls = "dcl_lds_id(1) 256\ndcl_gds_id(0) 64\ndcl_gds_id(3) 32\n";
  const struct {
    bool ondrel;
    std::string il;
    std::string ir;
  } cases[] = {
      {true, "gds_store_id(3) r1.x, r2.x",
       "  IrMovFloat r0:-1.x___, r0:-2.xxxx\n"
       "  IrGDSWrite r91:0.xyzw, r0:-1.xxxx, r0:2.xxxx\n"},
      {false, "gds_read_sub_id(3) r0.x, r1.x, r2.x",
       "  IrMovFloat r0:-1._y__, r0:2.xxxx\n"
       "  IrGDSReadSub r91:0.xyzw, r0:-1.xyxx\n"
       "  IrProjection r0:0.x___, r91:0.xyzw\n"},
      {true, "gds_read_sub_id(3) r0.x, r1.x, r2.x",
       "  IrMovFloat r0:-1.x___, r0:-2.xxxx\n"
       "  IrGDSReadSub r91:0.xyzw, r0:-1.xxxx, r0:2.xxxx\n"
       "  IrProjection r0:0.x___, r91:0.xyzw\n"},
      {true, "gds_read_cmp_xchg_id(3) r0.x, r1.x, r2.x, r3.x",
       "  IrGDSCmpXchg r91:0.xyzw, r0:-1.xxxx, r0:2.xxxx, r0:3.xxxx\n"
       "  IrProjection r0:0.x___, r91:0.xyzw\n"},
      {true, "gds_load64_id(0) r0.xy, r1.x",
       "  IrMovFloat r0:-1.x___, r0:-2.xxxx\n"
       "  IrGDSRead64 r0:0.xy__, r0:-1.xxxx\n"},
      {true, "gds_read_sub64_id(3) r0.xy, r1.x, r2.xy",
       "  IrMovFloat r0:-1.x___, r0:-2.xxxx\n"
       "  IrGDSReadSub64 r91:0.xyzw, r0:-1.xxxx, r0:2.xyyy\n"
       "  IrProjection r0:0.xy__, r91:0.xyzw\n"},
      {true, "gds_read_add64_id(3) r0.xy, r1.x, r2.xy",
       "  IrGDSReadAdd64 r91:0.xyzw, r0:-1.xxxx, r0:2.xyyy\n"
       "  IrProjection r0:0.xy__, r91:0.xyzw\n"},
      {true, "gds_mskor64_id(3) r1.x, r2.xy, r3.xy",
       "  IrGDSMskor64 r91:0.xyzw, r0:-1.xxxx, r0:2.xyyy, r0:3.xyyy\n"},
      {true, "lds_load64_id(1) r0.xy, r1.x",
       "  IrAddInt r0:-1.xyzw, r0:1.xxxx, r13:-1.xxxx\n"
       "  IrLDSRead64 r0:0.xy__, r0:-1.xyzw\n"},
      {true, "lds_read_cmp_xchg64_id(1) r0.xy, r1.x, r2.xy, r3.xy",
       "  IrLDSCmpXchg64 r90:0.xyzw, r0:-1.xyzw, r0:2.xyyy, r0:3.xyyy\n"
       "  IrProjection r0:0.xy__, r90:0.xyzw\n"},
      {false, "lds_load64_id(1) r0.xy, r1.x", "SIMPLE:\nEXIT:\n"},
  };
  for (const auto& k : cases) {
    IlTranslateFixture f;
    f.cfg->stage = 3;
    f.chipSetup = [&](HwLimits& chip) {
      static_cast<TestChip&>(chip).config.scratchLimit = 1024;
      if (!k.ondrel) return;
      InstallIlTranslationTable(IlTableFamily::Ondrel, chip);
      static_cast<TestChip&>(chip).config.scalarBackEnd = true;
    };
    ASSERT_EQ(f.Translate(decls + k.il, "il_cs_2_0"), 0) << k.il;
    const std::string listing = f.Listing();
    EXPECT_NE(listing.find(k.ir), std::string::npos) << k.il << "\n" << listing;
    f.ExpectValid();
  }
}

}  // namespace
}  // namespace orv::sc::testing
