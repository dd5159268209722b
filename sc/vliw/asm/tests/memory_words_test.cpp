// CF-level memory operations beyond scratch: fences and the execution-mask read.
#include <algorithm>
#include <tuple>

#include "sc/core/opcodes/opcode_info.h"
#include "sc/vliw/asm/tests/asm_fixture.h"
#include "sc/vliw/sched/read_ports.h"

namespace orv::sc::vliw::testing {
namespace {

// The mask read is a PUSH skipping past its clause, then a clause of two
// moves from the mask's low and high words into x and y that pops after
// itself; the value reaches the export. On both encoders.
TEST(ExecMaskRead, PushThenTwoMovesThatPopAfterTheirClause) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "later generation" : "generation 0");
    AsmProgramFixture f(1);
    if (later) f.UseLaterGeneration();
    IRInst* in = f.Input(0);
    IRInst* before = f.Op(IrOp::IrAddFloat, 1, kXyzw, {{in, kIdentitySwizzle}, {in, kIdentitySwizzle}});
    IRInst* mask = f.Op(IrOp::IrLdVpmAcMask, 2, Mask(true, true, false, false), {});
    IRInst* sum =
        f.Op(IrOp::IrAddFloat, 3, kXyzw, {{before, kIdentitySwizzle}, {mask, Swz(0, 1, 0, 1)}});
    f.Export(kKindColour, 0, sum);
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    const CodeStream& cf = f.as->Cf();
    // ALU clause, PUSH, the mask clause, the clause of the sum, the export.
    ASSERT_GE(cf.size(), 4u);
    const uint32_t* push = cf.at(1);
    EXPECT_EQ(f.Get(EncField::CfInst, push), static_cast<uint32_t>(f.target.encoder->Query(EncQuery::CfPush)));
    EXPECT_EQ(f.Get(EncField::CfAddr, push), 3u);
    EXPECT_EQ(f.Get(EncField::CfValidPixelMode, push), 1u);
    EXPECT_EQ(f.Get(EncField::CfBarrier, push), 1u);
    const uint32_t* clause = cf.at(2);
    EXPECT_EQ(f.Get(EncField::AluCfInst, clause), 10u);  // ALU_POP_AFTER
    EXPECT_EQ(f.Get(EncField::AluCfCount, clause), 1u);  // two words
    // Laid out, clause addresses count from the first clause's.
    const uint32_t first = f.Get(EncField::AluCfAddr, clause) - f.Get(EncField::AluCfAddr, cf.at(0));
    const auto words = f.AluWords();
    ASSERT_GE(words.size(), first + 2);
    const uint32_t selects[2] = {230, 229};
    for (uint32_t ch = 0; ch < 2; ++ch) {
      const auto& w = words[first + ch];
      EXPECT_EQ(f.Get(EncField::AluSrc0Sel, w), selects[ch]);
      EXPECT_EQ(f.Get(EncField::AluDstGpr, w), 2u);
      EXPECT_EQ(f.Get(EncField::AluDstChan, w), ch);
      EXPECT_EQ(f.Get(EncField::AluWriteMask, w), 1u);
      EXPECT_EQ(f.Get(EncField::AluLast, w), ch);
    }
    // The push is undone by the clause: nothing stays on the stack.
    EXPECT_EQ(f.as->StackDepth(), 0);
  }
}

// A replicated operation (translation kind 11) reads operand 1's y and x;
// it fills slots x, y and z, each writing its own channel when the
// instruction writes it, or sits alone in t where the scheduler put it.
TEST(ReplicatedOps, YAndXOfOneOperandInEachSlotOrInT) {
  struct Case {
    uint32_t mask;
    bool inTrans;
    uint32_t slots;   // ALU words of the group
    uint32_t writes;  // of them writing
  };
  const Case cases[] = {
      {kXyzw, false, 3, 3},
      {Mask(false, true, false, false), false, 3, 1},
      {Mask(false, false, true, false), true, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << k.mask << (k.inTrans ? " in t" : ""));
    AsmProgramFixture f(1);
    f.caps[IrOp::IrMulFloat].words[4] = 11;  // the multiply as a replicated form
    IRInst* in = f.Input(0);
    IRInst* rep = f.Op(IrOp::IrMulFloat, 3, k.mask, {{in, Swz(2, 3, 0, 1)}});
    if (k.inTrans) rep->SetFlag(11);
    IRInst* use = f.Op(IrOp::IrAddFloat, 4, kXyzw, {{in, kIdentitySwizzle}, {in, kIdentitySwizzle}});
    f.Export(kKindColour, 0, use);
    f.Export(kKindColour, 1, rep);
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    const auto words = f.AluWords();
    uint32_t slots = 0, writes = 0;
    for (uint32_t i = 0; i < words.size(); ++i) {
      const auto& w = words[i];
      if (f.Get(EncField::AluInst2, w) != 1u) continue;  // MUL
      ++slots;
      EXPECT_EQ(f.Get(EncField::AluSrc0Chan, w), 3u);  // y of the swizzle
      EXPECT_EQ(f.Get(EncField::AluSrc1Chan, w), 2u);  // its x
      EXPECT_EQ(f.Get(EncField::AluSrc0Sel, w), 0u);
      if (f.Get(EncField::AluWriteMask, w)) {
        ++writes;
        EXPECT_EQ(f.Get(EncField::AluDstGpr, w), 3u);
      }
      if (f.Get(EncField::AluLast, w)) break;
    }
    EXPECT_EQ(slots, k.slots);
    EXPECT_EQ(writes, k.writes);
  }
}

// A fence waits for the write acknowledgements only when the memory-order
// pass marked it as ordering memory behind writes; otherwise it emits
// nothing. The wait ends the open clause.
TEST(Fences, MarkedFencesWaitForTheAcknowledgements) {
  struct Case {
    uint32_t memory, ack;
    bool waits;
  };
  const Case cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}, {0, 0, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "memory " << k.memory << " ack " << k.ack);
    AsmProgramFixture f(1);
    f.UseLaterGeneration();
    IRInst* in = f.Input(0);
    IRInst* a = f.Op(IrOp::IrAddFloat, 1, kXyzw, {{in, kIdentitySwizzle}, {in, kIdentitySwizzle}});
    IRInst* fence = f.Op(IrOp::IrFence, 0, kXyzw, {});
    fence->OpWord(14) = k.memory;
    fence->OpWord(15) = k.ack;
    IRInst* b = f.Op(IrOp::IrMulFloat, 2, kXyzw, {{a, kIdentitySwizzle}, {in, kIdentitySwizzle}});
    f.Export(kKindColour, 0, b);
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    const std::string text = f.Text();
    if (getenv("SHOW")) std::printf("%s\n", text.c_str());
    auto count = [&](const std::string& what) {
      uint32_t n = 0;
      for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
      return n;
    };
    const uint32_t waits = count("WAIT_ACK"), clauses = count(" ALU: ");
    EXPECT_EQ(waits, k.waits ? 1u : 0u);
    // The two groups share a clause unless the wait stands between them.
    EXPECT_EQ(clauses, k.waits ? 2u : 1u);
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

constexpr uint32_t kKindLocalMemory = 90;

// A read of the local data share (source 1: the memory, source 2: the
// address register): on the data-sharing revision a data-sharing read word
// in a fetch clause, which decodes and passes the checks and the analyzer;
// the operation says local or global share, the address selects take x and
// y of the swizzle (the constant selectors one lower), the flags come from
// bytes 0, 2 and 3 of the read-flag word.
TEST(LocalMemoryReads, DataSharingReadWordsOnTheDataSharingRevision) {
  struct Case {
    uint32_t memoryKind;
    uint32_t flagWord;
    uint32_t operation, flag16, flag17, flags20;
  };
  const Case cases[] = {
      {kKindLocalMemory, 0x00000000u, 5, 0, 1, 0},
      {kKindLocalMemory, 0x00010000u, 5, 1, 1, 0},
      {kKindLocalMemory, 0x01000000u, 5, 0, 0, 0},
      {kKindLocalMemory, 0x00000001u, 5, 0, 0, 1},
      {kKindTemp, 0x00000000u, 7, 0, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << k.memoryKind << " flags " << std::hex << k.flagWord);
    for (bool whole : {true, false}) {
      AsmProgramFixture f(1);
      f.UseLaterGeneration();
      IRInst* memory = f.Op(IrOp::IrLoad, 1, kXyzw, {});
      memory->ops[0].kind = k.memoryKind;
      IRInst* address = f.Input(2);
      IRInst* read = f.Op(IrOp::IrDSLoad, 5, Mask(true, true, false, true),
                          {{memory, kIdentitySwizzle}, {address, Swz(2, 6, 0, 0)}});
      read->OpWord(11) = k.flagWord;
      IRInst* sum = f.Op(IrOp::IrAddFloat, 6, kXyzw, {{read, Swz(0, 1, 3, 3)}, {address, kIdentitySwizzle}});
      f.Export(kKindColour, 0, sum);
      if (whole) {
        ASSERT_EQ(f.Assemble(), 0);
        f.ExpectClean();
        if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
        continue;
      }
      ASSERT_EQ(f.Start(), 0);
      ASSERT_EQ(f.c->RunArmed([&] { f.as->EmitLdsLoad(read, 0, f.c); }), 0);
      ASSERT_TRUE(f.as->FetchPending());
      const uint32_t* w = f.as->PendingFetchWord();
      EXPECT_EQ(f.Get(EncField::LdsRdOpcode, w), 2u);
      EXPECT_EQ(f.Get(EncField::LdsRdOperation, w), k.operation);
      EXPECT_EQ(f.Get(EncField::LdsRdAddrReg, w), 2u);
      EXPECT_EQ(f.Get(EncField::LdsRdAddrSelX, w), 2u);
      EXPECT_EQ(f.Get(EncField::LdsRdAddrSelY, w), 5u);
      EXPECT_EQ(f.Get(EncField::LdsRdDstGpr, w), 5u);
      EXPECT_EQ(f.Get(EncField::LdsRdWriteX, w), 1u);
      EXPECT_EQ(f.Get(EncField::LdsRdWriteZ, w), 0u);
      EXPECT_EQ(f.Get(EncField::LdsRdWriteW, w), 1u);
      EXPECT_EQ(f.Get(EncField::LdsRdFlag16, w), k.flag16);
      EXPECT_EQ(f.Get(EncField::LdsRdFlag17, w), k.flag17);
      EXPECT_EQ(f.Get(EncField::LdsRdFlags20, w), k.flags20);
      EXPECT_EQ(f.Get(EncField::FetchPadding, w), 0x0DEADFECu);
    }
  }
}

// The plain revisions decode no data-sharing word: the compile fails.
TEST(LocalMemoryReads, PlainRevisionsRefuseThem) {
  AsmProgramFixture f(1);
  IRInst* memory = f.Op(IrOp::IrLoad, 1, kXyzw, {});
  memory->ops[0].kind = kKindLocalMemory;
  IRInst* address = f.Input(2);
  IRInst* read = f.Op(IrOp::IrDSLoad, 5, kXyzw, {{memory, kIdentitySwizzle}, {address, 0}});
  f.Export(kKindColour, 0, read);
  EXPECT_EQ(f.Assemble(), 13);
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

// A typed-resource read: a vertex-fetch word (opcode 0, indexed) from the
// resource's first buffer id at the address register's channel; an element
// count above one with several components writes the format; a load asking
// to wait follows the write acknowledgements (on the revision that has the
// wait; the plain revisions fail it). Each program decodes and passes the
// checks and the analyzer.
TEST(UavLoads, VertexFetchWordsFromTheResourcesBufferId) {
  struct Case {
    uint32_t flags, mask;
    uint32_t useConst, format, megaCount;
    bool waits;
  };
  const Case cases[] = {
      {0, kXyzw, 1, 0, 15, false},
      {2u << 11, Mask(true, true, true, false), 0, 48, 11, false},
      {1u << 11, Mask(true, true, true, false), 1, 0, 15, false},
      {0x8, Mask(true, false, false, false), 1, 0, 15, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "flags " << std::hex << k.flags);
    AsmProgramFixture f(1);
    if (k.waits) f.UseLaterGeneration();
    f.target.megaFetch = true;
    IRInst* address = f.Input(2);
    IRInst* load = f.Op(IrOp::IrUavLoad, 5, k.mask, {{nullptr, 0}, {address, Swz(1, 1, 1, 1)}});
    load->SetResourceId(3);
    load->OpWord(kWordTextureResource) = 3;
    load->OpWord(13) = k.flags;
    IRInst* sum = f.Op(IrOp::IrAddFloat, 6, kXyzw, {{load, Swz(0, 0, 0, 0)}, {address, kIdentitySwizzle}});
    f.Export(kKindColour, 0, sum);
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    const std::string text = f.Text();
    if (getenv("SHOW")) std::printf("%s\n", text.c_str());
    EXPECT_EQ(text.find("WAIT_ACK") != std::string::npos, k.waits);

    AsmProgramFixture g(1);
    if (k.waits) g.UseLaterGeneration();
    g.target.megaFetch = true;
    IRInst* a2 = g.Input(2);
    IRInst* l2 = g.Op(IrOp::IrUavLoad, 5, k.mask, {{nullptr, 0}, {a2, Swz(1, 1, 1, 1)}});
    l2->SetResourceId(3);
    l2->OpWord(kWordTextureResource) = 3;
    l2->OpWord(13) = k.flags;
    ASSERT_EQ(g.Start(), 0);
    ASSERT_EQ(g.c->RunArmed([&] { g.as->EmitUavLoad(l2, 0, g.c); }), 0);
    ASSERT_TRUE(g.as->FetchPending());
    const uint32_t* w = g.as->PendingFetchWord();
    const uint32_t second = (l2->info->FlagByte(20) >> 7) & 1u;
    EXPECT_EQ(g.Get(EncField::VtxInst, w), 0u);
    EXPECT_EQ(g.Get(EncField::VtxFetchType, w), 2u);
    EXPECT_EQ(g.Get(EncField::VtxBufferId, w), 154u + 2 * 3 + second);
    EXPECT_EQ(g.Get(EncField::VtxSrcGpr, w), 2u);
    EXPECT_EQ(g.Get(EncField::VtxSrcSelX, w), 1u);
    EXPECT_EQ(g.Get(EncField::VtxDstGpr, w), 5u);
    EXPECT_EQ(g.Get(EncField::VtxDstSelX, w), 0u);
    EXPECT_EQ(g.Get(EncField::VtxDstSelW, w), k.mask == kXyzw ? 3u : 7u);
    EXPECT_EQ(g.Get(EncField::VtxUseConstFields, w), k.useConst);
    EXPECT_EQ(g.Get(EncField::VtxDataFormat, w), k.format);
    EXPECT_EQ(g.Get(EncField::VtxMegaFetchCount, w), k.megaCount);
    EXPECT_EQ(g.Get(EncField::VtxOffset, w), 0u);
    if (!k.waits) continue;
    AsmProgramFixture plain(1);
    IRInst* a3 = plain.Input(2);
    IRInst* l3 = plain.Op(IrOp::IrUavLoad, 5, k.mask, {{nullptr, 0}, {a3, 0}});
    l3->OpWord(kWordTextureResource) = 3;
    l3->SetResourceId(3);
    l3->OpWord(13) = k.flags;
    plain.Export(kKindColour, 0, l3);
    EXPECT_EQ(plain.Assemble(), 13);
  }
}

// An extended-cache resource load takes the chip's encoding of its resource
// and marks it; a chip without one (or past the 8-bit field) fails the
// compile with the resource code.
TEST(UavLoads, ExtendedCacheLoadsTakeTheChipsResourceEncoding) {
  for (auto [base, status, id] : {std::tuple{40, 0, 43u}, {-1, 5, 0u}, {253, 5, 0u}}) {
    AsmProgramFixture g(1);
    auto* chip = static_cast<sc::testing::TestChip*>(g.c->chip);
    chip->config.chipResourceBase = base;
    IRInst* address = g.Input(2);
    IRInst* load = g.Op(IrOp::IrUavLoad, 5, kXyzw, {{nullptr, 0}, {address, Swz(1, 1, 1, 1)}});
    load->SetResourceId(3);
    load->OpWord(kWordTextureResource) = 3;
    load->OpWord(13) = 0x10;
    ASSERT_TRUE(load->info->FlagByte(20) & 0x20);
    ASSERT_EQ(g.Start(), 0);
    EXPECT_EQ(g.c->RunArmed([&] { g.as->EmitUavLoad(load, 0, g.c); }), status) << base;
    if (status != 0) continue;
    EXPECT_EQ(g.Get(EncField::VtxBufferId, g.as->PendingFetchWord()), id);
    EXPECT_NE(std::find(chip->resourceReports.begin(), chip->resourceReports.end(), "b3"), chip->resourceReports.end());
  }
}

// The buffer id holds 8 bits: resource 51 would need id 256 and fails with
// the resource code instead of wrapping.
TEST(UavLoads, ResourcesPastTheBufferIdRangeFail) {
  for (int32_t resource : {50, 51}) {
    AsmProgramFixture f(1);
    IRInst* address = f.Input(2);
    IRInst* load = f.Op(IrOp::IrUavLoad, 5, kXyzw, {{nullptr, 0}, {address, 0}});
    load->SetResourceId(resource);
    load->OpWord(kWordTextureResource) = static_cast<uint32_t>(resource);
    f.Export(kKindColour, 0, load);
    const bool fits = 154 + 2 * resource + ((load->info->FlagByte(20) >> 7) & 1) <= 255;
    EXPECT_EQ(f.Assemble(), fits ? 0 : 5) << resource;
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

// A chip model that asks for float modes as the latest family does: the
// half conversions with rounding toward an infinity are restricted, and
// mode B starts at `modeB`.
class ModeChip : public TestChip {
 public:
  ModeChip(Compiler* c, int32_t modeB) : TestChip(c, ChipConfig{}), modeB_(modeB) {}
  bool IsRestrictedAluOp(IRInst* inst, Compiler*, Block*) override {
    return inst->Opcode() == IrOp::IrFlt32ToFlt16NegInf || inst->Opcode() == IrOp::IrFlt32ToFlt16PlusInf;
  }
  int32_t GetTessmarField() override { return modeB_; }

 private:
  int32_t modeB_;
};

struct ModeFixture : AsmProgramFixture {
  HwLimits* saved;
  ModeChip* chipModel;
  explicit ModeFixture(bool modes) : AsmProgramFixture(1) {
    chip = 41;
    target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
    for (uint32_t op : {IrOp::IrFlt32ToFlt16NegInf, IrOp::IrFlt32ToFlt16PlusInf}) {
      caps[op].words[0] = 0x1B;
      caps[op].words[3] = op == IrOp::IrFlt32ToFlt16NegInf ? 3 : 1;  // MAX and MUL stand in
    }
    saved = c->chip;
    chipModel = modes ? new ModeChip(c, 0) : nullptr;
    if (modes) {
      chipModel->capTable = caps;
      c->chip = chipModel;
    }
  }
  ~ModeFixture() {
    c->chip = saved;
    delete chipModel;
  }
  // The mode words of the program: (ALU word index, source 0 select).
  std::vector<std::pair<uint32_t, uint32_t>> ModeWords() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const auto words = AluWords();
    for (uint32_t i = 0; i < words.size(); ++i)
      if (Get(EncField::AluInst2, words[i]) == 87u) out.emplace_back(i, Get(EncField::AluSrc0Sel, words[i]));
    return out;
  }
};

// In one clause, the conversion rounding toward +inf takes mode A 1 and the
// one rounding toward -inf after it mode A 2: each gets a mode word in a
// free slot of its group (y, the channel the group leaves free). Without a
// model that asks for modes, nothing is added.
TEST(FloatModes, ConversionsTowardAnInfinityGetModeWordsInAFreeSlot) {
  for (bool modes : {true, false}) {
    SCOPED_TRACE(modes ? "modes" : "no modes");
    ModeFixture f(modes);
    IRInst* in = f.Input(0);
    IRInst* up = f.Op(IrOp::IrFlt32ToFlt16PlusInf, 1, Mask(true, false, false, false), {{in, kIdentitySwizzle}});
    IRInst* down = f.Op(IrOp::IrFlt32ToFlt16NegInf, 2, Mask(true, false, false, false), {{up, kIdentitySwizzle}});
    IRInst* sum = f.Op(IrOp::IrAddFloat, 3, kXyzw, {{down, Swz(0, 0, 0, 0)}, {in, kIdentitySwizzle}});
    f.Export(kKindColour, 0, sum);
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    const auto words = f.ModeWords();
    if (!modes) {
      EXPECT_TRUE(words.empty());
      continue;
    }
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].second, 1u);
    EXPECT_EQ(words[1].second, 2u);
    const auto all = f.AluWords();
    for (const auto& [at, select] : words) {
      EXPECT_EQ(f.Get(EncField::AluDstChan, all[at]), 1u) << select;
      EXPECT_EQ(f.Get(EncField::AluWriteMask, all[at]), 0u);
    }
  }
}

// A group that writes all four channels (and has no trans slot) has no room:
// the mode word goes out as a group of its own before it, the group stays
// whole.
TEST(FloatModes, AFullGroupGetsItsModeWordAsAGroupBeforeIt) {
  ModeFixture f(true);
  f.target.transUnit = false;
  IRInst* in = f.Input(0);
  IRInst* down = f.Op(IrOp::IrFlt32ToFlt16NegInf, 2, Mask(true, false, false, false), {{in, kIdentitySwizzle}}, true);
  f.Op(IrOp::IrAddFloat, 3, Mask(false, true, true, true), {{in, kIdentitySwizzle}, {in, kIdentitySwizzle}});
  IRInst* sum = f.Op(IrOp::IrAddFloat, 4, kXyzw, {{down, Swz(0, 0, 0, 0)}, {in, kIdentitySwizzle}});
  f.Export(kKindColour, 0, sum);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
  const auto words = f.ModeWords();
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].first, 0u);
  EXPECT_EQ(words[0].second, 2u);
  const auto all = f.AluWords();
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(f.Get(EncField::AluLast, all[0]), 1u);  // alone in its group
  // The four words of the group follow together, the last one closing it.
  for (uint32_t i = 1; i < 5; ++i) EXPECT_EQ(f.Get(EncField::AluLast, all[i]), i == 4 ? 1u : 0u);
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

constexpr uint32_t kKindLdsQueue = 102;
constexpr uint32_t kOpLdsIndex = 17;  // the three-source index operation of the third generation
constexpr uint32_t kPopsQueue = 0x8;

// A capability row for a local-memory operation: the index operation, ALU kind 0.
void LdsRow(AsmRig& f, uint32_t opcode) {
  f.caps[opcode].words[0] = 0xA;
  f.caps[opcode].words[3] = kOpLdsIndex;
  f.caps[opcode].words[4] = 0;
}

// Local-memory operations are one index-operation word in slot x reading
// channel 0 of each source, with the encoder's operation code (and the
// offset of the relative forms); a returned value is read from queue A, the
// pop read in the first cycle whatever source position it takes (the bank
// swizzle moves it there). Assembled for the third generation: the program
// decodes, passes the checks and the analyzer; the Kivo encoders fail it.
TEST(LdsAluOps, IndexOperationsInSlotXAndQueueReadsThatPop) {
  AsmProgramFixture f(1);
  f.chip = 41;
  f.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
  for (uint32_t op : {IrOp::IrLDSWriteRel, IrOp::IrLDSRead}) LdsRow(f, op);
  IRInst* in = f.Input(0);
  IRInst* store = f.Op(IrOp::IrLDSWriteRel, 1, Mask(true, false, false, false),
                       {{in, Swz(1, 1, 1, 1)}, {in, Swz(2, 2, 2, 2)}, {in, Swz(3, 3, 3, 3)}});
  store->ops[0].kind = kKindLocalMemory;
  store->OpWord(kWordTextureResource) = 5;
  IRInst* read = f.Op(IrOp::IrLDSRead, 2, Mask(true, false, false, false), {{in, Swz(1, 1, 1, 1)}});
  read->ops[0].kind = kKindLdsQueue;
  // The value is the second source: the swizzle must read it in cycle 0.
  IRInst* sum = f.Op(IrOp::IrAddFloat, 3, kXyzw, {{in, kIdentitySwizzle}, {read, Swz(0, 0, 0, 0)}});
  sum->ops[2].modifiers |= kPopsQueue;
  f.Export(kKindColour, 0, sum);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const std::string text = f.Text();
  EXPECT_NE(text.find("LDS_WRITE_REL"), std::string::npos) << text;
  EXPECT_NE(text.find("(offset: 5)"), std::string::npos) << text;
  EXPECT_NE(text.find("LDS_READ_RET"), std::string::npos) << text;
  const auto words = f.AluWords();
  ASSERT_GE(words.size(), 6u);
  for (uint32_t i = 0; i < 2; ++i) {
    const auto& w = words[i];
    EXPECT_EQ(f.Get(EncField::AluInst3, w), kOpLdsIndex);
    EXPECT_EQ(f.Get(EncField::AluDstChan, w), 0u);
    EXPECT_EQ(f.Get(EncField::AluLast, w), 1u);
    EXPECT_EQ(f.Get(EncField::AluSrc0Sel, w), 0u);
    EXPECT_EQ(f.Get(EncField::AluSrc0Chan, w), 1u);
  }
  EXPECT_EQ(f.Get(EncField::AluLdsOp, words[0]), 14u);
  EXPECT_EQ(f.Get(EncField::AluSrc1Chan, words[0]), 2u);
  EXPECT_EQ(f.Get(EncField::AluSrc2Chan, words[0]), 3u);
  EXPECT_EQ(f.Get(EncField::AluLdsOp, words[1]), 50u);
  EXPECT_EQ(f.Get(EncField::AluSrc1Sel, words[1]), 248u);
  for (uint32_t slot = 0; slot < 4; ++slot) {
    const auto& w = words[2 + slot];
    EXPECT_EQ(f.Get(EncField::AluSrc1Sel, w), 221u) << slot;
    EXPECT_EQ(kVectorSwizzleCycles[f.Get(EncField::AluBankSwizzle, w)][1], 0u) << slot;
  }

  AsmProgramFixture kivo(1);
  LdsRow(kivo, IrOp::IrLDSRead);
  IRInst* in2 = kivo.Input(0);
  IRInst* read2 = kivo.Op(IrOp::IrLDSRead, 2, Mask(true, false, false, false), {{in2, Swz(1, 1, 1, 1)}});
  read2->ops[0].kind = kKindLdsQueue;
  IRInst* use2 = kivo.Op(IrOp::IrMovFloat, 3, kXyzw, {{read2, Swz(0, 0, 0, 0)}});
  use2->ops[1].modifiers |= kPopsQueue;
  kivo.Export(kKindColour, 0, use2);
  EXPECT_EQ(kivo.Assemble(), 13);
}

}  // namespace
}  // namespace orv::sc::vliw::testing
