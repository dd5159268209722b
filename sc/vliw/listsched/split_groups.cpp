// Breaking a register group apart for the fallback picker: the chosen node
// starts a group of its own, and the producers that share a consumer
// operand with it follow it into that group, or, when their register is
// already fixed, are copied into it.
#include <algorithm>
#include <vector>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"

namespace orv::sc {

namespace {

// Takes a node out of its group and returns that group, or null when it had none. A channel stays
// marked as written while another counted member still writes it: with two writers of x the count
// drops to 1 and the mark stays, with one it drops to 0 and the mark goes.
RegGroup* Leave(ListNode* n) {
  RegGroup* g = n->regGroup;
  if (!g) return nullptr;
  --g->members;
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(n->inst->writeChannels, c) && --g->memberChannels[c] <= 0) {
      g->memberChannels[c] = 0;
      g->writtenChannels[c] = 0;
    }
  if (g->owner == n) g->owner = nullptr;
  if (n->issueCycle >= 0) --g->issued;
  n->regGroup = nullptr;
  return g;
}

// The channels are passed in rather than read from the instruction, so a copy can join with 0
// before its channels are known.
void Join(RegGroup* g, ListNode* n, uint32_t channels) {
  n->regGroup = g;
  ++g->members;
  if (n->issueCycle >= 0) ++g->issued;
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(channels, c)) {
      g->writtenChannels[c] = 1;
      ++g->memberChannels[c];
    }
}

}  // namespace

// Works through a list seeded with the chosen node: from a member to its consumers, and from there
// back to the other producers of the same operand. If x and y of one operand come from two nodes,
// choosing the first pulls in the second, whose own consumers are then walked too.
void IRListScheduler::SplitRegisterGroup(ListNode* n) {
  if (!n->regGroup) return;
  Leave(n);
  RegGroup* g = &groupStore.emplace_back();
  Join(g, n, n->inst->writeChannels);

  struct Copy {
    ListNode* producer;
    ListNode* node;
    uint32_t channels;
    // The group member whose other channels the copy carries along.
    ListNode* chained;
  };
  std::vector<Copy> copies;
  // A producer is met once per consumer it shares: each joins (and is
  // walked) once.
  std::vector<ListNode*> visited{n};
  std::vector<ListNode*> work{n};
  const bool track = cfg->KeepsUseLists();
  while (!work.empty()) {
    ListNode* m = work.back();
    work.pop_back();
    const std::vector<ListEdge*> outs(m->outEdges.begin(), m->outEdges.end());
    for (ListEdge* e : outs) {
      if (e->kind != EdgeKind::Data) continue;
      ListNode* s = e->to;
      const std::vector<ListEdge*> ins(s->inEdges.begin(), s->inEdges.end());
      for (ListEdge* f : ins) {
        ListNode* p = f->from;
        if (f == e || f->kind != EdgeKind::Data || f->operand != e->operand || f->auxOperand != e->auxOperand ||
            p->outside)
          continue;
        if (std::find(visited.begin(), visited.end(), p) != visited.end()) continue;
        // An issued producer with flag 6, or one for which a sibling already has a register, can't
        // change group.
        const bool fixed = p->issueCycle >= 0 && p->inst->TestFlag(6);
        if (!fixed && !SiblingHasRegister(p, s)) {
          Leave(p);
          Join(g, p, p->inst->writeChannels);
          visited.push_back(p);
          work.push_back(p);
          continue;
        }
        // P's register is fixed: its contribution is copied into the group.
        const uint32_t carried = PackChannels(f->channels[0], f->channels[1], f->channels[2], f->channels[3]);
        // One copy serves a producer however many edges lead here; the channels of those edges add
        // up, so x from one and z from another give 0x00010001.
        auto known = std::find_if(copies.begin(), copies.end(), [p](const Copy& c) { return c.producer == p; });
        if (known == copies.end()) {
          ListNode* c = NewCopyNode(p->inst, kWriteNone, p->issueCycle + resources->GetDefaultLatency(), p);
          c->inst->SetPredicate(m->inst, track, compiler);
          // The operand set by the predicate call is the last one; it reads the register of the
          // member being walked, channel for channel.
          IROperand* link = c->inst->GetOperand(static_cast<uint32_t>(c->inst->sourceCount));
          link->number = m->inst->ops[0].number;
          link->kind = m->inst->ops[0].kind;
          link->swizzle = kIdentitySwizzle;
          Join(g, c, 0);
          copies.push_back(Copy{p, c, 0, m});
          known = copies.end() - 1;
        }
        known->channels |= carried;
        ListNode* c = known->node;
        // An earlier edge may already have pointed this operand at the copy, so it is changed only
        // while it still reads the producer.
        if (f->operand > 0 && s->inst->GetSourceInst(static_cast<uint32_t>(f->operand)) == p->inst)
          s->inst->SetSource(static_cast<uint32_t>(f->operand), c->inst, track, compiler);
        auto& pout = p->outEdges;
        pout.erase(std::find(pout.begin(), pout.end(), f));
        f->from = c;
        f->lateProducer = false;
        c->outEdges.push_back(f, edgeSlots);
        // The uses move with the edge, otherwise the producer would keep waiting for a reader it
        // no longer has.
        for (uint32_t k = 0; k < 4; ++k) {
          p->pendingUses[k] -= f->channels[k];
          c->pendingUses[k] += f->channels[k];
        }
        // An issued producer no longer held the consumer back, but the copy does. A consumer with
        // no other open predecessor was ready, so it leaves the queue.
        if (p->issueCycle >= 0 && s->pendingPreds++ == 0) Unqueue(s);
      }
    }
  }
  // Only now are the channels complete, so the copies get their masks, sources and edges here. The
  // resource counts are taken out before the rewrite and put back after it.
  for (Copy& k : copies) {
    ListNode* c = k.node;
    IRInst* copy = c->inst;
    resources->CountOut(c);
    copy->ops[0].swizzle = FlagsToWriteMask(k.channels);
    copy->writeChannels = k.channels;
    copy->SetOperandSwizzle(1, kIdentitySwizzle);
    RestrictSourcesToWritten(copy);
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (ChannelByte(k.channels, ch)) g->writtenChannels[ch] = 1;
    NoteResult(c);
    c->unitGroup = resources->GetUnitGroup(copy);
    uint8_t read[4];
    for (uint32_t ch = 0; ch < 4; ++ch) read[ch] = ChannelByte(k.channels, ch) ? 1 : 0;
    AddDataEdge(k.producer, c, 1, 0, read);
    // A producer that has already issued leaves nothing to wait for.
    if (k.producer->issueCycle >= 0) --c->pendingPreds;
    // The member the copy keeps is written first.
    uint8_t kept[4];
    for (uint32_t ch = 0; ch < 4; ++ch) kept[ch] = ChannelByte(k.chained->inst->writeChannels, ch) ? 1 : 0;
    AddDataEdge(k.chained, c, copy->sourceCount, 0, kept);
    if (k.chained->issueCycle >= 0) --c->pendingPreds;
    resources->CountIn(c);
    // With both the producer and the chained member issued, no later issue would wake the copy, so
    // it is made ready here.
    if (c->pendingPreds == 0) OnNodeReady(c);
  }
}

}  // namespace orv::sc
