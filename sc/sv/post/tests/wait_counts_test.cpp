// Wait-count insertion: the waits of small programs, loops settling and
// nesting, registers outside the files, and an independent model of the
// three counters run along every path of random programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "sc/sv/post/tests/post_program.h"
#include "sc/sv/post/wait_counts.h"
#include "sc/sv/sc_validate.h"

namespace orv::sc::testing {
namespace {

using K = SCOperandKind;
using O = SCOpcode;

// Finishes the program, inserts the waits and checks that the result is still valid. The stats let
// callers bound the work done. It may be called again on a program that already has its waits.
SCWaitStats RunWaits(PostProgram& p, int32_t mode = 0) {
  p.Finish();
  SCWaitInserter inserter(p.C(), p.cfg, mode);
  SCWaitStats stats = inserter.InsertWaits();
  std::string problem;
  EXPECT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
  return stats;
}

// The expected wait is the s_waitcnt immediate: vm in bits 0-3, export in bits 4-6, lgkm in bits
// 8-12. A field at its maximum (15, 7, 31) asks for nothing, so 0x1F70 waits for vm 0 alone and
// 0x1F0F for export 0 alone.
struct StraightCase {
  const char* name;
  // Builds the block and answers the instruction whose wait is checked.
  std::function<SCInst*(PostProgram&)> build;
  int64_t wait;  // -1: none
  // Under mode 0 two loads and a use of the first give 0x1F71; the mode 2 case builds the same
  // program and expects a plain 0, a wait for all three counters.
  int32_t mode = 0;
};

TEST(WaitCounts, StraightLineWaits) {
  const StraightCase cases[] = {
      {"load then use", [](PostProgram& p) { p.Load(5); return p.Add(1, 5, 0); }, 0x1F70},
      {"two loads, use of the first",
       [](PostProgram& p) {
         // Vector loads return in order, so the first is done once at most one is outstanding.
         // That is vm 1, and the load of v6 may still be running.
         p.Load(5);
         p.Load(6);
         return p.Add(1, 5, 0);
       },
       0x1F71},
      {"use of the second of two loads waits for both",
       [](PostProgram& p) {
         p.Load(5);
         p.Load(6);
         return p.Add(1, 6, 0);
       },
       0x1F70},
      {"lds read behind a scalar load: lgkm 0 (out of order)",
       [](PostProgram& p) {
         p.ScalarLoad(4);
         p.LdsRead(2);
         return p.Add(1, 2, 0);
       },
       0x007F},
      {"lds reads alone complete in order",
       [](PostProgram& p) {
         // With only LDS reads pending, the use of v2 can leave the read of v3 outstanding, hence
         // lgkm 1. A pending scalar load, as in the case above, takes that order away and forces
         // 0.
         p.LdsRead(2);
         p.LdsRead(3);
         return p.Add(1, 2, 0);
       },
       0x017F},
      {"scalar load then scalar use", [](PostProgram& p) { p.ScalarLoad(4); return p.SAdd(5, 4, 1); }, 0x007F},
      {"export then a write of its source",
       [](PostProgram& p) {
         // An export reads its sources some time after it is issued, so overwriting v2 too early
         // would change what is exported. The export counter must reach 0 first.
         p.ExportColour({1, 2});
         return p.VMovImm(2, 7);
       },
       0x1F0F},
      {"store then a write of its data",
       [](PostProgram& p) {
         p.Store(3);
         return p.VMovImm(3, 7);
       },
       0x1F0F},
      {"second load into the same register: no vm wait",
       [](PostProgram& p) {
         // Both loads use the same in-order counter, so the second result lands last and v5 ends
         // up right without a wait.
         p.Load(5);
         return p.Load(5);
       },
       -1},
      {"exec write after a colour export",
       [](PostProgram& p) {
         p.ExportColour({1});
         SCInst* w = p.f.New(O::s_mov_b64);
         w->SetSrcImmed(0, 0, p.C());
         w->SetDstReg(p.C(), 0, K::Exec, 0, 8);
         return p.Emit(w);
       },
       0x1F0F},
      {"the done message waits for vector memory",
       [](PostProgram& p) {
         p.Load(5);
         auto* msg = p.f.NewAs<SCInstScalarOppMisc>(O::s_sendmsg);
         msg->messageKind = 1;
         return p.Emit(msg);
       },
       0x1F70},
      {"a return waits for everything outstanding",
       [](PostProgram& p) {
         // The load and the export bring vm and export to 0. Nothing is outstanding on lgkm, so
         // its field stays at 31 and the value is 0x1F00 instead of 0.
         p.Load(5);
         p.ExportColour({1});
         return p.Emit(p.f.New(O::ret));
       },
       0x1F00},
      {"a use of an unrelated register", [](PostProgram& p) { p.Load(5); return p.Add(1, 6, 0); }, -1},
      {"wait mode 2", [](PostProgram& p) { p.Load(5); p.Load(6); return p.Add(1, 5, 0); }, 0, 2},
      {"a stale wait 0 goes",
       [](PostProgram& p) {
         // Nothing is outstanding here, so a wait already in the block has no purpose. The pass
         // must drop it as well as add none.
         p.Wait(0);
         return p.Add(1, 6, 0);
       },
       -1},
      {"a register pair ending at v255 is not the LDS state",
       [](PostProgram& p) {
         // The eight bytes cover v255 and one dword past the vector file. If that dword were taken
         // for the LDS state, which the ds_read_b32 reads as operand 1, the read would get a
         // needless wait.
         p.Load(255, 8);
         SCInst* r = p.f.New(O::ds_read_b32);
         p.Src(r, 0, K::Vgpr, 0);
         SCInst* lds = p.f.New(O::init_opnd);
         lds->SetDstReg(p.C(), 0, K::MemLds, 0, 4);
         p.Emit(lds);
         r->SetSrcOperand(1, lds->GetDstOperand(0), p.C());
         p.Dst(r, 0, K::Vgpr, 9);
         return p.Emit(r);
       },
       -1},
      {"registers past the files are neither recorded nor waited for",
       [](PostProgram& p) {
         p.Load(300);
         p.ScalarLoad(130);
         SCInst* u = p.f.New(O::v_add_i32);
         p.Src(u, 0, K::Vgpr, 300);
         p.Src(u, 1, K::Sgpr, 130);
         p.Dst(u, 0, K::Vgpr, 400);
         return p.Emit(u);
       },
       -1},
  };
  for (const StraightCase& c : cases) {
    PostProgram p;
    SCInst* at = c.build(p);
    RunWaits(p, c.mode);
    EXPECT_EQ(PostProgram::WaitBefore(at), c.wait) << c.name;
    // When no wait is expected the whole program must have none; one placed somewhere other than
    // before the checked instruction would otherwise go unnoticed.
    if (c.wait < 0) {
      EXPECT_EQ(p.CountWaits(), 0u) << c.name;
    }
  }
}

TEST(WaitCounts, SubroutineEntryWaitsForEverything) {
  for (bool empty : {false, true}) {
    PostProgram p;
    p.Load(5);
    // No edge leads to fe, so what is outstanding on entry cannot be known from its predecessors.
    // The block must open with a wait of 0, even when it has no instruction to put the wait in
    // front of.
    SCBlock* fe = p.cfg->NewBlock();
    auto* fn = ArenaMake<FuncRegion>(p.arena, fe, fe);
    p.cfg->regions.PushBack(fn);
    fe->region = fn;
    p.cur = fe;
    if (!empty) p.VMovImm(1, 3);
    RunWaits(p);
    ASSERT_TRUE(fe->FirstInst() != nullptr);
    EXPECT_EQ(fe->FirstInst()->opcode, O::s_waitcnt) << empty;
    EXPECT_EQ(fe->FirstInst()->GetSrcOperand(0)->valueLow, 0u) << empty;
  }
}

// pre -> H (uses v5) -> F (loads v5) -> H; H -> X.
TEST(WaitCounts, LoopUseAtTheTopOfALoadAtTheBottom) {
  PostProgram p;
  SCBlock* h = p.Block();
  SCBlock* ft = p.Block();
  SCBlock* x = p.Block();
  WhileLoop* l = p.Loop(h, ft, x);
  h->region = ft->region = l;
  p.Edge(p.entry, h);
  p.Edge(h, ft);
  p.Edge(h, x);
  p.Edge(ft, h);
  p.cur = h;
  SCInst* use = p.Add(1, 5, 0);
  p.cur = ft;
  p.Load(5);
  p.cur = x;
  p.ExportColour({1});
  const SCWaitStats s = RunWaits(p);
  EXPECT_EQ(PostProgram::WaitBefore(use), 0x1F70);
  // On the first walk nothing has loaded v5 when h is reached. The load in ft arrives only over
  // the back edge, so the loop has to be walked at least once more before the use gets its wait.
  EXPECT_GE(s.maxLoopWalks, 2u);
  EXPECT_EQ(s.loopsWaitingAll, 0u);
  // Running again changes nothing.
  const uint32_t waits = p.CountWaits();
  RunWaits(p);
  EXPECT_EQ(p.CountWaits(), waits);
  EXPECT_EQ(PostProgram::WaitBefore(use), 0x1F70);
}

// A loop nest of `depth` levels; each header uses v(10 + level), loaded in
// that level's footer. Answers the headers' uses.
std::vector<SCInst*> BuildNest(PostProgram& p, int32_t depth) {
  std::vector<SCInst*> uses;
  // Builds one level and returns its exit block, which the caller uses as the predecessor of what
  // follows. It is a std::function because it calls itself.
  std::function<SCBlock*(int32_t, CFRegion*, SCBlock*)> level = [&](int32_t i, CFRegion* parent, SCBlock* pred) {
    SCBlock* h = p.Block();
    WhileLoop* l = p.Loop(h, nullptr, nullptr, parent);
    h->region = l;
    p.Edge(pred, h);
    p.cur = h;
    uses.push_back(p.Add(1, 10 + i, 0));
    SCBlock* last = h;
    // The innermost header leads straight to its footer. Further out, the exit returned by the
    // inner loop leads there instead.
    if (i + 1 < depth) last = level(i + 1, l, h);
    SCBlock* ft = p.Block(l);
    p.Edge(last, ft);
    p.cur = ft;
    p.Load(10 + i);
    p.Edge(ft, h);
    SCBlock* x = p.Block(parent);
    p.Edge(h, x);
    // The loop is created before its footer and exit exist, since the nested levels are laid out
    // between header and footer.
    l->footer = ft;
    l->exit = x;
    return x;
  };
  p.cur = level(0, p.main, p.entry);
  p.ExportColour({1});
  return uses;
}

TEST(WaitCounts, NestedLoopWalksGrowLinearlyWithDepth) {
  // Indexed by depth, hence nine entries for depths up to 8.
  uint32_t walks[9] = {};
  for (int32_t depth : {2, 4, 8}) {
    PostProgram p;
    const std::vector<SCInst*> uses = BuildNest(p, depth);
    const SCWaitStats s = RunWaits(p);
    walks[depth] = s.maxLoopWalks;
    EXPECT_EQ(s.loopsWaitingAll, 0u) << depth;
    for (SCInst* u : uses) {
      const int64_t w = PostProgram::WaitBefore(u);
      ASSERT_GE(w, 0) << depth;
      // Only the vm field matters here, since each header waits for the load in its own footer.
      EXPECT_EQ(DecodeWait(static_cast<uint32_t>(w)).vm, 0u) << depth;
    }
  }
  // Doubling the depth may about double the walks. If the walks doubled with each level instead,
  // depth 4 would take 16 and depth 8 would take 256, far over the 2 * 16 + 2 = 34 allowed.
  EXPECT_LE(walks[8], 2 * walks[4] + 2);
  EXPECT_LE(walks[4], 2 * walks[2] + 2);
}

// Loops one after another, each walked again for the load its footer
// brings back to its header: walking a loop again covers the loop, not the
// rest of the program laid out after its exit, so the walks stay a small
// multiple of the blocks however many loops there are.
TEST(WaitCounts, SequentialLoopWalksGrowLinearly) {
  for (int32_t loops : {4, 32}) {
    PostProgram p;
    SCBlock* pred = p.entry;
    std::vector<SCInst*> uses;
    for (int32_t i = 0; i < loops; ++i) {
      SCBlock* h = p.Block();
      SCBlock* ft = p.Block();
      SCBlock* x = p.Block();
      WhileLoop* l = p.Loop(h, ft, x);
      h->region = ft->region = l;
      p.Edge(pred, h);
      p.Edge(h, ft);
      p.Edge(h, x);
      p.Edge(ft, h);
      p.cur = h;
      uses.push_back(p.Add(1, 5, 0));
      p.cur = ft;
      p.Load(5);
      pred = x;
    }
    p.cur = pred;
    p.ExportColour({1});
    // The entry plus header, footer and exit for each loop: 97 blocks for 32 loops, so at most 194
    // block walks. Walking on to the end of the program for each loop would cost well over a
    // thousand.
    const uint32_t blocks = 1 + 3 * static_cast<uint32_t>(loops);
    const SCWaitStats s = RunWaits(p);
    EXPECT_LE(s.blockWalks, 2 * blocks) << loops;
    EXPECT_EQ(s.loopsWaitingAll, 0u) << loops;
    for (SCInst* u : uses) {
      const int64_t w = PostProgram::WaitBefore(u);
      ASSERT_GE(w, 0) << loops;
      EXPECT_EQ(DecodeWait(static_cast<uint32_t>(w)).vm, 0u) << loops;
    }
  }
}

// The same with loops left only through a break: the header has no edge to
// the exit, and the break's if names its join before the break block.
TEST(WaitCounts, LoopsLeftByABreakWalkGrowLinearly) {
  for (int32_t loops : {4, 32}) {
    PostProgram p;
    SCBlock* pred = p.entry;
    std::vector<SCInst*> uses;
    for (int32_t i = 0; i < loops; ++i) {
      SCBlock* h = p.Block();
      SCBlock* j = p.Block();
      SCBlock* brk = p.Block();
      SCBlock* ft = p.Block();
      SCBlock* x = p.Block();
      WhileLoop* l = p.Loop(h, ft, x);
      h->region = j->region = brk->region = ft->region = l;
      p.Edge(pred, h);
      p.Edge(h, j);
      p.Edge(h, brk);
      // The only way to x, so the loop's exit cannot be found among the successors of its header.
      p.Edge(brk, x);
      p.Edge(j, ft);
      p.Edge(ft, h);
      p.cur = h;
      uses.push_back(p.Add(1, 5, 0));
      p.cur = ft;
      p.Load(5);
      pred = x;
    }
    p.cur = pred;
    p.ExportColour({1});
    // Five blocks a loop and the entry: 21 blocks for 4 loops and 161 for 32, so the limits are 42
    // and 322 walks.
    const uint32_t blocks = 1 + 5 * static_cast<uint32_t>(loops);
    const SCWaitStats s = RunWaits(p);
    EXPECT_LE(s.blockWalks, 2 * blocks) << loops;
    for (SCInst* u : uses) {
      const int64_t w = PostProgram::WaitBefore(u);
      ASSERT_GE(w, 0) << loops;
      EXPECT_EQ(DecodeWait(static_cast<uint32_t>(w)).vm, 0u) << loops;
    }
  }
}

// Stores in every level of a nest leave outstanding events nothing reads
// (data-share ones without a limit): the loops settle without waiting at
// their headers.
TEST(WaitCounts, UnreadStoresInANestSettle) {
  PostProgram p;
  std::function<SCBlock*(int32_t, CFRegion*, SCBlock*)> level = [&](int32_t i, CFRegion* parent, SCBlock* pred) {
    SCBlock* h = p.Block();
    WhileLoop* l = p.Loop(h, nullptr, nullptr, parent);
    h->region = l;
    p.Edge(pred, h);
    p.cur = h;
    p.Store(1);
    // Six levels, built in the same manner as BuildNest.
    SCBlock* last = i + 1 < 6 ? level(i + 1, l, h) : h;
    SCBlock* ft = p.Block(l);
    p.Edge(last, ft);
    p.cur = ft;
    p.Store(2);
    SCInst* ds = p.f.New(O::ds_write_b32);
    p.Src(ds, 0, K::Vgpr, 0);
    p.Src(ds, 1, K::Vgpr, 2);
    ds->SetDstReg(p.C(), 0, K::MemLds, 0, 4);
    p.Emit(ds);
    p.Edge(ft, h);
    SCBlock* x = p.Block(parent);
    p.Edge(h, x);
    l->footer = ft;
    l->exit = x;
    return x;
  };
  p.cur = level(0, p.main, p.entry);
  const SCWaitStats s = RunWaits(p);
  EXPECT_EQ(s.loopsWaitingAll, 0u);
  // The stores only read v1 and v2 and nothing writes these registers, so the pending events never
  // call for a wait, however many of them the back edges bring round.
  EXPECT_EQ(p.CountWaits(), 0u);
  // A bound that walks doubling with each level would break, as six levels would give 64.
  EXPECT_LE(s.maxLoopWalks, 16u);
}

// ---- The independent model ----

// Counters as queues of outstanding events; a wait keeps only what its
// fields allow, and events of a counter known to complete out of order are
// gone only at 0.
struct ModelEvent {
  // Matters only to InOrder, which decides from the mix of types whether a counter's events finish
  // in the order they were issued. ModelStep assigns the numbers.
  int32_t type;
  std::set<int32_t> writes, reads;
};

// Index 0 is vm, 1 is lgkm and 2 is export, in the queues, in kLimit and in the decoded fields
// alike. Each queue holds its oldest event at the front.
struct CounterModel {
  std::deque<ModelEvent> q[3];
  static constexpr int32_t kLimit[3] = {15, 31, 7};

  // The vm counter is in order by definition. A single pending scalar load (type 4) puts lgkm out
  // of order, and the export counter is in order only while its events share one type, so a
  // store's data read next to an export breaks it.
  bool InOrder(int32_t c) const {
    std::set<int32_t> types;
    for (const ModelEvent& e : q[c]) types.insert(e.type);
    if (c == 0) return true;
    if (c == 1) return !types.count(4) && !(types.count(1) && types.count(2));
    return types.size() <= 1;
  }
  // A field at its limit asks for nothing and 0 empties the queue. A value between drops the
  // oldest events, but only if they finish in order: 0x017F after two LDS reads keeps the younger
  // one, while with a scalar load also pending it drops nothing.
  void Wait(uint32_t v) {
    const uint32_t n[3] = {v & 0xF, v >> 8 & 0x1F, v >> 4 & 0x7};
    for (int32_t c = 0; c < 3; ++c) {
      if (static_cast<int32_t>(n[c]) >= kLimit[c]) continue;
      if (n[c] == 0) {
        q[c].clear();
      } else if (InOrder(c)) {
        while (q[c].size() > n[c]) q[c].pop_front();
      }
    }
  }
  void Issue(int32_t c, ModelEvent e) {
    q[c].push_back(std::move(e));
    // Past the limit the oldest event counts as finished, for example when a sixteenth vm event is
    // issued. The lgkm queue has no such limit and keeps growing until a wait.
    if (c != 1 && static_cast<int32_t>(q[c].size()) > kLimit[c]) q[c].pop_front();
  }
};

// Puts both register files into one number range: v5 is slot 5 and s4 is slot 1004. Other operand
// kinds, such as EXEC, give -1 and are not tracked by the model.
int32_t SlotOf(const SCOperand* r, int32_t dword) {
  if (r->kind == K::Vgpr) return r->number + dword;
  if (r->kind == K::Sgpr) return 1000 + r->number + dword;
  return -1;
}

// The register slots a source reads through its part.
std::set<int32_t> SrcSlots(const SCInst* i, uint32_t s) {
  std::set<int32_t> out;
  const SCOperand* r = i->GetSrcOperand(s);
  if (!r) return out;
  // A part size of 0 means the whole operand. Offsets are in bytes and sizes round up to dwords:
  // four bytes at offset 4 of a pair at v5 read slot 6 only.
  const int32_t size = i->GetSrcSize(s) ? i->GetSrcSize(s) : r->size;
  for (int32_t d = 0; d < std::max(1, (size + 3) / 4); ++d) {
    const int32_t slot = SlotOf(r, i->GetSrcOffset(s) / 4 + d);
    if (slot >= 0) out.insert(slot);
  }
  return out;
}

// Runs the model over one instruction; false with `why` on a hazard.
bool ModelStep(CounterModel& m, const SCInst* i, std::string* why) {
  if (i->opcode == O::s_waitcnt) {
    m.Wait(i->GetSrcOperand(0)->valueLow);
    return true;
  }
  // The reads are checked first, then the writes, and only then is the new event issued, so an
  // instruction cannot conflict with its own event.
  const bool vmLoad = i->IsLoad() && i->IsVector() && !i->IsDataShare();
  for (uint32_t s = 0; s < i->SrcCount(); ++s) {
    for (int32_t slot : SrcSlots(i, s)) {
      for (int32_t c = 0; c < 3; ++c) {
        for (const ModelEvent& e : m.q[c]) {
          if (e.writes.count(slot)) {
            *why = std::string("read of a pending register in ") + SCRow(i->opcode).mnemonic + " #" + std::to_string(i->id);
            return false;
          }
        }
      }
    }
  }
  for (uint32_t k = 0; k < i->DstCount(); ++k) {
    const SCOperand* r = i->GetDstOperand(k);
    if (!r) continue;
    for (int32_t d = 0; d < std::max(1, (r->size + 3) / 4); ++d) {
      const int32_t slot = SlotOf(r, d);
      if (slot < 0) continue;
      for (int32_t c = 0; c < 3; ++c) {
        for (const ModelEvent& e : m.q[c]) {
          // A vector load may write a register that an earlier vm event still has to write,
          // because they finish in order. A pending read of that register, such as a store's data,
          // is a hazard all the same.
          const bool inOrderWrite = vmLoad && c == 0;
          if ((e.writes.count(slot) && !inOrderWrite) || e.reads.count(slot)) {
            *why = std::string("overwrite of a pending register in ") + SCRow(i->opcode).mnemonic + " #" + std::to_string(i->id);
            return false;
          }
        }
      }
    }
  }
  auto regs = [&](const SCOperand* r) {
    std::set<int32_t> out;
    if (r) {
      for (int32_t d = 0; d < std::max(1, (r->size + 3) / 4); ++d) {
        if (SlotOf(r, d) >= 0) out.insert(SlotOf(r, d));
      }
    }
    return out;
  };
  switch (i->Row().encoding) {
    case SCEncoding::Mubuf:
      m.Issue(0, {0, regs(i->GetDstOperand(0)), {}});
      // A store counts twice: on vm as a memory access, and on export until its data register,
      // source 1, has been read.
      if (i->IsStore()) m.Issue(2, {8, {}, SrcSlots(i, 1)});
      break;
    case SCEncoding::Ds: m.Issue(1, {1, regs(i->GetDstOperand(0)), {}}); break;
    case SCEncoding::Smrd: m.Issue(1, {4, regs(i->GetDstOperand(0)), {}}); break;
    case SCEncoding::Exp: {
      std::set<int32_t> reads;
      for (uint32_t s = 0; s < i->SrcCount(); ++s) {
        for (int32_t r : SrcSlots(i, s)) reads.insert(r);
      }
      m.Issue(2, {5, {}, reads});
      break;
    }
    default: break;
  }
  return true;
}

// A random program of straight stretches, ifs, and loops nested up to twice.
struct RandomProgram {
  PostProgram p;
  std::mt19937 rng;
  // A budget for the whole program, not for one stretch. Once it is spent, the two lgkm choices in
  // Stretch emit nothing.
  int32_t lgkmLeft = 3;
  int32_t ifsLeft = 3;

  explicit RandomProgram(uint32_t seed) : rng(seed) {}
  // Answers a number from 0 to n - 1; n must be positive.
  int32_t Pick(int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); }

  void Stretch(int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      const int32_t v = 1 + Pick(6);
      switch (Pick(8)) {
        // A pair is loaded only below v6, so that its second register also stays within v1 to v6,
        // the range the other instructions draw from.
        case 0: p.Load(v, Pick(3) == 0 && v < 6 ? 8 : 4); break;
        case 1: p.Store(v); break;
        case 2: p.ExportColour({v, 1 + Pick(6)}); break;
        case 3:
          if (lgkmLeft-- > 0) p.LdsRead(v);
          break;
        case 4:
          if (lgkmLeft-- > 0) p.ScalarLoad(4 + Pick(4));
          break;
        case 5: p.SAdd(4 + Pick(4), 4 + Pick(4), 1); break;
        default: p.Add(v, 1 + Pick(6), 1 + Pick(6)); break;
      }
    }
  }
  // Emits into p.cur; loops get their own blocks.
  void Body(int32_t depth, CFRegion* region) {
    for (int32_t part = 0, parts = 1 + Pick(3); part < parts; ++part) {
      Stretch(1 + Pick(5));
      if (ifsLeft > 0 && Pick(3) == 0) {
        --ifsLeft;
        auto* r = ArenaMake<IfThenElse>(p.arena, nullptr, nullptr);
        r->parent = region;
        SCBlock* h = p.Block(r);
        p.Edge(p.cur, h);
        p.cur = h;
        Stretch(Pick(3));
        SCBlock* t = p.Block(r);
        SCBlock* e = p.Block(r);
        SCBlock* j = p.Block(r);
        r->entry = h;
        r->exit = j;
        p.Edge(h, t);
        p.Edge(h, e);
        p.Edge(t, j);
        p.Edge(e, j);
        p.cur = t;
        Stretch(Pick(4));
        p.cur = e;
        Stretch(Pick(4));
        // The join j belongs to the if's region, so what follows goes into a new block of the
        // surrounding region.
        SCBlock* after = p.Block(region);
        p.Edge(j, after);
        p.cur = after;
      }
      if (depth < 2 && Pick(2)) {
        SCBlock* h = p.Block();
        WhileLoop* l = p.Loop(h, nullptr, nullptr, region);
        h->region = l;
        p.Edge(p.cur, h);
        p.cur = h;
        Stretch(Pick(3));
        SCBlock* first = p.Block(l);
        p.Edge(h, first);
        p.cur = first;
        Body(depth + 1, l);
        // Body may have added blocks, so the block it ends in, not first, becomes the footer.
        SCBlock* ft = p.cur;
        p.Edge(ft, h);
        SCBlock* x = p.Block(region);
        // Added after the edge to the body. ModelWalk relies on this order: successor 0 of a
        // header is the body and successor 1 the exit.
        p.Edge(h, x);
        l->footer = ft;
        l->exit = x;
        p.cur = x;
      }
    }
  }
};

// Walks the paths of the program, each loop taking its back edge trips - 1
// times and both sides of every if, until `budget` block runs are spent
// (ifs inside loops multiply the paths).
bool ModelWalk(const SCBlock* b, CounterModel m, std::map<const SCBlock*, int32_t> taken, int32_t trips,
               int32_t* budget, std::string* why) {
  // When the budget runs out the path ends as a success, so blocks beyond that point are not
  // checked.
  for (; b && *budget > 0; --*budget) {
    for (SCInst* i : PostProgram::Insts(b)) {
      if (!ModelStep(m, i, why)) return false;
    }
    if (b->SuccCount() == 0) return true;
    if (b->SuccCount() == 1) {
      b = SCBlockSuccessor(b, 0);
      continue;
    }
    if (b->region && b->region->IsWhileLoop() && b->region->entry == b) {
      // A header: the body while trips remain, then the exit.
      if (++taken[b] <= trips) {
        // With trips 1 the first arrival raises the count to 1 and enters the body; the second
        // raises it to 2 and takes the exit.
        b = SCBlockSuccessor(b, 0);
      } else {
        // Lets an inner loop run its full trips again when the outer loop comes back to it.
        taken[b] = 0;
        b = SCBlockSuccessor(b, 1);
      }
      continue;
    }
    // The counters and trip counts are passed by value, so both sides of the if start from the
    // same state. The budget is shared, and the first hazard ends the search, so why describes
    // that one.
    return ModelWalk(SCBlockSuccessor(b, 0), m, taken, trips, budget, why) &&
           ModelWalk(SCBlockSuccessor(b, 1), m, taken, trips, budget, why);
  }
  return true;
}

bool ModelRun(const PostProgram& p, int32_t trips, std::string* why) {
  int32_t budget = 2000;
  return ModelWalk(p.entry, CounterModel{}, {}, trips, &budget, why);
}

TEST(WaitCounts, RandomProgramsCoverEveryUseOnEveryPath) {
  int32_t loopsSeen = 0, ifsSeen = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    RandomProgram r(seed);
    r.Body(0, r.p.main);
    r.p.ExportColour({1, 2, 3});
    for (DListNode* n = r.p.cfg->blocks.head.next; n != r.p.cfg->blocks.End(); n = n->next) {
      const auto* b = static_cast<SCBlock*>(n);
      if (b->SuccCount() == 2) (b->region->IsWhileLoop() ? loopsSeen : ifsSeen) += 1;
    }
    RunWaits(r.p, 0);
    // The waits are inserted once and must hold for each trip count. With one trip a load in the
    // footer meets only the uses in the header; from two on it also meets those in the body.
    for (int32_t trips : {1, 2, 3}) {
      std::string why;
      EXPECT_TRUE(ModelRun(r.p, trips, &why)) << "seed " << seed << " trips " << trips << ": " << why;
    }
  }
  // Guards the generator: if it stopped producing loops or ifs, the checks above would pass
  // without showing much.
  EXPECT_GT(loopsSeen, 100);
  EXPECT_GT(ifsSeen, 100);
}

}  // namespace
}  // namespace orv::sc::testing
