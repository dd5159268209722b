// Geometry shaders through the IL translation: vertex emits and cuts with
// their streams, the geometry declarations the later passes read, and the
// per-vertex input fetches they classify.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/tests/il_translate_fixture.h"

namespace orv::sc::testing {
namespace {

// Each check translates a short IL text in a new fixture, so no translator or graph state passes
// from one case to the next. The status is checked first, because the graph is only worth reading
// after a run that returned 0; Placed then collects the instructions of one opcode for comparison.
// Refused programs are judged by the status together with the compiler's failureValue, and
// declarations by the fields they leave on the CFG.
constexpr uint32_t kKindMem = 49;

// Goes through the blocks in layout order and through each block from its first instruction, so
// for straight-line shaders an index into the result is the program order. The tests below rely on
// that when they pair entries by index.
std::vector<IRInst*> Placed(CFG* cfg, uint32_t op) {
  std::vector<IRInst*> found;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->Opcode() == op) found.push_back(i);
  return found;
}

TEST(IlGeometry, EmitsAndCutsCarryTheirStreamOnTheRing) {
  const struct {
    const char* il;
    uint32_t op;
    uint32_t stream;
  } cases[] = {
      {"emit", IrOp::IrEmit, 0},
      {"cut", IrOp::IrCut, 0},
      {"emitcut", IrOp::IrEmitThenCut, 0},
      {"emit_stream 2", IrOp::IrEmit, 2},
      {"cut_stream 3", IrOp::IrCut, 3},
      {"emit_cut_sream 1", IrOp::IrEmitThenCut, 1},
  };
  for (const auto& k : cases) {
    IlTranslateFixture f;
    ASSERT_EQ(f.Translate(std::string("dcl_output_generic o1\nmov o1, r1\n") + k.il + "\nmov o1, r2\n" + k.il,
                          "il_gs_2_0"),
              0)
        << k.il << " " << f.c->failureValue;
    f.ExpectValid();
    const std::vector<IRInst*> emits = Placed(f.cfg, k.op);
    ASSERT_EQ(emits.size(), 2u) << k.il;
    // Cuts count here too: the plain cut rows expect 2 just as the emits do.
    EXPECT_EQ(f.translator->emitCount, 2) << k.il;
    for (IRInst* e : emits) {
      EXPECT_EQ(e->OpWord(kWordOutputStream), k.stream) << k.il;
      // Written and read ring: one ordering chain with the ring exports.
      EXPECT_EQ(e->ops[0].kind, kKindMem) << k.il;
      EXPECT_EQ(e->ops[0].number, 0) << k.il;
      EXPECT_EQ(e->GetWriteMask(), 0x01010100u) << k.il;
      EXPECT_EQ(e->sourceCount, 1) << k.il;
      EXPECT_EQ(e->ops[1].kind, kKindMem) << k.il;
      EXPECT_EQ(e->ops[1].number, 0) << k.il;
    }
    // Each emit follows the ring export of its vertex in the block.
    const std::vector<IRInst*> rings = Placed(f.cfg, IrOp::IrExportRing);
    // Checked before indexing, since rings[0] of an empty vector is undefined. Two writes of o1
    // give two exports, also in the cut rows.
    ASSERT_EQ(rings.size(), 2u) << k.il;
    EXPECT_EQ(rings[0]->block->NextInst(rings[0]), emits[0]) << k.il << "\n" << f.Listing();
  }
}

TEST(IlGeometry, EmitsOutsideGeometryShadersAndStreamsPastThreeFail) {
  const struct {
    const char* header;
    const char* il;
  } cases[] = {
      {"il_vs_2_0", "emit"},
      {"il_ps_2_0", "cut"},
      {"il_gs_2_0", "emit_stream 4"},
      {"il_gs_2_0", "cut_stream 1000"},
  };
  // Two separate rules are covered: the first two rows have the wrong stage, the last two the
  // right stage with a stream above 3. Stream 4 is the first value refused, as the previous test
  // accepts 3.
  for (const auto& k : cases) {
    IlTranslateFixture f;
    EXPECT_EQ(f.Translate(std::string("mov r0, r1\n") + k.il, k.header), kStatusInternal) << k.header << " " << k.il;
    EXPECT_EQ(f.c->failureValue, 5u) << k.il;  // the emit's word offset
  }
}

TEST(IlGeometry, DeclarationsFillThePrimitiveAndInstanceCount) {
  const struct {
    const char* il;
    int32_t primitive, loops;
  } cases[] = {
      {"", 0, 0},
      {"dcl_input_primitive_line", 1, 0},
      {"dcl_input_primitive_triangle\ndcl_num_instances 3", 2, 3},
      {"dcl_input_primitive_triangle_adj\ndcl_num_instances 1", 4, 1},
  };
  // Without a declaration both fields stay 0, so a declared instance count of 1 remains distinct
  // from none at all.
  for (const auto& k : cases) {
    IlTranslateFixture f;
    ASSERT_EQ(f.Translate(std::string(k.il) + "\nemit", "il_gs_2_0"), 0) << k.il << " " << f.c->failureValue;
    EXPECT_EQ(f.cfg->inputPrimitive, k.primitive) << k.il;
    EXPECT_EQ(f.cfg->geometryLoopCount, k.loops) << k.il;
  }
  // Only a geometry shader has instances.
  IlTranslateFixture vertex;
  // The declaration is accepted in a vertex shader, with status 0, but leaves the count untouched.
  ASSERT_EQ(vertex.Translate("dcl_num_instances 3\nmov r0, r1", "il_vs_2_0"), 0);
  EXPECT_EQ(vertex.cfg->geometryLoopCount, 0);
}

TEST(IlGeometry, PerVertexFetchesAreTheInputList) {
  IlTranslateFixture f;
  ASSERT_EQ(f.Translate("dcl_input_generic v3\ndcl_input_generic v4\n"
                        "add r0, v[0][3], v[1][4]\nmov r1, v[2][3]\nemit",
                        "il_gs_2_0"),
            0)
      << f.c->failureValue;
  f.ExpectValid();
  const std::vector<IRInst*> fetches = Placed(f.cfg, IrOp::IrFetchVertex);
  // One fetch per vertex and register pair read: v3 is read from vertices 0 and 2 and gives two
  // entries.
  ASSERT_EQ(fetches.size(), 3u);
  ASSERT_NE(f.cfg->inputInsts, nullptr);
  ASSERT_EQ(f.cfg->inputInsts->size, 3u);
  // The list stores untyped slots, hence the cast. Its order has to match the placement order, not
  // just its contents.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(reinterpret_cast<IRInst*>(f.cfg->inputInsts->data[i]), fetches[i]);
  // A vertex shader keeps no such list.
  IlTranslateFixture vertex;
  ASSERT_EQ(vertex.Translate("mov r0, r1", "il_vs_2_0"), 0);
  // The list is null here rather than empty, so code for any stage must test the pointer before
  // reading its size.
  EXPECT_EQ(vertex.cfg->inputInsts, nullptr);
}

}  // namespace
}  // namespace orv::sc::testing
