// Hull and domain shaders: control-point and patch-constant reads through
// the LDS layout, the patch offset and the fork/join phases, run through
// the translator and checked by evaluating the address arithmetic.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_hull_domain.h"
#include "sc/ilreader/tests/il_translate_fixture.h"
#include "sc/ilreader/tests/ir_evaluator.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

constexpr uint32_t kSystemInput = 34;
constexpr uint32_t kOcpId = 106;
constexpr uint32_t kRegKindG = 80, kRegKindLds = 90;

struct HullFixture : IlTranslateFixture {
  ChipConfig* config = nullptr;
  HullFixture() {
    chipSetup = [this](HwLimits& chip) {
      auto& tc = static_cast<TestChip&>(chip);
      tc.config.driverCbId = 7;
      // Words 13/14 input stride, 15/16 patch count, 17/18 domain stride,
      // 19/20 domain patch stride, 21/22 control-point area, 23/24 patch
      // constant stride, 25/26 patch-constant area.
      const int32_t words[14] = {3, 1, 4, 2, 5, 3, 6, 0, 8, 1, 9, 2, 11, 3};
      std::copy(std::begin(words), std::end(words), tc.config.tessWords);
      // A condition the graph evaluator reads: channel x of the register.
      tc.config.intCondition = [](int32_t, int32_t reg, int32_t, int32_t, uint32_t swizzle, Block*, Compiler* comp) {
        IRInst* cond = NewIRInst(IrOp::IrCmp1D, comp);
        cond->SetOperandNumKindRaw(1, reg, 0);
        cond->SetOperandSwizzle(1, swizzle);
        return cond;
      };
      if (setup) setup(tc.config);
    };
  }
  std::function<void(ChipConfig&)> setup;

  static std::vector<IRInst*> Find(CFG* cfg, uint32_t opcode) {
    std::vector<IRInst*> found;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if (i->Opcode() == opcode) found.push_back(i);
    return found;
  }
};

// The driver buffer holds word w, channel c as 1000 w + c; the LDS reads
// answer their address, the scratch load its dword address + 1000000.
struct AddressEvaluator : IrEvaluator {
  std::vector<uint32_t> ldsAddresses;
  std::vector<uint32_t> scratchAddresses;
  Vec R(int32_t n) { return regs[std::make_pair(0u, n)]; }
  explicit AddressEvaluator(CFG* graph, Vec systemInput0, Vec systemInput1 = {0, 0, 0, 0})
      : IrEvaluator{graph, {}, false, 0, {}} {
    regs[{kSystemInput, 0}] = systemInput0;
    regs[{kSystemInput, 1}] = systemInput1;
    special = [this](const IrEvaluator& e, const IRInst* i, Vec* out) {
      switch (i->Opcode()) {
        case IrCbLoad: {
          const uint32_t w = e.Read(i, 2, 0);
          *out = {1000 * w, 1000 * w + 1, 1000 * w + 2, 1000 * w + 3};
          return true;
        }
        case IrLDSRead: {
          const uint32_t a = e.Read(i, 1, 0);
          ldsAddresses.push_back(a);
          for (uint32_t c = 0; c < 4; ++c)
            if (i->GetWriteMaskByte(c) == kMaskWrite) (*out)[c] = a;
          return true;
        }
        case IrScratchLoad: {
          const uint32_t a = e.Read(i, 2, 0);
          scratchAddresses.push_back(a);
          *out = {a + 1000000, 0, 0, 0};
          return true;
        }
        case IrFence: return true;  // orders, computes nothing
        default: return false;
      }
    };
  }
};

TEST(IlHullDomain, HullControlPointReadAddressesAndReusesTheLayout) {
  HullFixture f;
  ASSERT_EQ(f.Translate("dcl_num_icp 3\nhs_cp_phase\nmov r0, vicp[2][5]\nmov r1, vicp[r2.y+1][r2.z]\nendphase",
                        "il_hs_5_0"),
            0)
      << f.Listing();
  f.ExpectValid();
  // Patch 4 of the wave; r2 = (_, 0, 3, _).
  AddressEvaluator e(f.cfg, {0, 4, 0, 0});
  e.regs[{0, 2}] = {0, 0, 3, 0};
  e.RunGraph(f.cfg->entry->Successor(0));
  // Input stride: word 13 channel 1 (3001) x 3 control points; patch base 4 x that.
  const uint32_t stride = 3001, base = 4 * stride * 3;
  EXPECT_EQ(e.R(0), (Vec{base + 2 * stride + 80, base + 2 * stride + 84, base + 2 * stride + 88,
                                 base + 2 * stride + 92}));
  const uint32_t second = base + 1 * stride + 3 * 16;
  EXPECT_EQ(e.R(1), (Vec{second, second + 4, second + 8, second + 12}));
  // One load of the patch size and one of the count for the layout, one
  // stride load per read.
  EXPECT_EQ(HullFixture::Find(f.cfg, IrCbLoad).size(), 4u);
  EXPECT_EQ(HullFixture::Find(f.cfg, IrLDSRead).size(), 8u);
}

TEST(IlHullDomain, DomainReadsControlPointsAndPatchConstants) {
  for (const bool descriptor : {false, true}) {
    SCOPED_TRACE(descriptor);
    HullFixture f;
    f.setup = [&](ChipConfig& c) { c.descriptorFlag = descriptor; };
    ASSERT_EQ(f.Translate("mov r0, vicp[1][2]\nmov r1, vpc3", "il_ds_5_0"), 0) << f.Listing();
    f.ExpectValid();
    // Patch id 5 in z (the descriptor flag masks off the top bit); system input 1.x = 100.
    AddressEvaluator e(f.cfg, {0, 0, 0x80000005u, 0}, {100, 0, 0, 0});
    if (!descriptor) e.regs[{kSystemInput, 0}] = {0, 0, 5, 0};
    e.RunGraph(f.cfg->entry->Successor(0));
    // Control point: 1 x stride (17/18: 5003) + 32 + (21/22: 8001) + 5 x (19/20: 6000).
    const uint32_t cp = 5003 + 32 + 8001 + 5 * 6000;
    // Patch constant: 48 + (25/26: 11003) + 5 x (23/24: 9002).
    const uint32_t pc = 48 + 11003 + 5 * 9002;
    if (!descriptor) {
      EXPECT_EQ(e.R(0), (Vec{cp, cp + 4, cp + 8, cp + 12}));
      EXPECT_EQ(e.R(1), (Vec{pc, pc + 4, pc + 8, pc + 12}));
    } else {
      // A scratch read at the dword address plus system input 1.x.
      EXPECT_EQ(e.scratchAddresses, (std::vector<uint32_t>{cp / 4 + 100, pc / 4 + 100}));
      EXPECT_TRUE(HullFixture::Find(f.cfg, IrLDSRead).empty());
    }
  }
}

TEST(IlHullDomain, BadLayoutInputsFail) {
  struct Case {
    const char* name;
    const char* body;
    const char* header;
    void (*setup)(ChipConfig&);
  };
  const Case cases[] = {
      {"no driver buffer", "mov r0, vicp[0][0]", "il_hs_5_0", [](ChipConfig& c) { c.driverCbId = -1; }},
      {"channel past w", "mov r0, vicp[0][0]", "il_ds_5_0", [](ChipConfig& c) { c.tessWords[5] = 4; }},
      {"loop-relative control point", "dcl_num_icp 3\nhs_cp_phase\nmov r0, vicp[aL][0]\nendphase", "il_hs_5_0",
       nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HullFixture f;
    f.setup = k.setup;
    EXPECT_NE(f.Translate(k.body, k.header), 0);
  }
}

// The patch offset of the first phase: ceil-divided or shifted by the
// patch, or a multiply by the domain's factor stride.
TEST(IlHullDomain, PatchOffsetForms) {
  struct Case {
    const char* name;
    const char* decls;
    bool scalar;
    bool descriptor;
    uint32_t expected;  // patch 5, base (system input 0.w) 1000, 4 patches per wave
  };
  const Case cases[] = {
      {"few control points", "dcl_num_ocp 3\n", false, false, 1000 + (5 << 2)},
      // ceil((5 + 4) / 4 - ...): (5 + 4 - 1) / 4 + 1 = 3, x 4.
      {"few control points, descriptor", "dcl_num_ocp 3\n", false, true, 1000 + 12},
      {"quad domain", "dcl_num_ocp 4\ndcl_ts_domain_quad\n", false, false, 1000 + 5 * 24},
      {"quad domain, descriptor", "dcl_num_ocp 4\ndcl_ts_domain_quad\n", false, true,
       1000 + 5 * 24 + 4},
      // The scalar back end: one multiply, no base.
      {"scalar, triangle domain", "dcl_num_ocp 1\ndcl_ts_domain_tri\n", true, false, 5 * 16},
      {"scalar, descriptor", "dcl_ts_domain_isoline\n", true, true, 5 * 8 + 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HullFixture f;
    f.setup = [&](ChipConfig& c) {
      c.scalarBackEnd = k.scalar;
      c.descriptorFlag = k.descriptor;
    };
    ASSERT_EQ(f.Translate(std::string(k.decls) + "hs_fork_phase 1\nmov r0, r0\nendphase", "il_hs_5_0"), 0)
        << f.Listing();
    f.ExpectValid();
    const int32_t p = f.translator->build.tess.patchOffset;
    ASSERT_NE(p, 0);
    // Patch 5, base (system input 0.w) 1000; every driver word answers 4.
    AddressEvaluator e(f.cfg, {0, 5, 0, 1000});
    e.regs[{kOcpId, 0}] = {0, 0, 0, 0};
    e.regs[{0, 0}] = {0, 0, 0, 0};
    const auto base = e.special;
    e.special = [base](const IrEvaluator& ev, const IRInst* i, Vec* out) {
      if (i->Opcode() == IrCmp1D) {
        *out = {0, 0, 0, 0};
        return true;
      }
      if (i->Opcode() != IrCbLoad) return base(ev, i, out);
      *out = {4, 4, 4, 4};
      return true;
    };
    // The layout, the offset and the phase's first instructions share the first block.
    e.Run(f.cfg->entry->Successor(0));
    EXPECT_EQ(e.R(p)[0], k.expected);
    // The layout (built for the descriptor flag) ends the shader with a fence on memory.
    const std::vector<IRInst*> fences = HullFixture::Find(f.cfg, IrFence);
    ASSERT_EQ(fences.size(), k.descriptor ? 1u : 0u);
    if (k.descriptor) {
      EXPECT_EQ(fences[0]->block, f.cfg->exit);
      EXPECT_EQ(fences[0]->ops[1].kind, kRegKindG);
    }
  }
}

// Fork phases: a loop over rounds of the patch's threads when the instances
// outnumber them, a guard when they do not fill the last round, and a
// barrier between phases when a patch has more than one thread.
TEST(IlHullDomain, PhaseLoopsGuardsAndBarriers) {
  struct Case {
    const char* name;
    const char* program;
    bool option195;
    int loops;
    int guards;
    int barriers;
  };
  const Case cases[] = {
      {"one thread, one instance", "hs_fork_phase 1\nmov r0, r0\nendphase", false, 0, 0, 0},
      {"one thread, three instances", "hs_fork_phase 3\nmov r0, r0\nendphase", false, 1, 0, 0},
      {"four threads, six instances",
       "dcl_num_ocp 4\nhs_cp_phase\ndcl_output o0\nmov r0, r0\nendphase\nhs_fork_phase 6\nmov r0, r0\nendphase",
       false, 1, 1, 1},
      {"four threads, two instances, option 195",
       "dcl_num_ocp 4\nhs_cp_phase\ndcl_output o0\nmov r0, r0\nendphase\nhs_fork_phase 2\nmov r0, r0\nendphase",
       true, 0, 1, 0},
      {"fork then join, one thread", "hs_fork_phase 1\nmov r0, r0\nendphase\nhs_join_phase 1\nmov r0, r0\nendphase",
       false, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HullFixture f;
    f.setup = [&](ChipConfig& c) {
      c.featureC = true;
    };
    f.prepare = [&](IlTranslator& t) {
      if (k.option195) SetOption(t.compiler, Option::HsBarrierWorkaround);
    };
    const int32_t status = f.Translate(k.program, "il_hs_5_0");
    ASSERT_EQ(status, 0) << f.Listing();
    f.ExpectValid();
    int loops = 0, guards = 0, barriers = 0;
    for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b)) {
      loops += b->IsLoopHeader();
      guards += b->IsIfHeader();
      barriers += b->IsSyncBarrier();
    }
    EXPECT_EQ(loops, k.loops);
    EXPECT_EQ(guards, k.guards);
    EXPECT_EQ(barriers, k.barriers);
    EXPECT_EQ(f.cfg->barrierBlockCount, k.barriers);
  }
}

TEST(IlHullDomain, NoOutputControlPointsFailsThePhase) {
  HullFixture f;
  EXPECT_EQ(f.Translate("dcl_num_ocp 0\nhs_cp_phase\ndcl_output o0\nmov r0, r0\nendphase\nhs_fork_phase 2\n"
                        "mov r0, r0\nendphase",
                        "il_hs_5_0"),
            13);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// LDS stores as (address, value) pairs in program order.
struct StoreLog {
  std::vector<std::pair<uint32_t, uint32_t>> stores;
  void Attach(AddressEvaluator& e) {
    const auto base = e.special;
    e.special = [this, base](const IrEvaluator& ev, const IRInst* i, Vec* out) {
      if (i->Opcode() == IrLDSWrite) {
        stores.push_back({ev.Read(i, 1, 0), ev.Read(i, 2, 0)});
        return true;
      }
      if (i->Opcode() == IrLDSWriteRel) {
        const uint32_t a = ev.Read(i, 1, 0);
        stores.push_back({a, ev.Read(i, 2, 0)});
        stores.push_back({a + 4 * i->OpWord(kWordAux), ev.Read(i, 3, 0)});
        return true;
      }
      return base(ev, i, out);
    };
  }
};

// Control-point outputs go to this control point's slot of the patch's
// output area, with the stride and area size filled in at the end; outputs
// outside that phase go to the patch constants.
TEST(IlHullDomain, HullOutputsStoreToLds) {
  HullFixture f;
  ASSERT_EQ(f.Translate("dcl_num_icp 3\ndcl_num_ocp 3\nhs_cp_phase\ndcl_output o0\ndcl_output o1\n"
                        "mov o1.xy_w, r0\nendphase\nhs_fork_phase 1\ndcl_output o2\nmov o2.__z_, r0\nendphase",
                        "il_hs_5_0"),
            0)
      << f.Listing();
  f.ExpectValid();
  EXPECT_EQ(HullFixture::Find(f.cfg, IrLDSWriteRel).size(), 1u);
  EXPECT_EQ(HullFixture::Find(f.cfg, IrLDSWrite).size(), 2u);
  // The phase barrier's fence, then the one that ends the shader on LDS.
  const std::vector<IRInst*> fences = HullFixture::Find(f.cfg, IrFence);
  ASSERT_EQ(fences.size(), 2u);
  EXPECT_EQ(fences[1]->block, f.cfg->exit);
  EXPECT_EQ(fences[1]->ops[1].kind, kRegKindLds);
  // Patch 2, output control point 1; every driver word answers 4.
  AddressEvaluator e(f.cfg, {0, 2, 0, 0});
  e.regs[{kOcpId, 0}] = {1, 0, 0, 0};
  e.regs[{0, 0}] = {10, 11, 12, 13};
  StoreLog log;
  log.Attach(e);
  const auto withLds = e.special;
  e.special = [withLds](const IrEvaluator& ev, const IRInst* i, Vec* out) {
    if (i->Opcode() != IrCbLoad) return withLds(ev, i, out);
    *out = {4, 4, 4, 4};
    return true;
  };
  e.RunGraph(f.cfg->entry->Successor(0));
  // Input patch 4 x 3 = 12 bytes, input area 4 x 12 = 48; output area 2 x 3 x 16 = 96 per patch.
  const uint32_t outputBase = 48 + 2 * 96;
  const uint32_t slot = outputBase + 1 * 32 + 16;
  // Patch constants follow all four patches' output areas, three declared
  // registers (48 bytes) per patch; register 2 is 32 bytes into patch 2's.
  const uint32_t constants = 48 + 4 * 96 + 2 * 48 + 2 * 16;
  EXPECT_EQ(log.stores, (std::vector<std::pair<uint32_t, uint32_t>>{
                            {slot, 10}, {slot + 4, 11}, {slot + 12, 13}, {constants + 8, 12}}));
}

TEST(IlHullDomain, FactorOutputOfAForkPhaseIsRefused) {
  HullFixture f;
  EXPECT_EQ(f.Translate("hs_fork_phase 1\ndcl_output_edge_tessfactor o3\nmov o3.x, r0\nendphase",
                        "il_hs_5_0"),
            13);
}

}  // namespace
}  // namespace orv::sc::testing
