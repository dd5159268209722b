// Register tracking: the moves it removes and the reads it forwards, where
// it forgets, registers outside the files, and random straight programs
// evaluated over the physical registers before and after.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sc/sv/post/register_tracking.h"
#include "sc/sv/post/tests/post_program.h"
#include "sc/sv/sc_validate.h"

namespace orv::sc::testing {
namespace {

using K = SCOperandKind;
using O = SCOpcode;

// Blocks and edges must be complete by now, since Finish computes the dominator links from them.
// Validating after the pass makes each caller check the program's structure as well as its own
// expectations.
uint32_t RunTracking(PostProgram& p) {
  p.Finish();
  SCRegisterTracking pass(p.C(), p.cfg);
  const uint32_t n = pass.Run();
  std::string problem;
  EXPECT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
  return n;
}

// Compares addresses and does not look inside `inst`, so it can be asked about an instruction the
// pass has destroyed.
bool Linked(const PostProgram& p, const SCInst* inst) {
  for (DListNode* b = p.cfg->blocks.head.next; b != p.cfg->blocks.End(); b = b->next) {
    for (SCInst* i : PostProgram::Insts(static_cast<SCBlock*>(b))) {
      if (i == inst) return true;
    }
  }
  return false;
}

// One program with its expected outcome. Each entry of `reads` pairs an instruction with the
// register number its source 0 must name afterwards. `removed` is compared with the pass's own
// count, which catches a removal that `gone` does not list.
struct TrackCase {
  const char* name;
  // Builds the program; answers instructions expected gone and kept.
  std::function<void(PostProgram&, std::vector<SCInst*>* gone, std::vector<SCInst*>* kept,
                     std::vector<std::pair<SCInst*, int32_t>>* reads)>
      build;
  uint32_t removed;
};

TEST(RegisterTracking, MovesRemovedAndReadsForwarded) {
  const TrackCase cases[] = {
      {"the same constant moved twice",
       [](PostProgram& p, auto* gone, auto* kept, auto*) {
         kept->push_back(p.SMovImm(3, 5));
         gone->push_back(p.SMovImm(3, 5));
         // Reads the record of the second move, so removing that move obliges the pass to point
         // this add at the first one.
         p.SAdd(4, 3, 1);
       },
       1},
      {"a different constant stays",
       [](PostProgram& p, auto*, auto* kept, auto*) {
         kept->push_back(p.SMovImm(3, 5));
         // Reads the 5 before it is overwritten; otherwise the first move would be dead and could
         // go for that reason.
         p.SAdd(4, 3, 1);
         kept->push_back(p.SMovImm(3, 6));
         p.SAdd(4, 3, 1);
       },
       0},
      {"a copy read through its source, then overwritten unread",
       [](PostProgram& p, auto* gone, auto*, auto* reads) {
         gone->push_back(p.VMov(1, 2));
         // Once this reads v2 directly, nothing reads v1 before the next move overwrites it, and
         // the copy becomes removable.
         reads->push_back({p.Add(3, 1, 0), 2});
         p.VMovImm(1, 4);
         p.ExportColour({3, 1});
       },
       1},
      {"a copy whose source changed is not forwarded",
       [](PostProgram& p, auto*, auto* kept, auto* reads) {
         kept->push_back(p.VMov(1, 2));
         // From here v2 holds 7 while v1 keeps the old v2, so sending the add to v2 would change
         // its result.
         p.VMovImm(2, 7);
         reads->push_back({p.Add(3, 1, 0), 1});
         p.ExportColour({3, 2});
       },
       0},
      {"a copied constant reaches the next copy, not an add",
       [](PostProgram& p, auto*, auto* kept, auto* reads) {
         kept->push_back(p.VMovImm(2, 9));
         // The copy is expected to take the immediate 9 as its source, while the add goes on
         // reading v1.
         SCInst* copy = p.VMov(1, 2);
         kept->push_back(copy);
         reads->push_back({p.Add(3, 1, 0), 1});
         p.ExportColour({3, 1, 2});
         reads->push_back({copy, -1});
       },
       0},
      {"a move of a register onto itself after a move into it",
       [](PostProgram& p, auto* gone, auto* kept, auto*) {
         kept->push_back(p.VMov(1, 2));
         gone->push_back(p.VMov(1, 1));
         p.ExportColour({1});
       },
       1},
      {"an exec write forgets every value",
       [](PostProgram& p, auto*, auto* kept, auto*) {
         kept->push_back(p.SMovImm(3, 5));
         // Without this write the program is the first case again and the second move would go.
         // The first move stays too, although it is overwritten unread, because the pass no longer
         // remembers it.
         SCInst* w = p.f.New(O::s_mov_b64);
         w->SetSrcImmed(0, 1, p.C());
         p.Dst(w, 0, K::Exec, 0, 8);
         p.Emit(w);
         kept->push_back(p.SMovImm(3, 5));
         p.SAdd(4, 3, 1);
       },
       0},
      {"a two-dword move forgets both registers",
       [](PostProgram& p, auto*, auto* kept, auto*) {
         kept->push_back(p.VMovImm(2, 5));
         p.ExportColour({2});
         // Writes v1 and v2, so v2 no longer holds 5 and the later move of 5 is needed. The
         // exports read each value before it is overwritten, which rules out removal as an unread
         // move.
         SCInst* wide = p.f.New(O::v_mov_b32);
         p.Src(wide, 0, K::Vgpr, 6, 8);
         p.Dst(wide, 0, K::Vgpr, 1, 8);
         kept->push_back(p.Emit(wide));
         p.ExportColour({1});
         kept->push_back(p.VMovImm(2, 5));
         p.ExportColour({2});
       },
       0},
      {"registers past the files are not tracked",
       [](PostProgram& p, auto*, auto* kept, auto*) {
         // s120 would map to slot 376, past the 360 slots, and v300 to slot 300, which belongs to
         // s44. Repeated moves into them must therefore stay.
         kept->push_back(p.SMovImm(120, 5));
         kept->push_back(p.SMovImm(120, 5));
         kept->push_back(p.VMov(300, 2));
         kept->push_back(p.VMov(300, 2));
         kept->push_back(p.VMovImm(255, 1));
         // Copies v254 and v255 into v255 and v256. The second source dword reads the constant
         // just put in v255. The second destination dword has no slot: taken as slot 256 it would
         // be s0, which the next move writes.
         SCInst* wide = p.f.New(O::v_mov_b32);
         p.Src(wide, 0, K::Vgpr, 254, 8);
         p.Dst(wide, 0, K::Vgpr, 255, 8);
         kept->push_back(p.Emit(wide));
         p.SMovImm(0, 5);
         p.ExportColour({255});
       },
       0},
  };
  for (const TrackCase& c : cases) {
    PostProgram p;
    std::vector<SCInst*> gone, kept;
    std::vector<std::pair<SCInst*, int32_t>> reads;
    c.build(p, &gone, &kept, &reads);
    EXPECT_EQ(RunTracking(p), c.removed) << c.name;
    // -1: an immediate.
    for (const auto& [inst, reg] : reads) {
      // Dereferences the instruction, so a case may list in `reads` only instructions that survive
      // the pass.
      const SCOperand* r = inst->GetSrcOperand(0);
      EXPECT_EQ(reg < 0 ? r->kind == K::Immediate : r->number == reg, true) << c.name;
    }
    for (SCInst* k : kept) EXPECT_TRUE(Linked(p, k)) << c.name;
    for (SCInst* g : gone) EXPECT_FALSE(Linked(p, g)) << c.name;
  }
}

TEST(RegisterTracking, MoveReadOnlyByAMergeLeavesItAnUndefined) {
  PostProgram p;
  SCInst* mov = p.VMovImm(1, 3);
  SCInst* other = p.VMovImm(2, 4);
  SCInst* merge = p.f.New(O::merge);
  // The merge names the two moves' records directly. Its v1 half is overwritten by the move of 5
  // before the export, so the merge is the only reader the first move has.
  merge->SetSrcOperand(0, mov->GetDstOperand(0), p.C());
  merge->SetSrcOperand(1, other->GetDstOperand(0), p.C());
  p.Dst(merge, 0, K::Vgpr, 1, 8);
  p.Emit(merge);
  p.VMovImm(1, 5);
  p.ExportColour({1, 2});
  EXPECT_EQ(RunTracking(p), 1u);
  EXPECT_FALSE(Linked(p, mov));
  // The merge still needs a definer for source 0 after the move is gone: an undefined takes its
  // place and keeps the register v1. The second move is read by the export, so source 1 is
  // unchanged.
  const SCInst* undef = merge->GetSrcOperand(0)->definer;
  ASSERT_TRUE(undef);
  EXPECT_EQ(undef->opcode, O::undefined);
  EXPECT_EQ(merge->GetSrcOperand(0)->number, 1);
  EXPECT_EQ(merge->GetSrcOperand(0)->kind, K::Vgpr);
  EXPECT_EQ(merge->GetSrcOperand(1), other->GetDstOperand(0));
}

// In both rounds b follows the entry in layout and only the edges differ. With one edge the copy's
// source v2 reaches the add; with a second way in through `side` the add must keep v1.
TEST(RegisterTracking, OnlyBlocksThatFallInKeepTheirValues) {
  for (bool twoWay : {false, true}) {
    PostProgram p;
    SCBlock* a = p.entry;
    SCBlock* b = p.Block();
    p.VMov(1, 2);
    p.Edge(a, b);
    if (twoWay) {
      SCBlock* side = p.Block();
      p.Edge(a, side);
      p.Edge(side, b);
    }
    p.cur = b;
    SCInst* add = p.Add(3, 1, 0);
    p.ExportColour({3});
    RunTracking(p);
    EXPECT_EQ(add->GetSrcOperand(0)->number, twoWay ? 1 : 2) << twoWay;
  }
}

// ---- Random straight programs over the physical registers ----

// Runs the block list in order (the programs are one chain) over register
// numbers; answers the exported words.
std::vector<uint32_t> Evaluate(const SCCFG* cfg) {
  std::map<std::pair<K, int32_t>, uint32_t> regs;
  auto read = [&](const SCInst* i, uint32_t s) -> uint32_t {
    const SCOperand* r = i->GetSrcOperand(s);
    if (r->kind == K::Immediate) return r->valueLow;
    // The byte offset selects a dword of a wider record: offset 4 on a record at v1 reads v2.
    const int32_t n = r->number + i->GetSrcOffset(s) / 4;
    auto it = regs.find({r->kind, n});
    // An unwritten register yields a value made from its kind and number, so a read forwarded to
    // the wrong register changes the result instead of matching by chance.
    return it == regs.end() ? 0x1000u * static_cast<uint32_t>(r->kind) + static_cast<uint32_t>(n) : it->second;
  };
  std::vector<uint32_t> out;
  for (DListNode* b = cfg->blocks.head.next; b != cfg->blocks.End(); b = b->next) {
    for (SCInst* i : PostProgram::Insts(static_cast<SCBlock*>(b))) {
      const SCOperand* d = i->GetDstOperand(0);
      switch (i->opcode) {
        case O::v_mov_b32:
        case O::s_mov_b32: regs[{d->kind, d->number}] = read(i, 0); break;
        case O::v_add_i32:
        // The right side is evaluated before the map entry is created, so an add that reads its
        // own unwritten destination still gets the starting value.
        case O::s_add_i32: regs[{d->kind, d->number}] = read(i, 0) + read(i, 1); break;
        case O::exp:
          for (uint32_t s = 0; s < i->SrcCount(); ++s) out.push_back(read(i, s));
          break;
        default: break;
      }
    }
  }
  return out;
}

TEST(RegisterTracking, RandomChainsComputeTheSame) {
  uint32_t removedTotal = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    // Seeding with the loop index makes a failing program reproducible from the seed in the
    // message.
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<int32_t>(rng() % n); };
    PostProgram p;
    for (int32_t block = 0, blocks = 1 + pick(3); block < blocks; ++block) {
      if (block) {
        SCBlock* b = p.Block();
        p.Edge(p.cur, b);
        p.cur = b;
      }
      for (int32_t k = 0, n = 4 + pick(16); k < n; ++k) {
        // Four VGPRs, three SGPRs and constants 0 to 2 make repeated values, copies of copies and
        // overwritten moves frequent within 4 to 19 instructions per block.
        const int32_t v = 1 + pick(4), w = 1 + pick(4), s = 4 + pick(3);
        switch (pick(8)) {
          case 0: p.VMovImm(v, static_cast<uint32_t>(pick(3))); break;
          case 1:
          case 2: p.VMov(v, w); break;
          case 3: p.SMovImm(s, static_cast<uint32_t>(pick(3))); break;
          case 4: p.SMov(s, 4 + pick(3)); break;
          case 5: p.SAdd(s, 4 + pick(3), 1); break;
          case 6: p.ExportColour({v, w}); break;
          default: p.Add(v, w, 1 + pick(4)); break;
        }
      }
    }
    // Exports all four VGPRs the programs write, so a wrong final value shows even if no earlier
    // export read it.
    p.ExportColour({1, 2, 3, 4});
    p.Finish();
    // Must run before the pass, which rewrites the same program in place.
    const std::vector<uint32_t> before = Evaluate(p.cfg);
    removedTotal += RunTracking(p);
    EXPECT_EQ(Evaluate(p.cfg), before) << "seed " << seed;
  }
  // Guards against a pass that removes next to nothing, which would satisfy the comparison above
  // trivially.
  EXPECT_GT(removedTotal, 100u);
}

}  // namespace
}  // namespace orv::sc::testing
