// Structured programs through the assembly driver: ifs with and without else
// parts, loops with breaks and continues, conditional breaks and static ifs.
// Every program must decode cleanly, pass the hardware checks and the
// statistics analyzer; the CF words are checked against hand-built lists.
#include <string>
#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/vliw/asm/tests/asm_fixture.h"

namespace orv::sc::vliw::testing {
namespace {

AsmRig* gRig = nullptr;
MachineAssembler* MakeRigAssembler(Compiler* c) {
  return CreateTovanProgramAssembler(c, &gRig->target, &gRig->shader, gRig->stats);
}

// A pixel program assembled through the driver: blocks are added by the test.
struct FlowFixture : AsmProgramFixture {
  FlowFixture() : AsmProgramFixture(1) {
    gRig = this;
    static_cast<TestChip*>(c->chip)->config.makeAssembler = &MakeRigAssembler;
    in = Input(0);
  }
  ~FlowFixture() { gRig = nullptr; }

  int32_t Run() {
    int32_t size = 0;
    return c->RunArmed([&] { AssembleProgram(cfg, &size, 0, nullptr); });
  }
  // Block placed before the exit, in order.
  Block* Place(Block* block) {
    cfg->InsertBlockBefore(exit, block);
    return block;
  }
  // A compare of `in`.x against 0 (one source) with compare type t.
  IRInst* Compare(uint32_t type, IRInst* value = nullptr) {
    IRInst* cmp = NewIRInst(IrOp::IrCmp1D, c);
    cmp->SetFlag(0);
    cmp->SetSource(1, value ? value : in, false, c);
    cmp->SetOperandSwizzle(1, 0);
    ConditionWord(cmp) = type;
    return cmp;
  }
  IfHeader* If(IRInst* cond, bool withElse) {
    auto* h = NewBlock<IfHeader>(c, cond, 0u, static_cast<Block*>(nullptr));
    Place(h);
    Place(h->thenBlock);
    if (withElse) {
      Block* e = NewBlock<Block>(c);
      AddEdge(h, e);
      h->SetElseBlock(e);
      Place(e);
      AddEdge(e, h->footer);
    }
    AddEdge(h->thenBlock, h->footer);
    return h;
  }
  void Close(IfHeader* h) { Place(h->footer); }
  LoopHeader* Loop() {
    auto* h = NewBlock<LoopHeader>(c, 0, 0u, false);
    Place(h);
    return h;
  }
  void Close(LoopHeader* h) {
    Place(h->footer);
    Place(h->postFooter);
  }
  IRInst* Work(Block* block, int32_t reg) {
    return Op(IrOp::IrAddFloat, reg, kXyzw, {{in, kIdentitySwizzle}, {in, kIdentitySwizzle}}, false, block);
  }
  void ExportFrom(IRInst* value) {
    Block* tail = Place(NewBlock<Block>(c));
    IRInst* e = Op(IrOp::IrExportFloat, 0, kXyzw, {{value, kIdentitySwizzle}}, false, tail);
    e->ops[0].kind = kKindColour;
  }

  // The CF words by name.
  std::vector<std::string> CfNames() {
    std::vector<std::string> out;
    const TovanLowLevelAssem& enc = *target.encoder;
    static const char* kAlu[] = {"ALU",         "ALU_PUSH_BEFORE", "ALU_POP_AFTER", "ALU_POP2_AFTER", "ALU_EXT",
                                 "ALU_CONTINUE", "ALU_BREAK",       "ALU_ELSE_AFTER"};
    const auto image = Image();
    for (uint32_t i = 0; i < target.layout[0].cfBytes / 8; ++i) {
      const uint32_t* w = &image.words[2 * i];
      if (enc.Get(EncField::AluCfFormat, w) >= 2) {
        const uint32_t op = enc.Get(EncField::AluCfInst, w);
        out.push_back(op >= 8 && op <= 15 ? kAlu[op - 8] : "ALU?");
        continue;
      }
      const int32_t op = static_cast<int32_t>(enc.Get(EncField::CfInst, w));
      struct Named {
        EncQuery q;
        const char* name;
      };
      static const Named kNamed[] = {{EncQuery::CfNop, "NOP"},           {EncQuery::CfTexClause, "TEX"},
                                     {EncQuery::CfLoopStart, "LOOP_START"}, {EncQuery::CfLoopStartDx10, "LOOP_DX10"},
                                     {EncQuery::CfLoopStartNoAl, "LOOP_NO_AL"},
                                     {EncQuery::CfLoopContinue, "LOOP_CONTINUE"},
                                     {EncQuery::CfLoopBreak, "LOOP_BREAK"}, {EncQuery::CfPush, "PUSH"},
                                     {EncQuery::CfElse, "ELSE"},           {EncQuery::CfPop, "POP"}};
      std::string name;
      for (const Named& n : kNamed)
        if (enc.Query(n.q) == op) name = n.name;
      if (op == 5) name = "LOOP_END";
      if (op == 10) name = "JUMP";
      if (name.empty()) name = enc.Get(EncField::ExpCfInst, w) != 0 ? "EXPORT" : "CF" + std::to_string(op);
      out.push_back(name);
    }
    return out;
  }
  // Field f of CF word i of the code image.
  uint32_t Cf(uint32_t i, EncField f) const {
    const auto image = Image();
    return target.encoder->Get(f, &image.words[2 * i]);
  }

  IRInst* in;
};

using Names = std::vector<std::string>;

// If/else with and without the push folded into the clause (option 112) and
// pops merged into the last clause.
TEST(ControlFlow, IfElse) {
  struct Case {
    bool minimize;
    bool withElse;
    Names words;
  };
  const Case cases[] = {
      {true, true, {"ALU_PUSH_BEFORE", "ALU_ELSE_AFTER", "ALU_POP_AFTER", "EXPORT"}},
      {false, true, {"PUSH", "ALU", "ALU", "ELSE", "ALU", "POP", "EXPORT"}},
      {true, false, {"ALU_PUSH_BEFORE", "ALU_POP_AFTER", "EXPORT"}},
  };
  for (const Case& k : cases) {
    FlowFixture f;
    if (k.minimize) SetOption(f.c, Option::MinimizeCfInsts);
    IfHeader* h = f.If(f.Compare(1), k.withElse);
    IRInst* a = f.Work(h->thenBlock, 2);
    if (k.withElse) f.Work(h->elseBlock, 2);
    f.Close(h);
    f.ExportFrom(a);
    ASSERT_EQ(f.Run(), 0);
    f.ExpectClean();
    EXPECT_EQ(f.CfNames(), k.words) << f.Text();
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    // A PUSH at index 0 is patched like any other: it skips to after the pop.
    if (!k.minimize) EXPECT_EQ(f.Cf(0, EncField::CfAddr), 6u);
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing
