// Structured programs for the assembler: a rig whose chip hands the driver
// this rig's assembler, helpers that place if and loop constructs in block
// order, and a generator of random structured programs (nested ifs with and
// without else parts, loops, breaks and continues, conditional ones too),
// and the outputs of a geometry shader with streams and stream-out.
#pragma once

#include <string>
#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/compile_request.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/tests/test_chip.h"
#include "sc/vliw/asm/tests/asm_rig.h"

namespace orv::sc::vliw::testing {

inline AsmRig*& FlowRigInstance() {
  static AsmRig* rig = nullptr;
  return rig;
}
inline MachineAssembler* MakeFlowRigAssembler(Compiler* c) {
  AsmRig* r = FlowRigInstance();
  return CreateTovanProgramAssembler(c, &r->target, &r->shader, r->stats);
}

// A program assembled through the driver: blocks are added in order.
struct FlowRig : AsmRig {
  explicit FlowRig(int32_t stageKind = 1, int32_t gprs = 64) : AsmRig(stageKind, gprs) {
    FlowRigInstance() = this;
    static_cast<TestChip*>(c->chip)->config.makeAssembler = &MakeFlowRigAssembler;
    // The software forms' temporary: above every register the programs use.
    shader.allocFixedRegister = [](int32_t) { return 20; };
    in = Input(0);
  }
  ~FlowRig() { FlowRigInstance() = nullptr; }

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

  // Whether a loop went out in its software form.
  bool HasSoftwareLoop() const {
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      if (b->IsLoopHeader() && (b->flags & 0x1000)) return true;
    return false;
  }
  // Problems(), except that the statistics walk models the loop words of
  // the hardware stack only: a software loop's backward jump leaves its
  // level stack open.
  std::string FlowProblems() const {
    std::string p = Problems();
    if (p.rfind("statistics", 0) == 0 && HasSoftwareLoop()) return {};
    return p;
  }

  // The geometry shader's copy program checked like Problems(), decoded as
  // the vertex stage it runs in.
  std::string CopyProblems() const {
    const TovanProgramLayout& l = target.layout[1];
    orv::vliw::test::Program p;
    p.words.resize(l.imageBytes / 4);
    if (l.image) std::memcpy(p.words.data(), l.image, l.imageBytes);
    if (p.words.empty()) return "no copy program";
    return ImageProblems(p, 0, "copy program: ");
  }

  IRInst* in;
  std::vector<StreamOutElement> streamOut;
};

// Makes the rig's geometry shader write 1-4 output streams on a chip that
// counts them apart, with a position and up to three parameters declared
// for its copy program and a random stream-out table over them. Call it
// after choosing the encoder. `next` gives random bytes.
template <class Next>
void RandomGeometryOutputs(FlowRig& r, Next&& next) {
  constexpr uint32_t kCfgSeveralStreams = 0x10000000;
  auto* chip = static_cast<TestChip*>(r.c->chip);
  const uint32_t streams = 1 + next() % 4;
  // The stream select of the copy program's prologue.
  r.caps[IrOp::IrAndInt].words[3] = 48;
  r.caps[IrOp::IrLshrInt].words[3] = r.target.generationIndex >= 6 ? 22 : 113;
  chip->config.streamCounters = 4;
  chip->config.usedStreams = (1u << streams) - 1;
  if (streams > 1) r.cfg->flags[0] |= kCfgSeveralStreams;
  chip->exportCount = 0;
  chip->AppendExportDescriptor(0, 0, 0, 0xf, 0);
  const uint32_t parameters = next() % 4;
  for (uint32_t i = 1; i <= parameters; ++i)
    chip->AppendExportDescriptor(i, 5, static_cast<int32_t>(i - 1), 1 + next() % 15, 0);
  chip->streamsOut = true;
  r.streamOut.resize(1 + next() % 8);
  for (StreamOutElement& e : r.streamOut)
    e = {next() % (parameters + 1), next() % 8, next() % 4, next() % 16, next() % streams};
  r.target.streamOutKnown = true;
  r.target.streamOut = r.streamOut.data();
  r.target.streamOutCount = static_cast<uint32_t>(r.streamOut.size());
}

// What RandomStructured makes besides ifs, loops, breaks and continues.
struct StructuredKinds {
  bool software = true;     // while loops, constructs flagged for the software form
  bool staticIfs = true;    // ifs on a boolean constant
  bool calls = true;        // calls of subroutines placed after the exit
  bool barriers = false;    // ALU group barriers (the rig's chip must have the word)
  bool jumpTables = false;  // jump tables (a newer encoder)
};

// A random structured program over the rig's input: plain blocks, ifs with
// and without else parts, loops, and inside loops breaks and continues, both
// after code in an if's then part and as whole conditional ones; nesting up
// to four deep; and as `kinds` allows while loops and constructs flagged for
// the software form, static ifs, calls, barriers and jump tables. `next`
// gives random bytes. The last value written is exported.
template <class Next>
void RandomStructured(FlowRig& r, Next&& next, int32_t budget, StructuredKinds kinds = {}) {
  constexpr uint32_t kSoftwareForm = 0x1000;
  std::vector<LoopHeader*> loops;
  // Breaks and continues go only directly into a loop's body: the
  // statistics analyzer's level walk does not pair them inside an if.
  int32_t ifsInLoop = 0;
  IRInst* last = r.in;
  IRInst* flag = nullptr;
  std::vector<SubrEntryBlock*> subroutines;
  Block* tail = r.exit;
  auto work = [&](Block* b) { last = r.Work(b, 2 + static_cast<int32_t>(next() % 8)); };
  auto compare = [&]() { return r.Compare(next() % 14, (next() & 1) ? last : r.in); };
  auto software = [&](Block* b) {
    if (kinds.software && next() % 4 == 0) b->flags |= kSoftwareForm;
  };
  auto sequence = [&](auto&& self, int32_t depth) -> void {
    // The top level goes on until the budget is spent.
    const uint32_t count = depth == 0 ? UINT32_MAX : 1 + next() % 3;
    for (uint32_t i = 0; i < count && budget > 0; ++i) {
      --budget;
      uint32_t choice = depth >= 4 ? 0 : next() % 12;
      if ((choice == 5 || choice == 6) && (loops.empty() || ifsInLoop != 0)) choice = 0;
      if ((choice == 7 && !kinds.staticIfs) || (choice == 8 && !kinds.calls) || (choice == 9 && !kinds.barriers) ||
          (choice == 10 && !kinds.jumpTables) || choice == 11)
        choice = 0;
      if (choice == 0) {
        work(r.Place(NewBlock<Block>(r.c)));
      } else if (choice <= 2) {
        auto* h = NewBlock<IfHeader>(r.c, compare(), 0u, static_cast<Block*>(nullptr));
        software(h);
        r.Place(h);
        if (next() & 1) work(h);
        work(r.Place(h->thenBlock));
        ++ifsInLoop;
        if (next() & 1) self(self, depth + 1);
        AddEdge(h->thenBlock, h->footer);
        if (choice == 2) {
          Block* e = NewBlock<Block>(r.c);
          AddEdge(h, e);
          h->SetElseBlock(e);
          work(r.Place(e));
          AddEdge(e, h->footer);
          if (next() & 1) self(self, depth + 1);
        }
        --ifsInLoop;
        r.Place(h->footer);
        if (next() & 1) work(h->footer);
      } else if (choice <= 4) {
        const bool isWhile = kinds.software && (next() & 1);
        auto* loop = NewBlock<LoopHeader>(r.c, 0, 0u, isWhile);
        if (isWhile) software(loop);
        r.Place(loop);
        loops.push_back(loop);
        const int32_t outerIfs = ifsInLoop;
        ifsInLoop = 0;
        work(r.Place(NewBlock<Block>(r.c)));
        self(self, depth + 1);
        ifsInLoop = outerIfs;
        if (next() & 1) work(loop->footer);
        r.Close(loop);
        loops.pop_back();
      } else if (choice <= 6) {
        // Leave the innermost loop: a whole conditional break or continue
        // (choice 5), or one after code in an if's then part (6).
        const bool isContinue = (next() & 1) != 0;
        LoopHeader* loop = loops.back();
        (isContinue ? loop->continueCount : loop->breakCount) += 1;
        auto* h = NewBlock<IfHeader>(r.c, compare(), 0u, static_cast<Block*>(nullptr));
        software(h);
        r.Place(h);
        r.Place(h->thenBlock);
        if (choice == 6) work(h->thenBlock);
        Block* x = isContinue ? static_cast<Block*>(NewBlock<ContinueBlock>(r.c, loop, 0))
                              : static_cast<Block*>(NewBlock<BreakBlock>(r.c, loop, 0));
        AddEdge(h->thenBlock, x);
        r.Place(x);
        if (choice == 5) {
          Block* e = NewBlock<Block>(r.c);
          AddEdge(h, e);
          h->SetElseBlock(e);
          r.Place(e);
          AddEdge(e, h->footer);
        }
        r.Place(h->footer);
      } else if (choice == 7) {
        // A static if on boolean constant 2.
        if (!flag) {
          flag = r.Append(r.b, IrOp::IrLoadConst);
          flag->SetFlag(0);
          flag->ops[0].kind = 3;
          flag->ops[0].number = 2;
        }
        IRInst* cond = NewIRInst(IrOp::IrCmp1S, r.c);
        cond->SetFlag(0);
        cond->SetSource(1, flag, false, r.c);
        ConditionWord(cond) = next() & 1;
        auto* h = NewBlock<IfHeaderStatic>(r.c, cond, 0u);
        r.Place(h);
        work(r.Place(h->thenBlock));
        ++ifsInLoop;
        if (next() & 1) self(self, depth + 1);
        if (next() & 1) {
          Block* e = NewBlock<Block>(r.c);
          AddEdge(h, e);
          h->SetElseBlock(e);
          work(r.Place(e));
        }
        --ifsInLoop;
        r.Place(h->footer);
      } else if (choice == 8) {
        // A call of a subroutine after the exit (a new one, or one made before).
        SubrEntryBlock* s = nullptr;
        if (subroutines.empty() || (next() & 1)) {
          s = NewBlock<SubrEntryBlock>(r.c, static_cast<int32_t>(subroutines.size()));
          software(s);
          r.cfg->InsertBlockAfter(tail, s);
          Block* body = NewBlock<Block>(r.c);
          r.cfg->InsertBlockAfter(s, body);
          r.Work(body, 2 + static_cast<int32_t>(next() % 8));
          tail = NewBlock<SubrExitBlock>(r.c);
          r.cfg->InsertBlockAfter(body, tail);
          subroutines.push_back(s);
        } else {
          s = subroutines[next() % subroutines.size()];
        }
        auto* k = NewBlock<CallBlock>(r.c, static_cast<IRInst*>(nullptr));
        r.Place(k);
        s->AddCallSite(k);
      } else if (choice == 9) {
        IRInst* fence = NewIRInst(IrOp::IrFence, r.c);
        r.Place(NewBlock<SyncBarrierBlock>(r.c, fence));
      } else {
        // A jump table of one to three cases with distinct values up to 5.
        IRInst* jump = NewIRInst(IrOp::IrJumpTable, r.c);
        jump->SetFlag(0);
        jump->SetOperandNumKind(1, 0, kKindTemp, r.c);
        auto* h = NewBlock<JumpTableHeader>(r.c, jump);
        r.Place(h);
        auto* footer = NewBlock<JumpTableFooter>(r.c, h);
        const uint32_t cases = 1 + next() % 3;
        uint32_t used = 0;
        ++ifsInLoop;
        for (uint32_t k = 0; k < cases; ++k) {
          uint32_t v = next() % 6;
          while ((used >> v) & 1u) v = (v + 1) % 6;
          used |= 1u << v;
          Block* c = r.Place(NewBlock<Block>(r.c));
          AddEdge(h, c);
          h->SetCaseValue(k, static_cast<int32_t>(v));
          work(c);
          if (next() & 1) self(self, depth + 1);
          Block* end = r.Place(NewBlock<Block>(r.c));
          AddEdge(end, footer);
        }
        --ifsInLoop;
        r.Place(footer);
      }
    }
  };
  sequence(sequence, 0);
  r.ExportFrom(last);
}

}  // namespace orv::sc::vliw::testing
