// Independent routes: random programs run by a small interpreter before and
// after numbering. Equal value numbers must mean equal values on the path
// run, constants must hold their bits, removals must keep the exported
// values, and constant hashes must give the same numbering as real ones.
#include <array>
#include <map>
#include <random>
#include <string>

#include "sc/opt/vn/tests/vn_fixture.h"

namespace orv::sc::testing {
namespace {

using V4 = std::array<uint32_t, 4>;
// Run needs a case for each opcode listed here, since its default yields 0.0 and would compare
// wrong values. The generators index the list with Pick(4), so its length matters too.
constexpr uint32_t kOps[] = {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMovFloat, IrOp::IrMaxFloat};

// Values of instructions on one path; sources read through `producer`.
struct Interpreter {
  // A second Run of the same instruction overwrites its entry, so after a loop this holds the
  // values of the last iteration.
  std::map<const IRInst*, V4> values;
  std::map<std::pair<const IRInst*, uint32_t>, const IRInst*> producers;  // register form
  uint32_t pathBits = 0;

  // A linked source wins; the producers map is consulted when the operand has no link. Null means
  // that no definition is known, which Read turns into its filler value.
  const IRInst* Producer(const IRInst* inst, uint32_t i) const {
    if (const IRInst* s = inst->GetSourceInst(i)) return s;
    auto it = producers.find({inst, i});
    return it == producers.end() ? nullptr : it->second;
  }
  uint32_t Read(const IRInst* inst, uint32_t i, uint32_t p) const {
    const uint32_t sel = inst->GetOperandSwizzleByte(i, p);
    const IRInst* s = Producer(inst, i);
    // A source with no producer, a producer not run on this path, or a selector of 4 and above
    // reads as a quiet NaN instead of failing the lookup.
    uint32_t v = s && sel < 4 && values.count(s) ? values.at(s)[sel] : 0x7fc00000u;
    // Absolute value comes before negation, so both together give -|x|: 2.0 (0x40000000) becomes
    // 0xc0000000, and so does -2.0.
    if (inst->GetOperandAbs(i)) v &= 0x7fffffffu;
    if (inst->GetOperandNeg(i)) v ^= 0x80000000u;
    return v;
  }
  static float Fl(uint32_t v) { return std::bit_cast<float>(v); }
  // phiSource is the operand number a phi reads, counted from 1, so the caller passes the edge by
  // which the block was entered. Results are stored after the four channels are computed, so an
  // instruction never reads its own partly written value.
  void Run(const IRInst* inst, uint32_t phiSource = 1) {
    V4 out{};
    for (uint32_t c = 0; c < 4; ++c) {
      float r = 0.0f;
      switch (inst->Opcode()) {
        // The continue here and for phis goes to the next channel, past the clamp and the float
        // round trip, so their bits are copied unchanged.
        case IrOp::IrLoadConst: out[c] = GetConstComponent(inst, c); continue;
        case IrOp::IrPhi: out[c] = Read(inst, phiSource, c); continue;
        case IrOp::IrMovFloat: r = Fl(Read(inst, 1, c)); break;
        case IrOp::IrAddFloat: r = Fl(Read(inst, 1, c)) + Fl(Read(inst, 2, c)); break;
        case IrOp::IrMulFloat: r = Fl(Read(inst, 1, c)) * Fl(Read(inst, 2, c)); break;
        case IrOp::IrMaxFloat: r = std::max(Fl(Read(inst, 1, c)), Fl(Read(inst, 2, c))); break;
        case IrOp::IrExportFloat: r = Fl(Read(inst, 1, c)); break;
        default: r = 0.0f; break;
      }
      // The clamp applies to the finished result: -1.5 becomes 0.0 and 3.0 becomes 1.0. A NaN
      // passes through, because both comparisons with it are false.
      if (inst->clamp) r = std::min(std::max(r, 0.0f), 1.0f);
      out[c] = std::bit_cast<uint32_t>(r);
    }
    values[inst] = out;
  }
};

// A program generator over linked or register-form instructions.
struct ProgramShape {
  uint32_t seed;
  int form;  // 0 straight line, 1 if with phis, 2 loop
};

struct Program : VnFixture {
  std::mt19937 rng;
  std::vector<IRInst*> pool;  // values the next instruction may read
  std::vector<IRInst*> exports;
  std::vector<IRInst*> order;  // instructions in run order (phis first in their block)
  int32_t nextReg = 100;

  Program(uint32_t seed, bool linked) : VnFixture(linked), rng(seed) {
    // The scalar-operand bit is not added here, in keeping with Read, which takes each channel
    // through its own selector.
    for (uint32_t op : kOps) CapBits(op, kCapPure | kCapSwappable);
  }
  // n must not be zero. All choices come from the seeded generator, so adding or removing a draw
  // changes every later choice of that seed's program.
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
  IRInst* Const() {
    static const float kConsts[] = {0.5f, 2.0f, -1.0f, 0.25f, 3.0f};
    IRInst* k = Literal({F(kConsts[Pick(5)]), F(kConsts[Pick(5)]), F(kConsts[Pick(5)]), F(kConsts[Pick(5)])});
    // Constants go to the front of the run order, ahead of instructions already listed that may
    // read them.
    order.insert(order.begin(), k);
    return k;
  }
  uint32_t Swizzle() {
    // Two times in three the swizzle is the identity; otherwise four independent picks, which may
    // repeat a channel.
    return Pick(3) ? kIdentitySwizzle : PackChannels(Pick(4), Pick(4), Pick(4), Pick(4));
  }
  // One instruction in linked form reading the pool, sometimes a repeat of
  // an earlier one (equal expressions), sometimes with modifiers or clamp.
  IRInst* LinkedInst() {
    // The pool must not be empty. Both picks may name the same value, and the caller decides
    // whether the result joins the pool.
    const uint32_t op = kOps[Pick(4)];
    IRInst* a = pool[Pick(static_cast<uint32_t>(pool.size()))];
    IRInst* b = pool[Pick(static_cast<uint32_t>(pool.size()))];
    IRInst* i = op == IrOp::IrMovFloat ? build.Create(op, {a}) : build.Create(op, {a, b});
    build.LinkSource(i, 1, a, Swizzle());
    // One instruction in four has source 1 negated, and half of those take its absolute value
    // first.
    if (Pick(4) == 0) build.SetModifiers(i, 1, true, Pick(2) == 0);
    if (Pick(5) == 0) i->clamp = 1;
    order.push_back(i);
    return i;
  }
  IRInst* Export(IRInst* v) {
    IRInst* e = build.Create(IrOp::IrExportFloat, {v});
    order.push_back(e);
    exports.push_back(e);
    return e;
  }
  void StraightLinked(int n) {
    for (int k = 0; k < n; ++k) {
      IRInst* i = LinkedInst();
      pool.push_back(i);
      if (Pick(4) == 0) {  // the same expression again
        // The repeat must match in swizzle, modifiers and clamp as well as in sources. With the
        // clamp left out, a sum of 2.5 would stand beside a clamped 1.0, and the two would rightly
        // get different numbers.
        IRInst* j = build.Create(i->Opcode(), {i->GetSourceInst(1), i->GetSourceInst(2)});
        // A move has one source, so the copy stops at sourceCount rather than touching a second
        // operand.
        for (uint32_t s = 1; s <= 2 && s <= static_cast<uint32_t>(i->sourceCount); ++s) {
          j->GetOperand(s)->swizzle = i->GetOperand(s)->swizzle;
          j->GetOperand(s)->modifiers = i->GetOperand(s)->modifiers;
        }
        j->clamp = i->clamp;
        order.push_back(j);
        pool.push_back(j);
      }
    }
  }
};

// Equal numbers mean equal values; constants hold their bits.
void ExpectSound(Program& p, const Interpreter& run, const std::string& what) {
  std::vector<std::pair<IRInst*, CurrentValue*>> seen;
  // Instructions on the branch not taken have no value on this path, and removed ones are no
  // longer part of the program, so neither can be compared.
  for (auto& [inst, v] : p.numbered)
    if (run.values.count(inst) && p.Alive(inst)) seen.emplace_back(inst, v);
  for (auto& [a, va] : seen) {
    for (uint32_t c = 0; c < 4; ++c) {
      // A zero mask byte means the channel is written; the others carry no result to check.
      if (a->GetWriteMaskByte(c) != 0) continue;
      const int32_t n = va->result.vn[c];
      uint32_t bits = 0;
      if (p.S().ConstantBits(n, &bits)) {
        // Bits are compared, not floats, so 0.0 and -0.0 count as different and a NaN equals
        // itself.
        EXPECT_EQ(run.values.at(a)[c], bits) << what << " constant in " << c;
      }
      // Numbers up to kVnCounterStart skip the pairwise comparison; the constant check above still
      // covers them.
      if (n <= kVnCounterStart) continue;
      // The instruction is also compared with itself, which covers two of its own channels sharing
      // a number.
      for (auto& [b, vb] : seen)
        for (uint32_t d = 0; d < 4; ++d)
          if (b->GetWriteMaskByte(d) == 0 && vb->result.vn[d] == n) {
            EXPECT_EQ(run.values.at(a)[c], run.values.at(b)[d]) << what << " vn " << n;
          }
    }
  }
}

TEST(VnPrograms, StraightLineAndIfsNumberSoundly) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const bool withIf = seed % 2 == 0;
    Program p(seed, true);
    for (int k = 0; k < 4; ++k) p.pool.push_back(p.Const());
    p.StraightLinked(8);
    Block* footer = nullptr;
    std::vector<IRInst*> phis;
    Block* branches[2] = {};
    if (withIf) {
      branches[0] = p.Plain();
      branches[1] = p.Plain();
      footer = p.Plain();
      AddEdge(p.entry, branches[0]);
      AddEdge(p.entry, branches[1]);
      AddEdge(branches[0], footer);
      AddEdge(branches[1], footer);
      // The pool is cut back to this size for each branch and again for the footer, because a
      // value made in one branch does not dominate the other branch or the join.
      const size_t base = p.pool.size();
      IRInst* sides[2][2];
      for (int s = 0; s < 2; ++s) {
        p.build.SetInsertPoint(branches[s]);
        p.pool.resize(base);
        p.StraightLinked(3);
        sides[s][0] = p.pool.back();
        // The second phi merges values made before the split: one of the last two pool entries at
        // that point, chosen separately for each side.
        sides[s][1] = p.pool[base - 1 - p.Pick(2)];
      }
      p.pool.resize(base);
      p.build.SetInsertPoint(footer);
      for (int k = 0; k < 2; ++k) {
        IRInst* phi = p.build.Create(IrOp::IrPhi);
        // Source 1 belongs to branch 0 and source 2 to branch 1, matching the order of the
        // footer's edges. The run below relies on this when it passes path + 1.
        p.build.AppendSource(phi, sides[0][k]);
        p.build.AppendSource(phi, sides[1][k]);
        phis.push_back(phi);
        p.pool.push_back(phi);
      }
      p.StraightLinked(4);
    }
    p.Export(p.pool.back());
    p.Walk(false);
    for (uint32_t path = 0; path < (withIf ? 2u : 1u); ++path) {
      // One numbering has to hold on both paths, so each path gets a fresh interpreter with no
      // values left from the other.
      Interpreter run;
      for (IRInst* i = p.entry->FirstInst(); i; i = p.entry->NextInst(i)) run.Run(i);
      if (withIf) {
        for (IRInst* i = branches[path]->FirstInst(); i; i = branches[path]->NextInst(i)) run.Run(i);
        for (IRInst* i = footer->FirstInst(); i; i = footer->NextInst(i)) run.Run(i, path + 1);
      }
      ExpectSound(p, run, "seed " + std::to_string(seed) + " path " + std::to_string(path));
    }
  }
}

TEST(VnPrograms, LoopCounterKeepsCountingAcrossIterations) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    Program p(seed, true);
    IRInst* init = p.Const();
    IRInst* step = p.Const();
    auto* header = p.Linked<LoopHeader>();
    AddEdge(p.entry, header);
    AddEdge(header, header);
    p.build.SetInsertPoint(header);
    IRInst* phi = p.build.Create(IrOp::IrPhi);
    // The phi starts with the entry value alone; its back-edge source is appended once the add
    // that reads the phi exists.
    p.build.AppendSource(phi, init);
    IRInst* next = p.build.Create(IrOp::IrAddFloat, {phi, step});
    p.build.AppendSource(phi, next);
    p.pool = {phi, next, init, step};
    p.StraightLinked(4);
    p.Walk(false);
    Interpreter run;
    for (IRInst* i = p.entry->FirstInst(); i; i = p.entry->NextInst(i)) run.Run(i);
    // Two iterations are the least that can expose a phi numbered as its initial value. With 0.5
    // and a step of 2.0 the phi holds 0.5 in the first and 2.5 in the second, and no constant in
    // the list is zero.
    const int iterations = 2 + static_cast<int>(seed % 3);
    for (int it = 0; it < iterations; ++it)
      for (IRInst* i = header->FirstInst(); i; i = header->NextInst(i)) run.Run(i, it == 0 ? 1 : 2);
    ExpectSound(p, run, "loop seed " + std::to_string(seed));
  }
}

// Register form with option 7: removed instructions' readers take the
// record that stands for them; the exports keep their values.
struct RegisterProgram {
  Program p;
  Interpreter before;
  explicit RegisterProgram(uint32_t seed) : p(seed, false) {}
  void Build() {
    std::vector<VRegInfo*> regs;
    for (int k = 0; k < 4; ++k) {
      VRegInfo* r = p.Reg(p.nextReg++);
      IRInst* load = p.Op(IrOp::IrLoadConst, r, {});
      static const float kConsts[] = {0.5f, 2.0f, -1.0f, 0.25f};
      // Each load holds the same four constants rotated by k, so equal values appear in different
      // registers and channels; load 1 starts 2.0, -1.0.
      for (uint32_t c = 0; c < 4; ++c) SetConstComponent(load, c, kValueFloat, F(kConsts[(k + c) % 4]));
      p.order.push_back(load);
      regs.push_back(r);
    }
    for (int k = 0; k < 14; ++k) {
      const uint32_t op = kOps[p.Pick(4)];
      VRegInfo* a = regs[p.Pick(static_cast<uint32_t>(regs.size()))];
      VRegInfo* b = regs[p.Pick(static_cast<uint32_t>(regs.size()))];
      // One time in three the result overwrites a register already in use, possibly one of the
      // instruction's own sources.
      VRegInfo* out = p.Pick(3) == 0 ? regs[p.Pick(static_cast<uint32_t>(regs.size()))] : p.Reg(p.nextReg++);
      // The bound is drawn again at each test: the first pass always runs, a second follows one
      // time in three, and a third never does. If the result register is also a source, the second
      // pass reads the new value and is not the same expression.
      for (int twice = 0; twice < (p.Pick(3) == 0 ? 2 : 1); ++twice) {
        IRInst* i = op == IrOp::IrMovFloat ? p.Op(op, out, {{a, 0x00010203u}}) : p.Op(op, out, {{a}, {b}});
        p.order.push_back(i);
        // A register becomes readable after its first write, so no source lacks a definition.
        if (std::find(regs.begin(), regs.end(), out) == regs.end()) regs.push_back(out);
        if (p.Pick(3) == 0) {
          IRInst* e = p.Op(IrOp::IrExportFloat, p.Reg(p.nextReg++), {{out}});
          e->flags[0] |= kInstTracked;
          p.order.push_back(e);
          p.exports.push_back(e);
        }
      }
    }
  }
  // The register interpreter of the program as built.
  void RunBefore() {
    std::map<const VRegInfo*, const IRInst*> current;
    for (IRInst* i : p.order) {
      // Sources are resolved before the result register is updated, so an instruction that
      // overwrites its own source reads the earlier definition.
      for (uint32_t s = 1; s <= static_cast<uint32_t>(i->sourceCount); ++s)
        if (VRegInfo* r = i->GetOperandReg(s)) before.producers[{i, s}] = current[r];
      before.Run(i);
      if (VRegInfo* r = i->GetOperandReg(0)) current[r] = i;
    }
  }
};

TEST(VnPrograms, RemovalsKeepExportedValues) {
  int32_t removed = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    RegisterProgram g(seed);
    g.p.Option7(true);
    g.Build();
    // This has to run before numbering, which may rewrite or remove the instructions being
    // interpreted.
    g.RunBefore();
    // The walk with each source's producer noted as the stacks name it.
    Interpreter after;
    g.p.S().PushScope();
    for (IRInst* i : g.p.order) {
      for (uint32_t s = 1; s <= static_cast<uint32_t>(i->sourceCount); ++s) {
        // The top definition is taken before the instruction is numbered and recorded; afterwards
        // it could be the instruction itself.
        CurrentValue* top = RegisterTop(i, s);
        after.producers[{i, s}] = top ? top->inst : nullptr;
      }
      CurrentValue* v = CurrentValue::MakeFull(i, g.p.c);
      const bool gone = NumberInstruction(g.p.cfg, v);
      g.p.numbered.emplace_back(i, v);
      // A removed instruction records no definition of its own here, so it never becomes a later
      // reader's producer through this call.
      if (!gone && i->GetOperandReg(0) && DefinesTrackedValue(i)) g.p.entry->RecordDef(i->GetOperandReg(0), v);
    }
    for (IRInst* i : g.p.order)
      if (g.p.Alive(i)) after.Run(i);
    for (IRInst* e : g.p.exports) {
      // Without this check, indexing the map for a removed export would create a zero entry and
      // compare that.
      ASSERT_TRUE(g.p.Alive(e));
      EXPECT_EQ(after.values[e], g.before.values[e]) << "seed " << seed;
    }
    ExpectSound(g.p, after, "register seed " + std::to_string(seed));
    removed += g.p.S().counters.removedInstructions;
  }
  // The programs do exercise the removals.
  EXPECT_GT(removed, 10);
}

// Numbers and surviving instructions with the real hashes and with every
// hash one constant.
std::string Numbering(uint32_t seed, bool constantHashes) {
  // The switch is set before the program, and with it the session, is built, so that one session
  // does not mix two kinds of hash. It is cleared before returning because it outlives this call.
  SetConstantVnHashesForTesting(constantHashes);
  RegisterProgram g(seed);
  g.p.Option7(true);
  g.Build();
  g.p.Walk(true);
  std::string out;
  for (auto& [i, v] : g.p.numbered) {
    // Each entry gives the id, a plus or minus for surviving or removed, the opcode after the
    // walk, and then the value numbers.
    out += std::to_string(i->id) + (g.p.Alive(i) ? "+" : "-") + std::to_string(i->Opcode()) + ":";
    for (int32_t n : v->result.vn) out += std::to_string(n) + ",";
    out += " ";
  }
  SetConstantVnHashesForTesting(false);
  return out;
}

TEST(VnPrograms, EqualityNeverRestsOnAHash) {
  // With one hash for everything, unequal expressions collide, and only a full comparison can keep
  // them apart. A lookup that trusted the hash would merge them and change the string.
  for (uint32_t seed = 1; seed <= 20; ++seed) EXPECT_EQ(Numbering(seed, false), Numbering(seed, true)) << seed;
}

}  // namespace
}  // namespace orv::sc::testing
