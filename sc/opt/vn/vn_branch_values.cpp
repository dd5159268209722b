#include "sc/opt/vn/vn_branch_values.h"

#include <array>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/opt/vn/vn_rule_support.h"
#include "sc/opt/vnfold/value_classes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kAllOnes = 0xffffffffu;
// Chains of not-equal sets, exclusive ors and phis are short; the bound
// only guards against a malformed graph.
constexpr uint32_t kMaxSteps = 64;

// The zero tests a branch is decided by: which side the then-target takes
// and whether -0.0 counts as zero.
struct ZeroTest {
  uint32_t code;
  bool thenOnZero;
  bool floatCompare;
};
constexpr ZeroTest kZeroTests[] = {{0, true, true}, {1, false, true}, {6, true, false}, {7, false, false}};

const ZeroTest* FindZeroTest(uint32_t code) {
  for (const ZeroTest& t : kZeroTests)
    if (t.code == code) return &t;
  return nullptr;
}

// What one step knows of each channel of the current value.
enum class Fact : uint8_t { kNone, kExact, kClass };
struct Facts {
  std::array<Fact, 4> kind{};
  std::array<uint32_t, 4> bits{};  // kExact
  std::array<uint32_t, 4> cls{};   // kClass
  bool Any() const {
    for (Fact f : kind)
      if (f != Fact::kNone) return true;
    return false;
  }
};

// The one channel source 1 of the test reads; 4 when it reads several.
uint32_t TestedChannel(const IRInst* cond) {
  uint32_t channel = 4;
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t sel = cond->GetOperandSwizzleByte(1, p);
    if (sel >= 4) continue;
    if (channel != 4 && sel != channel) return 4;
    channel = sel;
  }
  return channel;
}

// What the header's zero test says of the tested value where its then-side
// (`thenTaken`) or its else-side runs: the value's definition and the fact.
bool TestFacts(IfHeader* h, bool thenTaken, IRInst** d, Facts* f) {
  IRInst* cond = h->condition;
  if (!cond || !(cond->flags[0] & kInstInBlock) || cond->Opcode() != IrOp::IrCmp1D || cond->block != h) return false;
  const ZeroTest* test = FindZeroTest(CompareConditionCode(cond));
  VRegInfo* reg = cond->GetOperandReg(1);
  const uint32_t channel = TestedChannel(cond);
  *d = cond->GetSourceInst(1);
  if (!test || !reg || !reg->IsTempValue() || !*d || channel >= 4 || cond->HasOperandModifier(1)) return false;
  *f = Facts{};
  if (thenTaken == test->thenOnZero) {
    // -0.0 passes a float zero test: zero as a class, not the bits 0.
    f->kind[channel] = test->floatCompare ? Fact::kClass : Fact::kExact;
    f->cls[channel] = sign::kZero;
  } else {
    f->kind[channel] = Fact::kClass;
    f->cls[channel] = sign::kNotZero;
  }
  return true;
}

struct Walk {
  VnSession& s;
  Block* target;

  // A channel already known exactly needs no fact (nor may get one).
  static bool Open(const CurrentValue& v, const Facts& f, uint32_t c) {
    return f.kind[c] != Fact::kNone && v.result.vn[c] > kVnCounterStart;
  }

  // Copies the value's published record with the facts written in. Only a
  // record with a key can be found by a repeat.
  CurrentValue* Record(IRInst* d, const Facts& f) {
    const CurrentValue* was = d->GetCurrentValue(0, s.compiler);
    if (!was || !was->IsFull() || was->inst != d) return nullptr;
    bool any = false;
    for (uint32_t c = 0; c < 4; ++c) any |= Open(*was, f, c);
    if (!any) return nullptr;
    CurrentValue* r = was->CloneFull();
    Arena* arena = r->RecordArena();
    ValueFacts* facts[2] = {nullptr, nullptr};
    bool changed = false;
    for (uint32_t c = 0; c < 4; ++c) {
      if (!Open(*r, f, c)) continue;
      if (!facts[0]) {
        facts[0] = &r->result.NewFacts(arena);
        facts[1] = &r->evaluated.NewFacts(arena);
      }
      if (f.kind[c] == Fact::kExact) {
        const int32_t vn = s.ConstantValueNumber(f.bits[c])->vn;
        r->result.vn[c] = r->evaluated.vn[c] = vn;
        facts[0]->signClass[c] = facts[1]->signClass[c] = 0;
      } else {
        facts[0]->signClass[c] = facts[1]->signClass[c] = static_cast<int32_t>(f.cls[c]);
      }
      changed = true;
    }
    if (!changed) return nullptr;
    if (!target->pendingValues.arena) target->pendingValues.arena = s.compiler->arenas[1];
    ArenaVectorPush(&target->pendingValues, reinterpret_cast<Slot>(r));
    s.NotePendingBlock(target);
    return r;
  }

  // The constant source i reads at position c, when its value is one: as
  // d's key has it (swizzle and modifiers applied), else as the source's
  // definition publishes it.
  bool SourceConstant(IRInst* d, uint32_t i, uint32_t c, uint32_t* bits) const {
    const CurrentValue* own = d->GetCurrentValue(0, s.compiler);
    if (own && own->key && i < own->slotCount && own->inst == d) return s.ConstantBits(own->key->Value(i, c), bits);
    const uint32_t sel = d->GetOperandSwizzleByte(i, c);
    IRInst* def = d->GetSourceInst(i);
    const CurrentValue* v = def ? def->GetCurrentValue(0, s.compiler) : nullptr;
    return sel < 4 && v && !d->HasOperandModifier(i) && s.ConstantBits(v->result.vn[sel], bits);
  }

  // The first source that reads a constant in every taken channel
  // (`want` given: that constant), with the constants; 0 when none.
  uint32_t ConstantSource(IRInst* d, const Facts& f, const uint32_t* want, std::array<uint32_t, 4>* out) const {
    for (uint32_t i = 1; i <= 2; ++i) {
      bool all = true;
      for (uint32_t c = 0; c < 4 && all; ++c) {
        if (f.kind[c] == Fact::kNone) continue;
        uint32_t b = 0;
        all = SourceConstant(d, i, c, &b) && (!want || b == *want);
        (*out)[c] = b;
      }
      if (all) return i;
    }
    return 0;
  }

  // The facts for the other source's definition, channel by channel.
  static Facts Across(IRInst* d, uint32_t j, const Facts& f, Fact kind, const std::array<uint32_t, 4>& bits,
                      uint32_t cls) {
    Facts out;
    for (uint32_t c = 0; c < 4; ++c) {
      if (f.kind[c] == Fact::kNone) continue;
      const uint32_t sel = d->GetOperandSwizzleByte(j, c);
      if (sel >= 4) return Facts{};
      out.kind[sel] = kind;
      out.bits[sel] = bits[c];
      out.cls[sel] = cls;
    }
    return out;
  }

  // Every taken channel is known to be exactly 0, or every one not zero.
  static bool AllZero(const Facts& f) {
    for (uint32_t c = 0; c < 4; ++c)
      if (f.kind[c] != Fact::kNone && !(f.kind[c] == Fact::kExact && f.bits[c] == 0)) return false;
    return f.Any();
  }
  static bool AllNonZero(const Facts& f) {
    for (uint32_t c = 0; c < 4; ++c) {
      if (f.kind[c] == Fact::kNone) continue;
      const bool nonZero =
          (f.kind[c] == Fact::kExact && f.bits[c] != 0) || (f.kind[c] == Fact::kClass && f.cls[c] == sign::kNotZero);
      if (!nonZero) return false;
    }
    return f.Any();
  }

  // One step from `d`, about which `f` holds: the next definition and its facts.
  IRInst* Step(IRInst* d, Facts* f) {
    const uint32_t op = d->Opcode();
    if (op != IrOp::IrSetNEInt && op != IrOp::IrXorInt) return nullptr;
    if (d->HasOperandModifier(1) || d->HasOperandModifier(2) || d->clamp || d->outputShift) return nullptr;
    std::array<uint32_t, 4> k{};
    if (AllZero(*f)) {
      // Equal sources: the other one holds the constant.
      const uint32_t i = ConstantSource(d, *f, nullptr, &k);
      if (!i) return nullptr;
      const uint32_t j = 3 - i;
      *f = Across(d, j, *f, Fact::kExact, k, 0);
      return d->GetSourceInst(j);
    }
    if (!AllNonZero(*f)) return nullptr;
    // Different sources.
    if (op == IrOp::IrSetNEInt) {
      const uint32_t zero = 0;
      if (const uint32_t i = ConstantSource(d, *f, &zero, &k)) {
        *f = Across(d, 3 - i, *f, Fact::kClass, k, sign::kNotZero);
        return d->GetSourceInst(3 - i);
      }
    }
    const uint32_t ones = kAllOnes;
    if (const uint32_t i = ConstantSource(d, *f, &ones, &k)) {
      *f = Across(d, 3 - i, *f, Fact::kClass, k, op == IrOp::IrSetNEInt ? sign::kNotAllOnesB : sign::kNotAllOnesA);
      return d->GetSourceInst(3 - i);
    }
    return nullptr;
  }

  // The source a two-source phi must have taken for `f` to hold: the other
  // one reads, in every taken channel, a constant `f` rules out. 0 when
  // neither does.
  uint32_t Carrier(IRInst* p, const Facts& f) const {
    if (p->sourceCount != 2 || !p->GetSourceInst(1) || !p->GetSourceInst(2)) return 0;
    for (uint32_t i = 1; i <= 2; ++i) {
      bool excluded = true;
      for (uint32_t c = 0; c < 4 && excluded; ++c) {
        if (f.kind[c] == Fact::kNone) continue;
        uint32_t b = 0;
        if (!SourceConstant(p, i, c, &b)) excluded = false;
        else if (f.kind[c] == Fact::kExact) excluded = b != f.bits[c];
        else if (f.cls[c] == sign::kNotZero) excluded = b == 0;
        else if (f.cls[c] == sign::kZero) excluded = (b & 0x7fffffffu) != 0;
        else excluded = false;
      }
      if (excluded) return 3 - i;
    }
    return 0;
  }

  // Through phi p: an if footer's phi that took source r tells which arm
  // ran, so what that if's own test said there (a walk of its own); a phi
  // source that is a phi again carries the facts on.
  // 1 when `from` lies in the header's then-arm, 2 in its else-arm (or is
  // the header, without an else block), 0 when neither: the dominator chain
  // is climbed only up to the header.
  static int32_t ArmOf(IfHeader* h, Block* from) {
    if (!h || !from) return 0;
    if (from == h) return 2;
    for (Block* b = from; b && b != h; b = b->idom) {
      if (b == h->thenBlock) return 1;
      if (b == h->elseBlock) return 2;
    }
    return 0;
  }

  // Only an if footer's phi: every source comes in on a forward edge, so
  // it is the value its definition holds where the target is. A loop
  // header's back edge brings the value of the round before.
  IRInst* ThroughPhi(IRInst* p, Facts* f) {
    Block* b = p->block;
    if (!b || !b->IsIfFooter()) return nullptr;
    const uint32_t r = Carrier(p, *f);
    if (!r) return nullptr;
    if (b->NumPredecessors() == 2) {
      IfHeader* h = static_cast<IfFooter*>(b)->header;
      Block* from = b->Predecessor(r - 1);
      const int32_t arm = ArmOf(h, from);
      IRInst* d = nullptr;
      Facts g;
      if (arm && !Seen(h->condition) && TestFacts(h, arm == 1, &d, &g)) {
        Mark(h->condition);
        work.push_back({d, g});
      }
    }
    IRInst* next = p->GetSourceInst(r);
    if (next->Opcode() != IrOp::IrPhi) return nullptr;
    Facts out;
    for (uint32_t c = 0; c < 4; ++c) {
      if (f->kind[c] == Fact::kNone) continue;
      const uint32_t sel = p->GetOperandSwizzleByte(r, c);
      if (sel >= 4) return nullptr;
      out.kind[sel] = f->kind[c];
      out.bits[sel] = f->bits[c];
      out.cls[sel] = f->cls[c];
    }
    *f = out;
    return next;
  }

  // Marks with the walk's epoch: one test per phi and condition.
  bool Seen(const IRInst* inst) const { return inst && inst->visitMark == epoch; }
  void Mark(IRInst* inst) { inst->visitMark = epoch; }

  void Run(IRInst* start, const Facts& facts) {
    work.push_back({start, facts});
    uint32_t steps = 0;
    while (!work.empty()) {
      auto [d, f] = work.back();
      work.pop_back();
      for (; d && f.Any() && steps < kMaxSteps; ++steps) {
        if (d->Opcode() == IrOp::IrPhi) {
          // Loop phis lead back to themselves: each is passed once a walk.
          // A phi's record is found only in its own block, never a target.
          if (Seen(d)) break;
          Mark(d);
          d = ThroughPhi(d, &f);
          continue;
        }
        if (d->Opcode() == IrOp::IrSetNEInt) {
          // Not zero is true, and true is the opcode's own encoding.
          uint32_t bits = 0;
          d->info->EncodeBool(&bits, true);
          for (uint32_t c = 0; c < 4 && bits; ++c) {
            if (f.kind[c] != Fact::kClass || f.cls[c] != sign::kNotZero) continue;
            f.kind[c] = Fact::kExact;
            f.bits[c] = bits;
          }
        }
        Record(d, f);
        d = Step(d, &f);
      }
    }
  }

  struct Item {
    IRInst* d;
    Facts f;
  };
  std::vector<Item> work;
  int32_t epoch = 0;
};

}  // namespace

void RecordBranchValues(VnSession& s, Block* header) {
  if (!header || !header->IsIfHeader() || !s.compiler->IsOption(Option::ValueSimplification)) return;
  auto* h = static_cast<IfHeader*>(header);
  for (Block* target : {h->thenBlock, h->elseBlock}) {
    // Facts hold where the branch alone leads.
    if (!target || target->NumPredecessors() != 1 || target->Predecessor(0) != h) continue;
    IRInst* d = nullptr;
    Facts f;
    if (!TestFacts(h, target == h->thenBlock, &d, &f)) return;
    Walk w{s, target, {}, s.cfg ? ++s.cfg->visitEpoch : 1};
    w.Mark(h->condition);
    w.Run(d, f);
  }
}

bool DecideBranchByClass(VnSession& s, Block* header) {
  Compiler* compiler = s.compiler;
  if (!header || !header->IsIfHeader() || !compiler->cfg || !compiler->IsOption(Option::ValueSimplification))
    return false;
  IRInst* cond = static_cast<IfHeader*>(header)->condition;
  if (!cond || !(cond->flags[0] & kInstInBlock) || cond->Opcode() != IrOp::IrCmp1D || cond->block != header)
    return false;
  const uint32_t channel = TestedChannel(cond);
  IRInst* d = cond->GetSourceInst(1);
  const CurrentValue* r = d ? d->GetCurrentValue(0, compiler) : nullptr;
  if (channel >= 4 || !r) return false;
  // Constants (negative numbers) are the constant folder's.
  const int32_t x = r->result.vn[channel];
  if (x <= kVnCounterStart) return false;
  int32_t cls = r->result.Facts().signClass[channel];
  if (cls <= 0)
    if (const ChannelVN* v = s.FindChannelVN(x)) cls = v->Facts().signClass;
  if (cls <= 0 || static_cast<uint32_t>(cls) >= sign::kCount) return false;
  const bool abs = cond->GetOperandAbs(1), neg = cond->GetOperandNeg(1);
  if ((abs || neg) && compiler->UseHwDenormHandlingFor(cond)) return false;
  auto k = static_cast<uint32_t>(cls);
  if (abs) k = SignAbs(k);
  if (neg) k = SignNegate(k);
  const uint32_t code = CompareConditionCode(cond);
  // The zero class may be -0.0, which an integer test reads as not zero.
  if (k == sign::kZero && vnrule::IntegerTest(code)) return false;
  const uint32_t outcome = DecideCompareByClass(k, code, sign::kZero);
  if (outcome == kCompareUndecided || !s.RewriteAllowed()) return false;
  ++s.counters.rewrites;
  ++s.counters.classDecisions;
  // IR compares give 0.0 where they hold: the literal against zero with
  // "equal" keeps the outcome.
  constexpr uint32_t kOneF = 0x3f800000u;
  const uint32_t bits = outcome == kCompareHolds ? 0 : kOneF;
  const TypedValue literal[4] = {{kValueFloat, bits}, {kValueFloat, bits}, {kValueFloat, bits}, {kValueFloat, bits}};
  cond->SetSource(1, nullptr, true, compiler);
  cond->ResetOperand(1, compiler);
  SetSourceLiteral(cond, compiler->cfg, 1, literal);
  ConditionWord(cond) = 0;
  return true;
}

void EnterBlockValues(VnSession& s, Block* block) {
  ArenaVector& pending = block->pendingValues;
  for (uint32_t k = 0; k < pending.size; ++k) s.Insert(VnFamily::Expressions, reinterpret_cast<CurrentValue*>(pending.data[k]));
  pending.size = 0;
}

}  // namespace orv::sc
