// The scheduler object, the per-shader driver, the per-block frame around
// the cycle loop, and the node and edge records.
#include <algorithm>
#include <bit>
#include <climits>
#include <iterator>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"
#include "sc/vliw/listsched/reorder_by_need.h"

namespace orv::sc {

// ---- Shared instruction questions ----

bool SchedOpFlag(const IRInst* inst, uint32_t byte, uint32_t mask) {
  return inst && inst->info && (inst->info->FlagByte(byte) & mask) != 0;
}

bool SchedIsMarker(const IRInst* inst) { return SchedOpFlag(inst, 17, 0x18); }

bool SchedIsLive(const IRInst* inst) { return inst && inst->TestFlag(0); }

bool IsKeptInPlace(const IRInst* inst) {
  if (!inst) return false;
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrPhi || op == IrOp::IrLoad) return true;
  return inst->TestFlag(15) && !SchedOpFlag(inst, 16, 0x40) && inst->sourceCount == 0;
}

uint32_t ChannelBits(const uint8_t ch[4]) {
  uint32_t m = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (ch[c]) m |= 1u << c;
  return m;
}

uint32_t WriteChannelBits(const IRInst* inst) {
  uint32_t m = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(inst->writeChannels, c)) m |= 1u << c;
  return m;
}

// ---- Lists and the group record ----

// A node already in a list stays where it is: the links stay consistent and
// a node never issued is caught at the end of its block.
void NodeList::PushBack(ListNode* n) {
  if (n->list != ListId::None) return;
  n->prev = tail;
  n->next = nullptr;
  if (tail) tail->next = n;
  else head = n;
  tail = n;
  n->list = id;
  ++count;
}

void NodeList::PushFront(ListNode* n) {
  if (n->list != ListId::None) return;
  n->next = head;
  n->prev = nullptr;
  if (head) head->prev = n;
  else tail = n;
  head = n;
  n->list = id;
  ++count;
}

void NodeList::InsertAfter(ListNode* position, ListNode* n) {
  if (n->list != ListId::None) return;
  if (!position) {
    PushFront(n);
    return;
  }
  n->prev = position;
  n->next = position->next;
  if (position->next) position->next->prev = n;
  else tail = n;
  position->next = n;
  n->list = id;
  ++count;
}

void NodeList::Remove(ListNode* n) {
  if (n->prev) n->prev->next = n->next;
  else head = n->next;
  if (n->next) n->next->prev = n->prev;
  else tail = n->prev;
  n->prev = n->next = nullptr;
  n->list = ListId::None;
  --count;
}

bool IssueGroup::Empty() const {
  for (SchedNode* s : bucket.slots)
    if (s) return false;
  return bucket.overflowCount == 0 && extras.empty();
}

void IssueGroup::Clear() {
  for (SchedNode*& s : bucket.slots) s = nullptr;
  bucket.overflow = extraStore;
  bucket.overflowCapacity = 64;
  bucket.overflowCount = 0;
  extras.clear();
}

bool IssueGroup::Contains(const ListNode* n) const {
  for (SchedNode* s : bucket.slots)
    if (s == n) return true;
  return std::find(extras.begin(), extras.end(), n) != extras.end();
}

// ---- The object ----

IRListScheduler::IRListScheduler(Compiler* owner, const ListSchedAttempt& a) : compiler(owner), attempt(a) {
  placementTables.scheduler = this;
  group.Clear();
  std::fill(std::begin(optionCache), std::end(optionCache), int8_t{-1});
}

bool IRListScheduler::IsOn(Option o) const {
  // The options stay as they are for the whole run; the loop asks often.
  const uint32_t k = OptionNumber(o);
  if (k >= kCachedOptions) return compiler->IsOption(o);
  if (optionCache[k] < 0) optionCache[k] = compiler->IsOption(o) ? 1 : 0;
  return optionCache[k] != 0;
}

int32_t IRListScheduler::FreshRegister() {
  if (cfg->regs.registerCounter >= INT_MAX - 1) compiler->Fail(3, 0xffffffffu);
  return ++cfg->regs.registerCounter;
}

int32_t IRListScheduler::BlockPosition(const Block* b) const {
  // A short list is searched: building the map costs a small shader more
  // than every lookup it answers.
  if (blockList.size() <= kScannedBlocks) {
    const auto found = std::find(blockList.begin(), blockList.end(), b);
    return found != blockList.end() ? static_cast<int32_t>(found - blockList.begin()) : -1;
  }
  if (blockPositionsFor != blockList.size()) {
    blockPositions.clear();
    for (size_t i = 0; i < blockList.size(); ++i) blockPositions.emplace(blockList[i], static_cast<int32_t>(i));
    blockPositionsFor = blockList.size();
  }
  const auto found = blockPositions.find(b);
  return found != blockPositions.end() ? found->second : -1;
}

ListNode* IRListScheduler::NodeOf(const IRInst* inst) const {
  if (!inst) return nullptr;
  const int32_t i = inst->schedIndex;
  if (i < 0 || i >= static_cast<int32_t>(nodes.size())) return nullptr;
  ListNode* n = nodes[static_cast<size_t>(i)];
  return n && n->inst == inst ? n : nullptr;
}

ListEdge* IRListScheduler::NewEdge(ListNode* from, ListNode* to, EdgeKind kind, int32_t latency) {
  ListEdge& e = edgeStore.emplace_back();
  e.from = from;
  e.to = to;
  e.kind = kind;
  e.latency = static_cast<int16_t>(latency);
  return &e;
}

void IRListScheduler::NoteLate(ListEdge* e) {
  if (!e->lateProducer) return;
  e->from->lateOut = true;
  e->to->lateIn = true;
}

void IRListScheduler::SetLateProducer(ListEdge* e, bool late) {
  e->lateProducer = late;
  NoteLate(e);
}

void IRListScheduler::LinkEdge(ListEdge* e) {
  ListNode* from = e->from;
  ListNode* to = e->to;
  from->outEdges.push_back(e, edgeSlots);
  to->inEdges.push_back(e, edgeSlots);
  NoteLate(e);
  // Outside nodes have kOutsideIndex.
  if (from->index < to->index) to->earlierIn = true;
  if (from->index != kOutsideIndex && to->index != kOutsideIndex &&
      from->index / kWindowNodes == to->index / kWindowNodes) {
    NoteWindowLink(from->index, kWindowOut);
    NoteWindowLink(to->index, kWindowIn);
  }
}

ListEdge* IRListScheduler::AddEdge(ListNode* from, ListNode* to, EdgeKind kind, int32_t latency) {
  ListEdge* e = NewEdge(from, to, kind, latency);
  LinkEdge(e);
  return e;
}

ListEdge* IRListScheduler::AddDataEdge(ListNode* producer, ListNode* consumer, int32_t operand, int32_t aux,
                                       const uint8_t ch[4], bool count) {
  ListEdge* e = NewEdge(producer, consumer, EdgeKind::Data,
                        EdgeLatency(producer->inst, consumer->inst, operand, EdgeKind::Data));
  e->operand = operand;
  e->auxOperand = aux;
  for (uint32_t c = 0; c < 4; ++c) e->channels[c] = ch[c];
  e->lateProducer = threads->IsLongLatency(producer->inst);
  LinkEdge(e);
  if (!count) return e;
  for (uint32_t c = 0; c < 4; ++c)
    if (ch[c]) ++producer->pendingUses[c];
  ++consumer->pendingPreds;
  return e;
}

void IRListScheduler::AddSourceEdge(ListNode* node, int32_t operand) {
  IRInst* def = node->inst->GetSourceInst(static_cast<uint32_t>(operand));
  ListNode* producer = NodeOf(def);
  if (!producer) return;
  const uint32_t read = SourceChannelsReadFlags(node->inst, static_cast<uint32_t>(operand), 0x01010101u, cfg);
  uint8_t ch[4];
  for (uint32_t c = 0; c < 4; ++c) ch[c] = ChannelByte(read, c) ? 1 : 0;
  AddDataEdge(producer, node, operand, 0, ch);
  if (producer->issueCycle != -1) --node->pendingPreds;
}

void IRListScheduler::RemoveEdge(ListEdge* e) {
  auto drop = [e](EdgeList& v) {
    auto it = std::find(v.begin(), v.end(), e);
    if (it != v.end()) v.erase(it);
  };
  drop(e->from->outEdges);
  drop(e->to->inEdges);
}

void IRListScheduler::NoteResult(ListNode* n) {
  n->plainResult = HasPlainRegisterResult(n->inst);
  n->writtenChannels = static_cast<uint8_t>(std::popcount(WriteChannelBits(n->inst)));
}

ListNode* IRListScheduler::GetOutsideNode(IRInst* inst) {
  for (ListNode* n : outsideNodes)
    if (n->inst == inst) return n;
  ListNode& n = nodeStore.emplace_back();
  n.inst = inst;
  n.issueCycle = 0;
  n.outside = true;
  NoteResult(&n);
  // No index: every index range test of a block's nodes leaves it out
  // without reading `outside`, which lies on another line of the record.
  n.index = kOutsideIndex;
  outsideNodes.push_back(&n);
  return &n;
}

ListNode* IRListScheduler::NewNode(IRInst* inst, const ListNode* templ, int32_t ready) {
  ListNode& n = nodeStore.emplace_back();
  n.inst = inst;
  n.index = static_cast<int32_t>(nodes.size());
  inst->schedIndex = n.index;
  n.unitGroup = resources->GetUnitGroup(inst);
  NoteResult(&n);
  n.readyCycle = ready;
  if (templ) {
    n.fetchLevel = templ->fetchLevel;
    n.order = templ->order;
    n.height = templ->height;
    n.movableSuccessors = templ->movableSuccessors;
    n.group1Successors = templ->group1Successors;
    n.group2Successors = templ->group2Successors;
  }
  nodes.push_back(&n);
  resources->CountIn(&n);
  return &n;
}

// ---- Driver ----

namespace {

// Moves the instructions of `from` (markers and kept opcodes stay) to the
// front or the end of `to`, in order.
void MoveInstructions(Block* from, Block* to, bool toFront, bool keepFenceOps) {
  std::vector<IRInst*> moved;
  for (DListNode* p = from->instructions.First(); p && p != from->instructions.End(); p = p->next) {
    auto* inst = static_cast<IRInst*>(p);
    if (SchedIsMarker(inst) || inst == from->entryMarker || inst == from->exitMarker) continue;
    if (keepFenceOps && SchedOpFlag(inst, 20, 0x10)) continue;
    moved.push_back(inst);
  }
  if (toFront) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      (*it)->DListNode::Unlink();
      (*it)->DListNode::InsertAfter(to->entryMarker);
      (*it)->block = to;
    }
  } else {
    for (IRInst* inst : moved) {
      inst->DListNode::Unlink();
      inst->DListNode::InsertBefore(to->exitMarker);
      inst->block = to;
    }
  }
}

}  // namespace

void IRListScheduler::Run(CFG* shader) {
  cfg = shader;
  resources = compiler->GetResourceModel();
  threads = compiler->GetThreadModel();
  if (!cfg || !resources || !threads || !compiler->chip) compiler->Fail(kStatusInternal, 0);
  HwLimits* chip = compiler->chip;
  resources->inputs.alwaysTight = attempt.alwaysTight;
  resources->inputs.neverTight = attempt.neverTight;
  resources->inputs.strategy = attempt.strategy;
  if (resources->IsVliwModel()) static_cast<TovanSchedModel*>(resources)->localRegisters = attempt.registerAssignment;
  if (resources->IsSoftIlModel()) limits.fetchLevelLimit = 1024;

  gprCount = std::max(0, chip->GetNumGprs(compiler));
  regCount = gprCount + std::max(0, chip->GetReservedRegsB(compiler));
  freeRegs.assign(static_cast<size_t>(regCount), 0);
  clauseTemps = std::max(0, chip->GetReservedRegsA(compiler));
  previousResults = std::max(0, chip->GetReservedRegsC(compiler));
  regSize = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    regOwner[c].clear();
    regFreeSince[c].clear();
  }
  gprBudget = resources->GetGprBudget();
  const int32_t windows = std::clamp(chip->GetConstantE(), 0, static_cast<int32_t>(kMaxWindows));
  cacheWindows.assign(static_cast<size_t>(windows), CacheWindow{});

  // Entry and exit folding.
  Block* entry = cfg->entry;
  if (entry && entry->NumSuccessors() == 1 && entry->Successor(0) != cfg->exit && entry->Successor(0)) {
    MoveInstructions(entry, entry->Successor(0), true, false);
    // The declaration cursor went with the instructions: declarations made
    // from here on (literals of the preparation) start the entry afresh
    // instead of landing in the successor under the entry's name.
    if (entry->IsEntry()) static_cast<EntryBlock*>(entry)->cursor = entry->entryMarker;
  }
  Block* exit = cfg->exit;
  if (exit && exit->NumPredecessors() == 1 && exit->Predecessor(0))
    MoveInstructions(exit, exit->Predecessor(0), false, true);

  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) blockList.push_back(b);
  PrepareProgram(true);
  ComputeRegisterLiveness();
  bufferUses.assign(static_cast<size_t>(bufferCount), 0);
  // Nothing the scheduler runs changes the allocatable pool: read it once,
  // not once per block.
  allocatable.resize(static_cast<size_t>(regCount));
  // Registers chosen here come from the pools the allocator works with;
  // before it ran, the chip's whole pool.
  if (attempt.registerAssignment && !cfg->allocatableRegisters) cfg->InitRegisterPools();
  for (int32_t r = 0; r < regCount; ++r) allocatable[static_cast<size_t>(r)] = cfg->IsAllocatable(r) ? 1 : 0;

  for (Block* b : blockList) {
    if (!b->instructions.HasInnerNodes()) continue;
    // A block of markers only is left alone.
    bool inner = false;
    for (DListNode* p = b->instructions.First(); p && p != b->instructions.End() && !inner; p = p->next)
      inner = !SchedIsMarker(static_cast<IRInst*>(p));
    if (!inner) continue;
    ScheduleBlock(b);
    totalCycles += cycle;
    b->schedStamp = cfg->schedStamp;
  }
  bufferUses.clear();
  resources->FinishProgram();

  // Registers the scheduler handed out.
  const int32_t g = gprCount, x = chip->GetReservedRegsB(compiler), a = chip->GetReservedRegsA(compiler),
                t = chip->GetReservedRegsC(compiler);
  if (attempt.registerAssignment)
    for (int32_t i = 0; i <= maxGprUsed; ++i) cfg->MarkRegisterUsed(i);
  for (int32_t i = 0; i <= maxRtUsed; ++i) cfg->MarkRegisterUsed(g + i);
  for (int32_t i = 0; i <= maxTempUsed; ++i) cfg->MarkRegisterUsed(g + x + i);
  for (int32_t i = 0; i < t; ++i) cfg->MarkRegisterUsed(g + x + a + i);
  cfg->ClearFlag(16);
  cfg->SetFlag(30);
  readSets.clear();
  liveOut.clear();
}

void IRListScheduler::ScheduleBlock(Block* b) {
  block = b;
  resources->SetCurrentBlock(b);
  // The graph build also strips the block down to its markers and
  // kept-in-place instructions.
  BuildDag(b, true);
  BuildRegGroups();

  // Registers free for block-local values.
  const int32_t pos = BlockPosition(b);
  const std::vector<uint8_t>* out = pos >= 0 ? &liveOut[static_cast<size_t>(pos)] : nullptr;
  for (int32_t r = 0; r < regCount; ++r) {
    const auto k = static_cast<size_t>(r);
    const bool live = out && k < out->size() && (*out)[k];
    freeRegs[k] = allocatable[k] && !live ? 1 : 0;
  }
  if (attempt.registerAssignment) ResetRegisterTables();
  int32_t outsideValues = 0;
  for (ListNode* o : outsideNodes) {
    IRInst* inst = o->inst;
    if (!HasPlainRegisterResult(inst) || !inst->TestFlag(6)) continue;
    ++outsideValues;
    const int32_t r = inst->ops[0].number;
    // An outside value holds its register for the whole block.
    if (attempt.registerAssignment && r >= 0 && r < regCount) {
      const auto k = static_cast<size_t>(r);
      RegGroup* og = o->regGroup;
      if (og) {
        og->owner = o;
        og->reg = r;
        og->firstIssue = 0;
      }
      for (uint32_t c = 0; c < 4; ++c) {
        if (og ? !og->writtenChannels[c] : !ChannelByte(inst->writeChannels, c)) continue;
        regOwner[c][k] = o;
        regFreeSince[c][k] = INT_MAX;
      }
    }
    if (ResultKind(inst) == 1) maxRtUsed = std::max(maxRtUsed, r - gprCount);
    else {
      maxGprGroup = std::max(maxGprGroup, r);
      maxGprUsed = std::max(maxGprUsed, r);
    }
  }
  for (ListNode*& s : indexSlots) s = nullptr;
  for (CacheWindow& w : cacheWindows) w = CacheWindow{};
  std::fill(bufferUses.begin(), bufferUses.end(), 0);
  holes.clear();

  ComputeNodeMetrics(outsideValues);
  if (IsOn(Option::PrePairFlaggedNodes) && IsOn(Option::Scheduler)) PrePairFlaggedNodes();
  else if (windowFits && cfg->stage == 1 && IsOn(Option::Scheduler)) MarkFlaggedNodes();

  resources->ResetGroup();
  threads->Reset();
  previousCycle = 0;
  cycle = 1;
  fetchMode = true;
  cyclesInMode = 0;
  maxAluLevel = maxFetchLevel = -1;
  modeStartCycle = 0;
  fetchLevelMark = -1;
  levelIssued = 0;
  extraChannelOps = 0;
  ldsUserX = ldsUserOther = indexTarget = forcedNext = nullptr;
  ldsReads.clear();
  group.Clear();
  idleCycles = 0;
  issuedCount = 0;

  // The initially ready nodes.
  minAluOrder = minFetchOrder = 268435456;
  // In index order (the metrics found them last first).
  std::vector<ListNode*> initial(initialReady.rbegin(), initialReady.rend());
  initialReady.clear();
  for (ListNode* n : initial) {
    if (IsFetchClass(n)) {
      maxFetchLevel = std::max(maxFetchLevel, n->fetchLevel);
      minFetchOrder = std::min(minFetchOrder, n->order);
    } else {
      maxAluLevel = std::max(maxAluLevel, n->fetchLevel);
      minAluOrder = std::min(minAluOrder, n->order);
    }
    OnNodeReady(n);
  }
  fetchMode = false;
  if (!readyFetch.Empty() && maxFetchLevel >= maxAluLevel - 1) {
    fetchMode = true;
    fetchLevelMark = maxFetchLevel;
  }

  if (!readyAlu.Empty() || !readyFetch.Empty() || !waiting.Empty() || !heldBackList.Empty()) {
    if (EmitGroup()) AdvanceCycle();
    else if (readyAlu.Empty() && readyFetch.Empty() && waiting.Empty() && heldBackList.count == heldBackCount &&
             heldBackCount > 0) {
      while (ListNode* h = heldBackList.head) {
        heldBackList.Remove(h);
        h->heldBack = false;
        QueueReadyNode(h);
      }
    }
    while (!StepCycle()) {
    }
  }
  EmitGroup();
  group.Clear();
  // Constant-cache writes whose readers all went away were never bound to a
  // window: they are dead too.
  while (ListNode* w = cacheWriters.head) {
    cacheWriters.Remove(w);
    if (w->pendingUses[0] + w->pendingUses[1] + w->pendingUses[2] + w->pendingUses[3] != 0 || w->inst->TestFlag(5))
      compiler->Fail(kFailIncomplete, static_cast<uint32_t>(w->index));
    w->inst->ClearFlag(0);
    w->inst->DetachSources(compiler);
  }
  if (threads->HasLongLatencyInClause())
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i)
      if (Block* s = b->Successor(i)) s->flags |= kBlockAssemblerFlag;

  // Every node must have issued (or been dropped): anything else would lose
  // instructions. Checked while the records go, in one pass.
  if (const int32_t unissued = FreeNodes(); unissued >= 0)
    compiler->Fail(kFailIncomplete, static_cast<uint32_t>(unissued));
}

SchedEdge* IRListScheduler::NewViews(size_t count) {
  if (count == 0) return nullptr;
  constexpr size_t kChunk = 4096;
  for (; viewChunk < viewChunks.size(); ++viewChunk) {
    std::vector<SchedEdge>& c = viewChunks[viewChunk];
    if (c.capacity() - c.size() >= count) {
      const size_t at = c.size();
      c.resize(at + count);  // within the capacity: nothing moves
      return c.data() + at;
    }
  }
  std::vector<SchedEdge>& c = viewChunks.emplace_back();
  c.reserve(std::max(kChunk, count));
  c.resize(count);
  return c.data();
}

void IRListScheduler::ReturnViews(size_t count) {
  if (count == 0) return;
  std::vector<SchedEdge>& c = viewChunks[viewChunk];
  c.resize(c.size() - count);
}

int32_t IRListScheduler::FreeNodes() {
  // Records are given back without visiting them (at 10k nodes a visit is
  // a pass over megabytes): nodes and edge lists need nothing done when
  // freed, and the issue count tells whether some node never issued. The
  // instructions keep their index words: NodeOf checks the node it finds,
  // and the graph build clears the words of its block first.
  int32_t unissued = -1;
  if (issuedNodes < nodes.size())
    for (const ListNode* n : nodes)
      if (n->issueCycle < 0) {
        unissued = n->index;
        break;
      }
  issuedNodes = 0;
  nodeStore.clear();
  edgeSlots.Reset();
  nodes.clear();
  outsideNodes.clear();
  windowLinks.clear();
  edgeStore.clear();
  groupStore.clear();
  for (std::vector<SchedEdge>& c : viewChunks) c.clear();
  viewChunk = 0;
  readyFetch = NodeList{ListId::ReadyFetch};
  readyAlu = NodeList{ListId::ReadyAlu};
  waiting = NodeList{ListId::Waiting};
  deferred = NodeList{ListId::Deferred};
  heldBackList = NodeList{ListId::HeldBack};
  cacheWriters = NodeList{ListId::CacheWriters};
  for (uint32_t i = 0; i < 3; ++i) dotBuckets[i] = NodeList{static_cast<ListId>(static_cast<uint32_t>(ListId::Dot1) + i)};
  heldBackCount = 0;
  return unissued;
}

void RunListScheduler(CFG* cfg, const ListSchedAttempt& attempt) {
  if (!cfg || !cfg->compiler) return;
  if (cfg->compiler->IsOption(Option::ReorderBlockInstructions)) ReorderBlockInstructions(cfg);
  IRListScheduler scheduler(cfg->compiler, attempt);
  scheduler.Run(cfg);
}

}  // namespace orv::sc
