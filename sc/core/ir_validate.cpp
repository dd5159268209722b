#include "sc/core/ir_validate.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/use_list.h"

namespace orv::sc {

namespace {

bool Live(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) != 0; }

// Messages are built by appending (sums of literals and strings draw false
// overlap warnings from the optimiser).
void Put(std::string& out, const char* text) { out += text; }
void Put(std::string& out, const std::string& text) { out += text; }
void Put(std::string& out, int64_t n) { out += std::to_string(n); }

template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string out;
  (Put(out, parts), ...);
  return out;
}

std::string Name(const IRInst* inst) {
  return Cat("#", int64_t{inst->id}, " (opcode ", int64_t{inst->Opcode()}, ")");
}

std::string Name(const Block* block) { return block ? Cat("block ", int64_t{block->id}) : Cat("no block"); }

// Every operand record holding a link: the sources and any record past the
// source count (a link there is still on the definition's use list).
template <typename Fn>
void ForEachLink(const IRInst* inst, Fn fn) {
  const uint32_t records = 6 + static_cast<uint32_t>(inst->extension ? inst->extension->size : 0);
  for (uint32_t i = 1; i < records; ++i)
    if (const IRInst* def = inst->GetSourceInst(i)) fn(i, def);
}

uint32_t Occurrences(const ArenaVector& v, const void* p) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < v.size; ++i) n += reinterpret_cast<const void*>(v.data[i]) == p;
  return n;
}

class Validator {
 public:
  Validator(const CFG& cfg, const IrValidateOptions& options) : cfg_(cfg), options_(options) {}

  IrReport Run() {
    WalkGraphBlocks();
    // A root that left its block (and every list) is no part of the IR; one
    // still listed turns up with its block.
    for (IRInst* root : options_.roots) {
      if (Live(root)) {
        AddInst(root);
      } else if (options_.fragment) {
        AddBlock(root->block);
      }
    }
    // Blocks and instructions reach each other (lists, block links, edges,
    // operands, use lists): walk both until nothing new turns up.
    size_t nextBlock = 0, nextInst = 0;
    while (nextBlock < blocks_.size() || nextInst < insts_.size()) {
      while (nextBlock < blocks_.size()) WalkBlock(blocks_[nextBlock++]);
      while (nextInst < insts_.size()) Follow(insts_[nextInst++]);
    }
    for (const Block* b : blocks_) CheckEdges(b);
    for (const IRInst* inst : insts_) CheckPlacement(inst);
    if (cfg_.LinkedMode()) {
      CountLinks();
      if (cfg_.KeepsUseLists())
        for (const IRInst* inst : insts_) CheckUseList(inst);
    }
    for (const IRInst* inst : insts_) CheckPhi(inst);
    if (options_.strict) {
      for (const Block* b : blocks_) {
        CheckPhiOrder(b);
        CheckIfThenEdge(b);
      }
      CheckTrackedSet();
      for (const IRInst* inst : insts_) CheckDeadLinks(inst);
    }
    if (!options_.fragment)
      for (const Block* b : blocks_)
        if (InGraph(b)) CheckBlockLinks(b);
    if (options_.ssa)
      for (const IRInst* inst : insts_) CheckDominance(inst);
    if (options_.structured) CheckStructure();
    return std::move(report_);
  }

 private:
  struct Place {
    const Block* block;
    uint32_t position;
  };

  void Report(IrRule rule, const IRInst* inst, const Block* block, std::string text) {
    report_.findings.push_back({rule, inst, block, std::move(text)});
  }

  // Calls visit on each node between the list's sentinels; a link that
  // disagrees, a null link or a loop is reported and ends the walk.
  template <typename Visit>
  void WalkList(const DList& list, const IRInst* inst, const Block* block, const std::string& what, Visit visit) {
    std::unordered_set<const DListNode*> seen;
    const DListNode* previous = &list.head;
    for (const DListNode* n = list.head.next; n != &list.tail; n = n->next) {
      if (!n) {
        Report(IrRule::kListLinks, inst, block, Cat(what, " ends without reaching its tail"));
        return;
      }
      if (!seen.insert(n).second) {
        Report(IrRule::kListLinks, inst, block, Cat(what, " loops"));
        return;
      }
      // Visited first: a node reached through another list's links is
      // reported as listed twice as well.
      visit(n);
      if (n->previous != previous) {
        Report(IrRule::kListLinks, inst, block, Cat(what, ": a node's previous link is not the node before it"));
        return;
      }
      previous = n;
    }
    if (list.tail.previous != previous)
      Report(IrRule::kListLinks, inst, block, Cat(what, ": the tail's previous link is not the last node"));
  }

  void AddBlock(const Block* block) {
    if (block && blockSeen_.insert(block).second) {
      blocks_.push_back(block);
      hasSubroutines_ = hasSubroutines_ || block->IsSubrEntry();
    }
  }

  void AddInst(const IRInst* inst) {
    if (inst && instSeen_.insert(inst).second) insts_.push_back(inst);
  }

  bool InGraph(const Block* block) const { return graphBlocks_.contains(block); }

  void WalkGraphBlocks() {
    WalkList(cfg_.blocks, nullptr, nullptr, "the graph's block list", [&](const DListNode* n) {
      const auto* block = static_cast<const Block*>(n);
      graphBlocks_.insert(block);
      AddBlock(block);
    });
  }

  void WalkBlock(const Block* block) {
    uint32_t position = 0;
    const DListNode* first = nullptr;
    const DListNode* last = nullptr;
    WalkList(block->instructions, nullptr, block, Cat(Name(block), "'s instruction list"), [&](const DListNode* n) {
      const auto* inst = static_cast<const IRInst*>(n);
      if (!first) first = n;
      last = n;
      if (inst->block != block) {
        Report(IrRule::kWrongBlock, inst, block,
               Cat(Name(inst), " is listed in ", Name(block), " but names ", Name(inst->block)));
      }
      if (!places_.emplace(inst, Place{block, position++}).second) {
        Report(IrRule::kInTwoBlocks, inst, block, Cat(Name(inst), " is listed more than once"));
      }
      AddInst(inst);
    });
    CheckMarkers(block, first, last);
    if (options_.fragment) {
      for (const ArenaVector* edges : {&block->successors, &block->predecessors})
        for (uint32_t i = 0; i < edges->size; ++i) AddBlock(reinterpret_cast<const Block*>(edges->data[i]));
    }
  }

  void CheckMarkers(const Block* block, const DListNode* first, const DListNode* last) {
    const IRInst* entry = block->entryMarker;
    const IRInst* exit = block->exitMarker;
    if (!entry || !exit) {
      Report(IrRule::kMarkers, nullptr, block, Cat(Name(block), " lacks its entry or exit marker"));
      return;
    }
    if (first != entry || !entry->info || !entry->info->Has(OpProp::IsEntry))
      Report(IrRule::kMarkers, entry, block, Cat(Name(block), "'s list does not start with its entry marker"));
    if (last != exit || !exit->info || !exit->info->Has(OpProp::IsExit))
      Report(IrRule::kMarkers, exit, block, Cat(Name(block), "'s list does not end with its exit marker"));
  }

  // Reaches the instructions this one links and those that use it. What the
  // IR reaches is part of it, in a block or not (a detached move still
  // hands on its source).
  void Follow(const IRInst* inst) {
    if (options_.fragment && inst->block) AddBlock(inst->block);
    ForEachLink(inst, [&](uint32_t, const IRInst* def) { AddInst(def); });
    for (const IRInst* user : UsersOf(inst)) AddInst(user);
  }

  void CheckEdges(const Block* block) {
    std::unordered_set<const Block*> done;
    for (uint32_t i = 0; i < block->successors.size; ++i) {
      const auto* s = reinterpret_cast<const Block*>(block->successors.data[i]);
      if (!s || !done.insert(s).second) continue;
      // A block outside the graph may be gone: it is not read.
      if (!options_.fragment && !InGraph(s)) {
        Report(IrRule::kEdge, nullptr, block, Cat(Name(block), " has a successor outside the graph"));
        continue;
      }
      if (Occurrences(s->predecessors, block) < Occurrences(block->successors, s))
        Report(IrRule::kEdge, nullptr, block,
               Cat(Name(block), " -> ", Name(s), " has no matching predecessor entry in ", Name(s)));
    }
    done.clear();
    for (uint32_t i = 0; i < block->predecessors.size; ++i) {
      const auto* p = reinterpret_cast<const Block*>(block->predecessors.data[i]);
      if (!p || !done.insert(p).second) continue;
      if (!options_.fragment && !InGraph(p)) {
        Report(IrRule::kEdge, nullptr, block, Cat(Name(block), " has a predecessor outside the graph"));
        continue;
      }
      if (Occurrences(p->successors, block) < Occurrences(block->predecessors, p))
        Report(IrRule::kEdge, nullptr, block,
               Cat(Name(block), " lists ", Name(p), " as predecessor without the matching successor entry"));
    }
  }

  // The links back to a construct's header, a jump's loop, a call's callee
  // name blocks of the graph; only the pointer is compared before a read.
  // (A header's own parts are structure: a test graph may leave a header's
  // footers out.)
  void CheckBlockLinks(const Block* b) {
    const auto link = [&](const Block* to, const char* what) {
      if (to && !InGraph(to))
        Report(IrRule::kBlockLink, nullptr, b, Cat(Name(b), "'s ", what, " is not a block of the graph"));
    };
    if (b->IsIfFooter()) {
      const IfHeader* h = static_cast<const IfFooter*>(b)->header;
      link(h, "if header");
      // A block made where a removed header was still matches by address.
      if (h && InGraph(h) && (!h->IsIfHeader() || h->footer != b))
        Report(IrRule::kBlockLink, nullptr, b, Cat(Name(b), "'s if header has another footer"));
    } else if (b->IsLoopFooter()) {
      const LoopHeader* h = static_cast<const LoopFooter*>(b)->header;
      link(h, "loop header");
      if (h && InGraph(h) && (!h->IsLoopHeader() || h->footer != b))
        Report(IrRule::kBlockLink, nullptr, b, Cat(Name(b), "'s loop header has another footer"));
    } else if (b->IsPostLoopFooter()) {
      const LoopHeader* h = static_cast<const PostLoopFooter*>(b)->header;
      link(h, "loop header");
      if (h && InGraph(h) && (!h->IsLoopHeader() || h->postFooter != b))
        Report(IrRule::kBlockLink, nullptr, b, Cat(Name(b), "'s loop header has another post-loop footer"));
    } else if (b->IsBreak() || b->IsContinue()) {
      link(static_cast<const BreakOrContinueBlock*>(b)->target, "target");
    } else if (b->IsCall()) {
      link(static_cast<const CallBlock*>(b)->callee, "callee");
    } else if (b->IsMirror()) {
      link(static_cast<const MirrorBlock*>(b)->mirrored, "mirrored block");
    }
    if (b->IsIfHeader()) CheckParentIf(static_cast<const IfHeader*>(b));
    // Dominator links outlive the passes that made them: a removed block
    // left here is read by the next merge or renaming walk.
    link(b->idom, "immediate dominator");
    for (uint32_t i = 0; i < b->domChildren.size; ++i)
      link(reinterpret_cast<const Block*>(b->domChildren.data[i]), "dominator child");
  }

  void CheckPlacement(const IRInst* inst) {
    if (!Live(inst) || places_.contains(inst)) return;
    const Block* block = inst->block;
    if (block && blockSeen_.contains(block)) {
      Report(IrRule::kNotInItsBlock, inst, block, Cat(Name(inst), " names ", Name(block), " but is not in its list"));
    } else if (!options_.fragment) {
      Report(IrRule::kDetached, inst, block, Cat(Name(inst), " is live but in no block of the graph"));
    }
  }

  void CountLinks() {
    for (const IRInst* inst : insts_) {
      ForEachLink(inst, [&](uint32_t, const IRInst* def) {
        ++links_[def][inst];
        ++totalLinks_[def];
      });
    }
  }

  uint32_t Listed(const IRInst* def, const IRInst* user) const {
    return def->useList ? Occurrences(*def->useList, user) : 0;
  }

  void CheckUseList(const IRInst* inst) {
    // The reader's side: each definition it reads lists it once per operand.
    std::unordered_set<const IRInst*> done;
    ForEachLink(inst, [&](uint32_t, const IRInst* def) {
      if (!done.insert(def).second) return;
      const uint32_t reads = links_[def][inst];
      const uint32_t listed = Listed(def, inst);
      if (listed < reads)
        Report(IrRule::kMissingUse, inst, inst->block,
               Cat(Name(inst), " reads ", Name(def), " through ", int64_t{reads}, " operand(s), listed ",
                   int64_t{listed}, " time(s) in its use list"));
    });
    // The definition's side: every entry has its operand; the count matches.
    done.clear();
    if (const ArenaVector* users = inst->useList) {
      for (const IRInst* user : UsersOf(inst)) {
        if (!done.insert(user).second) continue;
        const uint32_t listed = Occurrences(*users, user);
        const uint32_t reads = links_[inst][user];
        if (listed > reads)
          Report(IrRule::kStaleUse, inst, inst->block,
                 Cat(Name(inst), "'s use list holds ", Name(user), " ", int64_t{listed}, " time(s) for ",
                     int64_t{reads}, " operand(s)"));
      }
    }
    std::string why;
    if (!UseIndexAgrees(inst, &why)) Report(IrRule::kUseIndex, inst, inst->block, Cat(Name(inst), "'s use list: ", why));
    const auto total = static_cast<int32_t>(totalLinks_[inst]);
    if (inst->UseCount(&cfg_) != total)
      Report(IrRule::kUseCount, inst, inst->block,
             Cat(Name(inst), " counts ", int64_t{inst->UseCount(&cfg_)}, " use(s) for ", int64_t{total},
                 " reading operand(s)"));
  }

  static uint32_t LiveEdges(const ArenaVector& edges) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < edges.size; ++i) n += edges.data[i] != 0;
    return n;
  }

  static const Block* EdgeAt(const ArenaVector& edges, uint32_t index) {
    for (uint32_t i = 0; i < edges.size; ++i) {
      const auto* b = reinterpret_cast<const Block*>(edges.data[i]);
      if (b && index-- == 0) return b;
    }
    return nullptr;
  }

  void CheckPhi(const IRInst* inst) {
    if (inst->Opcode() != IrOp::IrPhi) return;
    const auto it = places_.find(inst);
    if (it == places_.end()) return;
    const Block* block = it->second.block;
    // A subroutine entry's phis merge the values of its call sites.
    const ArenaVector* sites = block->IsSubrEntry() ? static_cast<const SubrEntryBlock*>(block)->callSites : nullptr;
    const uint32_t predecessors = sites ? sites->size : LiveEdges(block->predecessors);
    if (static_cast<uint32_t>(inst->sourceCount) != predecessors)
      Report(IrRule::kPhiSources, inst, block,
             Cat(Name(inst), " has ", int64_t{inst->sourceCount}, " source(s) for ", int64_t{predecessors},
                 " predecessor(s) of ", Name(block)));
  }

  // Phis open their block: only the entry marker and other phis come before.
  void CheckPhiOrder(const Block* block) {
    bool other = false;
    // Bounded: a looping list is reported with the list.
    size_t steps = places_.size() + 1;
    for (const DListNode* n = block->instructions.head.next; n && n != &block->instructions.tail && steps-- > 0;
         n = n->next) {
      const auto* inst = static_cast<const IRInst*>(n);
      const auto at = places_.find(inst);
      if (at == places_.end() || at->second.block != block) return;  // a broken list, reported with it
      if (!Live(inst) || inst->Opcode() == IrOp::IrEntry) continue;
      if (inst->Opcode() != IrOp::IrPhi) {
        other = true;
      } else if (other) {
        Report(IrRule::kPhiOrder, inst, block, Cat(Name(inst), " is a phi below another instruction of ", Name(block)));
      }
    }
  }

  void CheckIfThenEdge(const Block* block) {
    if (!block->IsIfHeader()) return;
    const auto* h = static_cast<const IfHeader*>(block);
    if (h->thenBlock && block->successors.size > 0 && reinterpret_cast<const Block*>(block->successors.data[0]) != h->thenBlock)
      Report(IrRule::kIfThenEdge, nullptr, block, Cat(Name(block), "'s first successor is not its then-block"));
  }

  void CheckTrackedSet() {
    if (options_.fragment) return;
    HashTableIterator it;
    for (HashTableIterator::IterBegin(&it, &cfg_.instSet); it.current;
         HashTableIterator::IterNext(&it)) {
      const auto* inst = reinterpret_cast<const IRInst*>(it.current);
      if (!Live(inst) || !places_.contains(inst))
        Report(IrRule::kTrackedDead, inst, inst->block, Cat(Name(inst), " is tracked but in no block of the graph"));
    }
  }

  void CheckDeadLinks(const IRInst* inst) {
    if (!Live(inst) || !cfg_.LinkedMode()) return;
    ForEachLink(inst, [&](uint32_t i, const IRInst* def) {
      if (!Live(def))
        Report(IrRule::kDeadLink, inst, inst->block,
               Cat(Name(inst), " operand ", int64_t{i}, " links ", Name(def), ", which was removed"));
    });
  }

  // Walks b's dominator chain, at most once around the blocks known.
  bool Dominates(const Block* a, const Block* b) const {
    size_t steps = blocks_.size() + 1;
    for (; b && steps > 0; b = b->idom, --steps)
      if (b == a) return true;
    return false;
  }

  // Whether b's dominator chain reaches the entry: subroutine bodies have
  // no dominators in the graph's tree, so links into or out of them (the
  // call sites' values and the callee's results) are not judged here.
  bool InEntryTree(const Block* b) const {
    size_t steps = blocks_.size() + 1;
    for (; b && steps > 0; b = b->idom, --steps)
      if (b == cfg_.entry) return true;
    return false;
  }

  void CheckDominance(const IRInst* inst) {
    const auto at = places_.find(inst);
    if (at == places_.end()) return;
    const Place use = at->second;
    if (hasSubroutines_ && !InEntryTree(use.block)) return;
    const bool phi = inst->Opcode() == IrOp::IrPhi;
    for (int32_t i = 1; i <= inst->sourceCount; ++i) {
      const IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(i));
      const auto found = def ? places_.find(def) : places_.end();
      if (found == places_.end()) continue;
      const Place d = found->second;
      if (hasSubroutines_ && !InEntryTree(d.block)) continue;
      bool ok;
      if (phi) {
        // A phi reads source i at the end of predecessor i.
        const Block* predecessor = EdgeAt(use.block->predecessors, static_cast<uint32_t>(i - 1));
        ok = !predecessor || Dominates(d.block, predecessor);
      } else if (d.block == use.block) {
        ok = d.position < use.position;
      } else {
        ok = Dominates(d.block, use.block);
      }
      if (!ok)
        Report(IrRule::kDominance, inst, use.block,
               d.block == use.block && !phi
                   ? Cat(Name(inst), " operand ", int64_t{i}, " reads ", Name(def), ", defined after it")
                   : Cat(Name(inst), " operand ", int64_t{i}, " reads ", Name(def), " of ", Name(d.block),
                         ", which does not dominate the use"));
    }
  }

  const CFG& cfg_;
  const IrValidateOptions& options_;
  IrReport report_;
  std::vector<const Block*> blocks_;
  // An if's parent link steers the nested-if flag: it names a live if
  // header whose branches hold this one, or nothing.
  void CheckParentIf(const IfHeader* h) {
    const IfHeader* parent = h->parentIf;
    if (!parent) return;
    if (!InGraph(parent) || !parent->IsIfHeader()) {
      Report(IrRule::kBlockLink, nullptr, h, Cat(Name(h), "'s parent if is not an if header of the graph"));
    } else if (parent == h || !Region(parent).contains(h)) {
      Report(IrRule::kBlockLink, nullptr, h, Cat(Name(h), "'s parent if ", Name(parent), " does not enclose it"));
    }
  }

  // The blocks in h's branches: reached from h without entering its footer,
  // nested footers included, breaks and continues not passed.
  const std::unordered_set<const Block*>& Region(const IfHeader* h) {
    auto [it, fresh] = regions_.try_emplace(h);
    if (!fresh) return it->second;
    std::unordered_set<const Block*>& in = it->second;
    std::vector<const Block*> work;
    const auto push = [&](const Block* s) {
      if (s && s != h && s != h->footer && InGraph(s) && !s->IsExit() && in.insert(s).second) work.push_back(s);
    };
    for (uint32_t i = 0; i < h->NumSuccessors(); ++i) push(h->Successor(i));
    while (!work.empty()) {
      const Block* b = work.back();
      work.pop_back();
      if (b->IsBreak() || b->IsContinue()) continue;
      for (uint32_t i = 0; i < b->NumSuccessors(); ++i) push(b->Successor(i));
      if (b->IsIfHeader()) push(static_cast<const IfHeader*>(b)->footer);
      if (b->IsLoopHeader()) {
        push(static_cast<const LoopHeader*>(b)->footer);
        push(static_cast<const LoopHeader*>(b)->postFooter);
      }
    }
    return in;
  }
  std::unordered_map<const IfHeader*, std::unordered_set<const Block*>> regions_;

  bool hasSubroutines_ = false;
  static bool HasEdge(const Block* from, const Block* to) {
    for (uint32_t i = 0; i < from->successors.size; ++i)
      if (reinterpret_cast<const Block*>(from->successors.data[i]) == to) return true;
    return false;
  }

  void Structure(const Block* block, std::string text) { Report(IrRule::kStructure, nullptr, block, std::move(text)); }

  // A block linked to `owner` must exist, be in the graph and, for the parts
  // of an if, share its level.
  void CheckPart(const Block* owner, const Block* part, const char* what, bool sameLevel = true) {
    if (!part) {
      Structure(owner, Cat(Name(owner), " has no ", what));
    } else if (!InGraph(part)) {
      Structure(owner, Cat(Name(owner), "'s ", what, " is not in the graph"));
    } else if (sameLevel && part->nestingLevel != owner->nestingLevel) {
      Structure(owner, Cat(Name(owner), "'s ", what, " is at nesting level ", int64_t{part->nestingLevel}, ", not ",
                           int64_t{owner->nestingLevel}));
    }
  }

  // Kept subroutine bodies are laid out after the main program's exit, so
  // the exit is last or followed by a function's entry block.
  bool ExitEndsMainProgram(const std::vector<const Block*>& order) const {
    if (!cfg_.exit || !cfg_.exit->IsExit()) return false;
    if (!order.empty() && order.back() == cfg_.exit) return true;
    const auto at = std::find(order.begin(), order.end(), cfg_.exit);
    return hasSubroutines_ && at != order.end() && at + 1 != order.end() && (*(at + 1))->IsSubrEntry();
  }

  void CheckStructure() {
    std::vector<const Block*> order;
    for (const DListNode* n = cfg_.blocks.head.next; n && n != &cfg_.blocks.tail; n = n->next) {
      if (order.size() > graphBlocks_.size()) break;  // a loop, reported with the list
      order.push_back(static_cast<const Block*>(n));
    }
    if (order.empty() || order.front() != cfg_.entry || !cfg_.entry->IsEntry())
      Structure(cfg_.entry, "the entry block is not first in the block list");
    if (!ExitEndsMainProgram(order)) Structure(cfg_.exit, "the exit block is not last in the block list");
    std::unordered_map<const Block*, size_t> at;
    for (size_t i = 0; i < order.size(); ++i) at.emplace(order[i], i);
    for (const Block* b : order) {
      if (b->IsIfHeader()) {
        const auto* h = static_cast<const IfHeader*>(b);
        CheckPart(h, h->thenBlock, "then block");
        if (h->thenBlock && !HasEdge(h, h->thenBlock)) Structure(h, Cat(Name(h), " has no edge to its then block"));
        if (h->elseBlock) {
          CheckPart(h, h->elseBlock, "else block");
          if (!HasEdge(h, h->elseBlock)) Structure(h, Cat(Name(h), " has no edge to its else block"));
        }
        CheckPart(h, h->footer, "footer");
        if (h->footer && InGraph(h->footer) && h->footer->header != h)
          Structure(h, Cat(Name(h), "'s footer names another header"));
      } else if (b->IsLoopHeader()) {
        const auto* h = static_cast<const LoopHeader*>(b);
        CheckPart(h, h->footer, "loop footer", false);
        CheckPart(h, h->postFooter, "post-loop footer", false);
        if (h->footer && InGraph(h->footer) && h->footer->header != h)
          Structure(h, Cat(Name(h), "'s loop footer names another header"));
        if (h->postFooter && InGraph(h->postFooter) && h->postFooter->header != h)
          Structure(h, Cat(Name(h), "'s post-loop footer names another header"));
      } else if (b->IsBreak() || b->IsContinue()) {
        const Block* target = static_cast<const BreakOrContinueBlock*>(b)->target;
        if (!target || !InGraph(target) || !target->IsLoopHeader()) {
          Structure(b, Cat(Name(b), " does not target a loop of the graph"));
          continue;
        }
        // Inside: between the loop's header and its footer in layout order.
        const Block* footer = static_cast<const LoopHeader*>(target)->footer;
        if (!footer || !at.contains(footer) || at[b] < at[target] || at[b] > at[footer])
          Structure(b, Cat(Name(b), " is not inside its target loop"));
      }
    }
  }

  std::unordered_set<const Block*> blockSeen_;
  std::unordered_set<const Block*> graphBlocks_;
  std::vector<const IRInst*> insts_;
  std::unordered_set<const IRInst*> instSeen_;
  std::unordered_map<const IRInst*, Place> places_;
  // Per live definition: the live readers and their operand counts.
  std::unordered_map<const IRInst*, std::unordered_map<const IRInst*, uint32_t>> links_;
  std::unordered_map<const IRInst*, uint32_t> totalLinks_;
};

}  // namespace

const char* IrRuleName(IrRule rule) {
  // In the order of the enumeration.
  static constexpr const char* kNames[] = {
      "list links", "block markers", "wrong block", "listed twice", "not in its block", "detached",
      "missing use", "stale use",     "use count",   "phi sources",  "edge",             "dominance",
      "structure",  "phi order",     "if then-edge", "tracked but removed", "link to a removed instruction",
      "link to a removed block", "use index",
  };
  static_assert(std::size(kNames) == static_cast<size_t>(IrRule::kUseIndex) + 1);
  const auto i = static_cast<size_t>(rule);
  return i < std::size(kNames) ? kNames[i] : "?";
}

bool IrReport::Has(IrRule rule) const {
  for (const IrFinding& f : findings)
    if (f.rule == rule) return true;
  return false;
}

std::string IrReport::Text() const {
  std::string out;
  for (const IrFinding& f : findings) {
    out += IrRuleName(f.rule);
    out += ": ";
    out += f.text;
    out += '\n';
  }
  return out;
}

IrReport ValidateIR(const CFG& cfg, const IrValidateOptions& options) { return Validator(cfg, options).Run(); }

}  // namespace orv::sc
