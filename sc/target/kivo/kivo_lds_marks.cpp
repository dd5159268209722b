// Local-data-share accesses on generations 3 and 5: chained stores of one
// address become one store, adjacent loads of one address one load, and a
// load's address is marked when it is the same for every thread (uniform)
// or when its low two bits differ between neighbouring threads (an odd
// stride of the thread id under a mask of 3). The marks are bytes 2 and 3 of
// payload word 2 (per-opcode word 11); byte 1 asks for the uniform test.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kWordLdsAddress = 11;
constexpr uint32_t kCapUniformWhenSourcesAre = 0x4000;
constexpr uint32_t kCapReplicatedSources = 0x2;
// Second flag word: the value varies from thread to thread by the id.
constexpr uint32_t kThreadVarying = 0x100;
// Bounds the tracing loops at 1,048,576 steps, so a chain of definitions that runs in a circle
// still ends.
constexpr uint32_t kMaxTraceSteps = 1u << 20;


// True if any source is negated or made absolute. Sources count from 1, since operand 0 is the
// result.
bool HasSourceModifiers(const IRInst* inst) {
  for (int32_t k = 1; k <= inst->sourceCount; ++k)
    if (inst->GetOperandNeg(static_cast<uint32_t>(k)) || inst->GetOperandAbs(static_cast<uint32_t>(k))) return true;
  return false;
}

// Byte 0 is the lowest: Byte(0x00010200, 1) is 2, and WithByte(0x00010200, 3, 1) is 0x01010200.
// The new value must fit in 8 bits or it spills into the bytes above.
uint32_t Byte(uint32_t word, uint32_t n) { return (word >> (8 * n)) & 0xff; }
uint32_t WithByte(uint32_t word, uint32_t n, uint32_t v) { return (word & ~(0xffu << (8 * n))) | (v << (8 * n)); }

uint32_t WriteMaskUnionOf(uint32_t a, uint32_t b) {
  uint32_t m = kWriteNone;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (ChannelByte(a, ch) == kMaskWrite || ChannelByte(b, ch) == kMaskWrite) m = WithChannelByte(m, ch, kMaskWrite);
  return m;
}

// The literal value of channel c that `inst` traces to, when it is known.
bool TracedLiteral(IRInst* inst, uint32_t c, uint32_t* value) {
  // The trace may end on another channel than it began with, so the constant is read at the
  // remapped channel. On failure *value is left alone.
  uint32_t ch = c;
  IRInst* d = TraceValueSource(inst, &ch);
  if (!d || !IsConstDef(d) || !HasConstComponent(d, ch)) return false;
  *value = GetConstComponent(d, ch);
  return true;
}

class LdsPass {
 public:
  LdsPass(CFG* cfg, HwLimits* chip) : cfg_(cfg), c_(cfg->compiler), chip_(chip) {}

  // A fresh pair of stamps: v (uniform) and v - 1 (in progress or not).
  void Begin() {
    // Stepping by two keeps both stamps clear of the previous pair: from 10 the epoch goes to 12,
    // giving 12 and 11, while the earlier pair was 10 and 9.
    cfg_->visitEpoch += 2;
    stamp_ = cfg_->visitEpoch;
  }

  // Walks each block from its end, merging stores at once but only recording merged loads in
  // redirects_. A second walk over the whole graph moves the readers, and the merged loads are
  // removed last.
  void Run() {
    Begin();
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) {
      // The walk uses a copy of the instruction list because merging stores inserts and removes
      // instructions on the way.
      std::vector<IRInst*> list;
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if (PlacedInBlock(i)) list.push_back(i);
      // Starts empty in each block, so loads are merged only within one block.
      IRInst* laterLoad = nullptr;
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        IRInst* q = *it;
        // Checked again because a store may have been merged away since the list was taken.
        if (!PlacedInBlock(q) || q->UseCount(cfg_) == 0) continue;
        if (q->Opcode() == IrOp::IrDSStore) MergeStoreChain(q);
        if (q->Opcode() == IrOp::IrDSLoad) laterLoad = VisitLoad(q, laterLoad);
      }
    }
    if (redirects_.empty()) return;
    // The readers of a merged load read the load that took it over.
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
        if (redirects_.count(i)) continue;
        for (int32_t k = 1; k <= i->sourceCount; ++k) {
          IRInst* s = i->GetSourceInst(static_cast<uint32_t>(k));
          const auto found = s ? redirects_.find(s) : redirects_.end();
          // Only the source instruction changes, not the channels read; that works because the
          // surviving load writes the channels of both.
          if (found != redirects_.end()) i->SetSource(static_cast<uint32_t>(k), Final(found->second), true, c_);
        }
      }
    // Must come after the walk above, or readers would still refer to removed loads.
    for (const auto& merged : redirects_) merged.first->RemoveWithUses(c_);
  }

  bool IsUniform(IRInst* inst, uint32_t channel);

 private:
  // Redirects can chain. With loads A, B, C in program order, the backward walk records C to B and
  // then B to A, so a reader of C ends at A. Each step leads to an earlier load, so the loop ends.
  IRInst* Final(IRInst* i) const {
    for (auto found = redirects_.find(i); found != redirects_.end(); found = redirects_.find(i)) i = found->second;
    return i;
  }

  // A store whose memory operand is the only use of an earlier store of the
  // same address takes that store's channels and replaces it.
  void MergeStoreChain(IRInst* q) {
    IrBuilder build(c_);
    // Each round gives q the memory operand of p, so the next round looks at the store before it.
    // A use count of 1 means that no one but q depends on p.
    for (IRInst* p = q->GetSourceInst(2); p && PlacedInBlock(p) && p->Opcode() == q->Opcode() && p->UseCount(cfg_) == 1 &&
                                           !HasSourceModifiers(p);
         p = q->GetSourceInst(2)) {
      build.SetInsertBefore(q);
      // Fresh temporaries: a number taken from the instruction id could be
      // one the program already uses.
      IRInst* a = build.Create(IrOp::IrMovFloat);
      build.SetResult(a, FreshTemporary(c_), p->GetWriteMask());
      build.LinkSource(a, 1, p->GetSourceInst(1), p->GetOperandSwizzle(1));
      IRInst* value = build.Create(IrOp::IrMovFloat);
      build.SetResult(value, FreshTemporary(c_), q->GetWriteMask());
      build.LinkSource(value, 1, q->GetSourceInst(1), q->GetOperandSwizzle(1));
      bool extra = false;
      // Looks for channels that p stores and q does not. If there are none, q overwrites all of p
      // and the old value is not needed.
      for (uint32_t ch = 0; ch < 4; ++ch) extra |= WritesChannel(p, ch) && !WritesChannel(q, ch);
      if (extra) {
        // The old value becomes the last source, which supplies the channels the move does not
        // write. If p stores x and q stores y, the result has x from p and y from q.
        value->SetPredicate(a, true, c_);
        value->GetOperand(static_cast<uint32_t>(value->sourceCount))->swizzle = IdentitySwizzleForMask(p->GetWriteMask());
      }
      const uint32_t both = WriteMaskUnionOf(p->GetWriteMask(), q->GetWriteMask());
      q->ops[0].swizzle = both;
      build.LinkSource(q, 1, value, IdentitySwizzleForMask(both));
      // Reads the operand of p, so it has to run before p is removed.
      build.LinkSource(q, 2, p->GetSourceInst(2), p->GetOperandSwizzle(2));
      cfg_->UntrackInstruction(p);
      p->RemoveWithUses(c_);
    }
  }

  // s is the load kept from later in the block, or null. The return value is the load that the
  // next earlier one is compared with: q in both cases, as q either absorbs s or starts afresh.
  IRInst* VisitLoad(IRInst* q, IRInst* s) {
    if (s && s->GetSourceInst(1) == q->GetSourceInst(1) && s->GetSourceInst(2) == q->GetSourceInst(2) &&
        s->GetOperandSwizzleByte(2, 0) == q->GetOperandSwizzleByte(2, 0) &&
        s->GetOperandSwizzleByte(2, 1) == q->GetOperandSwizzleByte(2, 1)) {
      q->ops[0].swizzle = WriteMaskUnionOf(q->GetWriteMask(), s->GetWriteMask());
      uint32_t w = q->OpWord(kWordLdsAddress);
      // Both loads have the same address, so the marks already found for s are copied instead of
      // traced again. The other bytes of q stay as they are.
      w = WithByte(WithByte(w, 2, Byte(s->OpWord(kWordLdsAddress), 2)), 3, Byte(s->OpWord(kWordLdsAddress), 3));
      q->OpWord(kWordLdsAddress) = w;
      redirects_[s] = q;
      return q;
    }
    IRInst* address = q->GetSourceInst(2);
    const uint32_t x = q->GetOperandSwizzleByte(2, 0);
    if (Byte(q->OpWord(kWordLdsAddress), 1) && IsUniform(address, x))
      q->OpWord(kWordLdsAddress) = WithByte(q->OpWord(kWordLdsAddress), 2, 1);
    if (HasOddStride(address, x)) q->OpWord(kWordLdsAddress) = WithByte(q->OpWord(kWordLdsAddress), 3, 1);
    return q;
  }

  // (id × odd + uniform terms) & 3: neighbouring threads reach different
  // banks.
  bool HasOddStride(IRInst* address, uint32_t x) {
    uint32_t ch = x;
    IRInst* l = TraceValueSource(address, &ch);
    if (!l || l->Opcode() != IrOp::IrAndInt || HasSourceModifiers(l)) return false;
    // Example: with address (id * 5 + 2) & 3, ids 0 to 3 give 2, 3, 0, 1, all different. With an
    // even stride of 6 they give 2, 0, 2, 0.
    IRInst* walk = nullptr;
    uint32_t wc = 0;
    // The mask may be either operand of the AND; the walk goes on from the other one.
    for (uint32_t k = 1; k <= 2 && !walk; ++k) {
      uint32_t mask = 0;
      if (TracedLiteral(l->GetSourceInst(k), l->GetOperandSwizzleByte(k, ch), &mask) && mask == 3) {
        const uint32_t other = 3 - k;
        wc = l->GetOperandSwizzleByte(other, ch);
        walk = TraceValueSource(l->GetSourceInst(other), &wc);
      }
    }
    // Peels off uniform terms, which shift all threads alike and leave the stride unchanged.
    // Subtraction qualifies in either order, since negating the varying term keeps an odd stride
    // odd.
    for (uint32_t steps = 0; walk && steps < kMaxTraceSteps; ++steps) {
      const uint32_t op = walk->Opcode();
      if ((op != IrOp::IrAddInt && op != IrOp::IrSubInt) || HasSourceModifiers(walk) ||
          (walk->flags[0] & kInstPredicateLast))
        break;
      IRInst* next = nullptr;
      for (uint32_t k = 1; k <= 2 && !next; ++k) {
        const uint32_t other = 3 - k;
        if (IsUniform(walk->GetSourceInst(k), walk->GetOperandSwizzleByte(k, wc))) {
          uint32_t oc = walk->GetOperandSwizzleByte(other, wc);
          next = TraceValueSource(walk->GetSourceInst(other), &oc);
          wc = oc;
        }
      }
      // Neither side could be dropped as uniform, or the remaining side has no traceable source,
      // so the stride is unknown.
      if (!next) return false;
      walk = next;
    }
    // Only the parity of the product counts: multiply modulo 2^32.
    uint32_t product = 1;
    for (uint32_t steps = 0; walk && steps < kMaxTraceSteps; ++steps) {
      // A multiply that itself carries the thread-varying flag ends the walk and is judged below
      // as the varying value.
      if (walk->Opcode() != IrOp::IrMulLowInt || HasSourceModifiers(walk) || (walk->flags[1] & kThreadVarying)) break;
      IRInst* next = nullptr;
      for (uint32_t k = 1; k <= 2 && !next; ++k) {
        uint32_t factor = 0;
        if (TracedLiteral(walk->GetSourceInst(k), walk->GetOperandSwizzleByte(k, wc), &factor)) {
          // Wrapping at 2^32 does not disturb the lowest bit. Factors 3 and 5 give 15, which is
          // odd and passes; 3 and 2 give 6, which fails.
          product *= factor;
          uint32_t oc = walk->GetOperandSwizzleByte(3 - k, wc);
          next = TraceValueSource(walk->GetSourceInst(3 - k), &oc);
          wc = oc;
        }
      }
      if (!next) return false;
      walk = next;
    }
    // With no multiply on the way the product is still 1, so a plain thread id plus uniform terms
    // passes.
    return walk && (walk->flags[1] & kThreadVarying) && (product & 1u);
  }

  CFG* cfg_;
  Compiler* c_;
  HwLimits* chip_;
  int32_t stamp_ = 0;
  // Maps each merged load to the earlier load that replaces it.
  std::unordered_map<IRInst*, IRInst*> redirects_;
};

// Depth-first walk over the sources. Constants and constant loads are uniform; an opcode with the
// capability bit is uniform when all its sources are; anything else is not. Results are remembered
// in visitMark for as long as the current stamps last.
bool LdsPass::IsUniform(IRInst* inst, uint32_t channel) {
  const OpcodeCapRow* caps = chip_->GetOpcodeCapTable();
  const int32_t known = stamp_, pending = stamp_ - 1;
  struct Frame {
    IRInst* inst;
    uint32_t channel;
    int32_t next;
  };
  uint32_t c0 = channel;
  IRInst* start = TraceValueSource(inst, &c0);
  if (!start) return false;
  // Explicit stack: address chains may be long.
  std::vector<Frame> stack;
  bool answer = false;
  auto enter = [&](IRInst* i, uint32_t ch) -> bool {
    // Answers now (true/false in `answer`) or pushes a frame.
    if (i->visitMark == known) return answer = true, true;
    // Pending means either still on the stack or already failed. Both answer no, so a value that
    // depends on itself through a loop counts as not uniform.
    if (i->visitMark == pending) return answer = false, true;
    i->visitMark = pending;
    const uint32_t op = i->Opcode();
    if (IsConstDef(i) || op == IrOp::IrImmedConstLoad || op == IrOp::IrCbLoad) {
      i->visitMark = known;
      return answer = true, true;
    }
    const uint32_t cap = caps && op < kIrOpcodeCount ? caps[op].words[0] : 0;
    // Without a capability table, or with an opcode beyond it, cap is 0 and the answer is no. The
    // pending mark stays and gives the same answer next time.
    if (!(cap & kCapUniformWhenSourcesAre) || HasSourceModifiers(i)) return answer = false, true;
    stack.push_back({i, ch, 1});
    return false;
  };
  if (enter(start, c0)) return answer;
  while (!stack.empty()) {
    // The reference holds only until enter pushes a frame, since growing the vector may move its
    // elements; the loop then starts over with the new top.
    Frame& f = stack.back();
    // Every source has passed. A failing source would have emptied the stack, so coming back to a
    // frame means its last child was uniform.
    if (f.next > f.inst->sourceCount) {
      f.inst->visitMark = known;
      stack.pop_back();
      answer = true;
      continue;
    }
    const auto k = static_cast<uint32_t>(f.next++);
    const uint32_t op = f.inst->Opcode();
    const uint32_t cap = caps && op < kIrOpcodeCount ? caps[op].words[0] : 0;
    const uint32_t swizzle = f.inst->GetOperandSwizzle(k);
    int32_t sel = (cap & kCapReplicatedSources) ? ReplicatedSelector(swizzle)
                                                : static_cast<int32_t>(ChannelByte(swizzle, f.channel));
    // Channel 4 stands for no single selector. TraceValueSource returns null for it, so the value
    // counts as not uniform.
    uint32_t ch = sel < 0 ? 4 : static_cast<uint32_t>(sel);
    IRInst* child = TraceValueSource(f.inst->GetSourceInst(k), &ch);
    bool childUniform = false;
    if (child && !enter(child, ch)) continue;  // a frame for the child
    childUniform = child && answer;
    if (!childUniform) {
      // Not uniform: every frame on the stack fails with it.
      stack.clear();
      return false;
    }
  }
  return answer;
}

}  // namespace

// Follows moves and plain float-to-int conversions back to the instruction that produces the
// channel, remapping the channel at each step. For a move reading y x z w, channel 0 continues as
// channel 1 of its source. *channel is updated only on success.
IRInst* TraceValueSource(IRInst* inst, uint32_t* channel) {
  uint32_t c = *channel;
  for (uint32_t steps = 0; inst && c < 4 && steps < kMaxTraceSteps; ++steps) {
    const uint32_t op = inst->Opcode();
    const bool move = inst->info && inst->info->Has(OpProp::IsMove);
    const bool plainConvert = op == IrOp::IrF2Int && !HasSourceModifiers(inst);
    if (!WritesChannel(inst, c)) {
      // A channel the instruction does not write comes from its last source when the flag is set;
      // otherwise there is nothing to follow.
      if (!(inst->flags[0] & kInstPredicateLast) || inst->sourceCount < 1) return nullptr;
      const auto last = static_cast<uint32_t>(inst->sourceCount);
      c = inst->GetOperandSwizzleByte(last, c);
      inst = inst->GetSourceInst(last);
      continue;
    }
    if (!plainConvert && !move) {
      *channel = c;
      return inst;
    }
    if (plainConvert) {
      // The conversion is followed only if its swizzle selects the same channel four times, so
      // that the source channel is unambiguous.
      const int32_t r = ReplicatedSelector(inst->GetOperandSwizzle(1));
      if (r < 0) return nullptr;
      c = static_cast<uint32_t>(r);
    } else {
      c = inst->GetOperandSwizzleByte(1, c);
    }
    inst = inst->GetSourceInst(1);
  }
  return nullptr;
}

// Every call takes new stamps, so no answer carries over from before a change to the IR. It
// advances the visitEpoch of the graph and overwrites visit marks, which matters to a caller in
// the middle of its own marking walk.
bool IsUniformValue(CFG* cfg, IRInst* inst, uint32_t channel) {
  if (!cfg || !cfg->compiler || !cfg->compiler->chip) return false;
  LdsPass pass(cfg, cfg->compiler->chip);
  pass.Begin();
  return pass.IsUniform(inst, channel);
}

// Other generations are left untouched. The chip object itself is passed as the source of the
// opcode capability table.
void Kivo::RunKivoPassA(CFG* cfg) {
  if (!cfg || !cfg->compiler || !IsKivoGen3or5()) return;
  LdsPass(cfg, this).Run();
}

}  // namespace orv::sc
