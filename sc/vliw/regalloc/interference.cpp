/*
 * Holds the interference graph for register allocation, joins nodes that can share a register, and
 * colours the result. A conflict is stored once in a hashed pair set, for quick tests and to
 * reject duplicates, and in the neighbour lists of both nodes, for walking. Coalescing records
 * roots in parent_, while register groups keep separate nodes behind a leader that stands for the
 * whole run. MarkUnspillable has to come before ComputeSpillCosts, which reads its marks, and
 * MergeGroups before Colour, which needs the run lengths and multiplicities. Colour returns true
 * when some node got no register.
 */
#include "sc/vliw/regalloc/interference.h"

#include <algorithm>
#include <bit>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

// ---- PairSet ----

uint32_t PairSet::Slot(const Row& row, uint32_t key) const {
  // Linear probing over a row where 0 is empty, 1 is removed and real keys start at 2. A miss
  // gives the first removed slot passed, for reuse, or else the empty slot that ended the search.
  // The loop needs at least one empty slot to stop, which Insert ensures by keeping rows at most
  // half used.
  const uint32_t* slots = pool_.data() + row.offset;
  auto i = static_cast<uint32_t>((key * 0x9e3779b97f4a7c15ull) >> 32) & row.mask;
  uint32_t removed = UINT32_MAX;
  while (slots[i] != 0) {
    if (slots[i] == key) return i;
    if (slots[i] == 1 && removed == UINT32_MAX) removed = i;
    i = (i + 1) & row.mask;
  }
  return removed != UINT32_MAX ? removed : i;
}

void PairSet::Grow(Row& row) {
  // The size follows the pairs held, not the slots used. A row of 8 with four slots used doubles
  // to 16 if two or more are live, but with one live pair (1 + 1) * 4 is not above 8, so it is
  // rehashed at 8.
  const bool fresh = row.offset == kNoRow;
  const uint32_t capacity = fresh ? 0 : row.mask + 1;
  // Removed slots alone are cleared out at the same size.
  const uint32_t next = fresh ? 8 : (row.count + 1) * 4 > capacity ? capacity * 2 : capacity;
  std::vector<uint32_t>& old = scratch_;
  old.clear();
  if (!fresh) {
    // The keys are copied out first because the pool may be cut, moved or swapped before they are
    // put back.
    old.assign(pool_.begin() + row.offset, pool_.begin() + row.offset + capacity);
    live_ -= capacity;
    // The row at the end of the pool grows where it is.
    if (row.offset + capacity == pool_.size()) pool_.resize(row.offset);
    // Marks the row as having no storage, so that the compaction below does not carry its old
    // slots along.
    row.offset = kNoRow;
  }
  if (pool_.size() + next > pool_.capacity()) {
    if (pool_.size() > 2 * (live_ + next)) {
      // Most of the pool was left behind by grown rows: move the rows up
      // front, so it stays linear in the pairs held.
      std::vector<uint32_t> kept;
      kept.reserve(2 * (live_ + next));
      for (Row& r : rows_)
        if (r.offset != kNoRow) {
          const auto at = static_cast<uint32_t>(kept.size());
          kept.insert(kept.end(), pool_.begin() + r.offset, pool_.begin() + r.offset + r.mask + 1);
          // Only the offset changes. Slots are found relative to it with the same mask, so moved
          // rows need no rehash.
          r.offset = at;
        }
      pool_.swap(kept);
    } else {
      pool_.reserve(std::max<std::size_t>(2 * pool_.capacity(), 1024));
    }
  }
  row.offset = static_cast<uint32_t>(pool_.size());
  pool_.resize(pool_.size() + next, 0);
  live_ += next;
  row.mask = next - 1;
  // Recounted from live keys alone, which is where removed slots stop using up room. The pair
  // count stays as it was.
  row.used = 0;
  for (uint32_t key : old)
    if (key > 1) {
      pool_[row.offset + Slot(row, key)] = key;
      ++row.used;
    }
}

// Pairs have no order: the larger id picks the row and the smaller id plus 2 is the key, so (3, 7)
// and (7, 3) both look for key 5 in row 7. The final comparison is needed because Slot also
// returns free slots.
bool PairSet::Contains(int32_t a, int32_t b) const {
  if (a == b || a < 0 || b < 0) return false;
  const auto hi = static_cast<std::size_t>(std::max(a, b));
  if (hi >= rows_.size() || rows_[hi].offset == kNoRow) return false;
  const Row& row = rows_[hi];
  const uint32_t key = static_cast<uint32_t>(std::min(a, b)) + 2;
  return pool_[row.offset + Slot(row, key)] == key;
}

// Returns true only for a new pair. AddEdge and MergeFrom rely on this to keep duplicates out of
// the neighbour lists.
bool PairSet::Insert(int32_t a, int32_t b) {
  if (a == b || a < 0 || b < 0) return false;
  const auto hi = static_cast<std::size_t>(std::max(a, b));
  if (hi >= rows_.size()) rows_.resize(std::max(hi + 1, rows_.size() * 2));
  Row& row = rows_[hi];
  // Removed slots count as used here, because a probe has to step over them too. The slot
  // reference is taken after this call, since growing can move the pool.
  if (row.offset == kNoRow || (row.used + 1) * 2 > row.mask + 1) Grow(row);
  const uint32_t key = static_cast<uint32_t>(std::min(a, b)) + 2;
  uint32_t& slot = pool_[row.offset + Slot(row, key)];
  if (slot == key) return false;
  // A reused removed slot was already counted in used, so only a truly empty one adds to it.
  if (slot == 0) ++row.used;
  slot = key;
  ++row.count;
  ++count_;
  return true;
}

void PairSet::Erase(int32_t a, int32_t b) {
  if (a == b || a < 0 || b < 0) return;
  const auto hi = static_cast<std::size_t>(std::max(a, b));
  if (hi >= rows_.size() || rows_[hi].offset == kNoRow) return;
  Row& row = rows_[hi];
  const uint32_t key = static_cast<uint32_t>(std::min(a, b)) + 2;
  uint32_t& slot = pool_[row.offset + Slot(row, key)];
  if (slot != key) return;
  // Writing 0 here would end the probe early for keys stored further along and make them vanish.
  // The slot stays counted in used until the row is rehashed.
  slot = 1;
  --row.count;
  --count_;
}

void PairSet::Clear() {
  // The pool keeps its memory for the next build; rows are cleared when taken.
  rows_.clear();
  pool_.clear();
  count_ = live_ = 0;
}

// ---- Interference ----

Interference::Interference(CFG* cfg, Compiler* compiler) : cfg_(cfg), compiler_(compiler) {
  // Ids below first_ stand for fixed registers, and ids from first_ up are the nodes that Colour
  // assigns.
  first_ = cfg->regs.physicalOffset;
  n_ = std::max(cfg->regs.nodeCount, 0);
  nodes_.resize(static_cast<std::size_t>(n_));
  parent_.resize(static_cast<std::size_t>(n_));
  spill_.assign(static_cast<std::size_t>(n_), 0);
  for (int32_t i = 0; i < n_; ++i) {
    nodes_[static_cast<std::size_t>(i)].id = i;
    parent_[static_cast<std::size_t>(i)] = i;
  }
  for (int32_t k = 0; k < kRegisterClassCount; ++k) classBase[k] = cfg->regs.classStart[k];
}

Interference::~Interference() = default;

int32_t Interference::ClassOf(int32_t id) const {
  const RegisterTables& t = cfg_->regs;
  return (id >= 0 && id < t.capacity && t.nodeClass) ? t.nodeClass[id] : -1;
}

// Adds up capacities, not sizes, so room reserved but not filled is counted as well.
std::size_t Interference::GraphMemoryBytes() const {
  std::size_t bytes = edges_.MemoryBytes() + nodes_.capacity() * sizeof(InterferenceNode) +
                      parent_.capacity() * sizeof(int32_t) + spill_.capacity();
  for (const InterferenceNode& node : nodes_)
    bytes += node.neighbours.capacity() * sizeof(int32_t) + node.preferences.capacity() * sizeof(int32_t);
  return bytes;
}

BlockLiveSets* Interference::FindLiveSets(const Block* b) {
  auto it = live_.find(b);
  return it == live_.end() ? nullptr : &it->second;
}

// Ids outside the graph come back unchanged, so callers check the range afterwards. Without
// compress this is a single step through parent_, which reaches the root only if the paths are
// already flat.
int32_t Interference::Find(int32_t id, bool compress) {
  if (id < 0 || id >= n_) return id;
  return compress ? UnionFindFind(id, parent_.data(), n_) : parent_[static_cast<std::size_t>(id)];
}

// Self edges, ids out of range and known pairs are ignored, so callers may report the same
// conflict many times.
void Interference::AddEdge(int32_t a, int32_t b) {
  if (a == b || a < 0 || b < 0 || a >= n_ || b >= n_) return;
  if (!edges_.Insert(a, b)) return;
  // Lists start with room for a few neighbours: most nodes get that many.
  for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
    std::vector<int32_t>& list = Node(x).neighbours;
    if (list.capacity() == 0) list.reserve(16);
    list.push_back(y);
  }
}

// One-way: a will try the register that b holds, but b learns nothing about a.
void Interference::AddPreference(int32_t a, int32_t b) {
  if (a >= 0 && a < n_ && b >= 0 && b < n_) Node(a).preferences.push_back(b);
}

// The pair set is left alone, so adding an old pair again afterwards does not put it back in the
// lists.
void Interference::ClearNeighbourLists() {
  for (InterferenceNode& node : nodes_) node.neighbours.clear();
}

// Returns the new node count, not the id of the first new node. NewNode therefore notes n_ before
// calling.
int32_t Interference::AddNodes(int32_t k) {
  if (k <= 0) return n_;
  const int32_t old = n_;
  n_ += k;
  cfg_->GrowNodeTables(n_);
  nodes_.resize(static_cast<std::size_t>(n_));
  parent_.resize(static_cast<std::size_t>(n_));
  spill_.resize(static_cast<std::size_t>(n_), 0);
  for (int32_t i = old; i < n_; ++i) {
    nodes_[static_cast<std::size_t>(i)].id = i;
    parent_[static_cast<std::size_t>(i)] = i;
  }
  return n_;
}

int32_t Interference::NewNode() {
  RegisterTables& t = cfg_->regs;
  const int32_t node = n_;
  AddNodes(1);
  // The node starts in class 0 with no register; a negative assignment is what Colour reads as
  // unassigned.
  t.assignment[node] = -1;
  t.nodeClass[node] = 0;
  t.nodeCount = std::max(t.nodeCount, n_);
  ++t.virtualCount;
  ++t.registerCounter;
  ++unpinnedCount[0];
  return node;
}

// Takes the whole list away from other and maps its entries to their roots first. Two old
// neighbours that have since been joined thus become one edge, and the representative itself is
// dropped.
void Interference::MergeFrom(int32_t into, int32_t other) {
  const int32_t rep = Find(into, true);
  std::vector<int32_t> taken;
  taken.swap(Node(other).neighbours);
  for (int32_t x : taken) {
    const int32_t r = Find(x, true);
    if (r != rep && edges_.Insert(rep, r)) Node(into).neighbours.push_back(r);
  }
}

bool Interference::Union(int32_t a, int32_t b) {
  if (a == b) return true;
  if (a < 0 || b < 0 || a >= n_ || b >= n_ || Interferes(a, b) || !GroupsAllowUnion(a, b)) return false;
  // The lower id becomes the root, so a fixed register joined with an ordinary node stays the
  // representative.
  const int32_t s = std::min(a, b), l = std::max(a, b);
  // The old roots are looked up before parent_ changes. Afterwards Find would give the new root,
  // and the place stored under the old one could not be carried over.
  const int32_t rs = groupPlace_.empty() ? s : Find(s, true), rl = groupPlace_.empty() ? l : Find(l, true);
  MergeFrom(s, l);
  parent_[static_cast<std::size_t>(l)] = s;
  if (!groupPlace_.empty()) {
    CarryGroupPlace(rs);
    CarryGroupPlace(rl);
  }
  return true;
}

void Interference::ReserveGroups(const std::vector<RegisterGroup>& groups) {
  groupPlace_.clear();
  // A place is the group index times 16 plus the position, so position 3 of group 2 is 35. Capping
  // groups at 16 members keeps the places of two groups apart.
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const RegisterGroup& g = groups[k];
    for (int32_t i = 0; i < std::min(g.count, 16); ++i)
      if (g.ids[i] >= first_ && g.ids[i] < n_)
        groupPlace_[Find(g.ids[i], true)] = static_cast<int32_t>(k) * 16 + i;
  }
}

bool Interference::GroupsAllowUnion(int32_t a, int32_t b) {
  if (groupPlace_.empty()) return true;
  const int32_t ra = Find(a, true), rb = Find(b, true);
  // Nodes that already share a root can be joined whatever places are reserved.
  if (ra == rb) return true;
  const bool ga = groupPlace_.count(ra) > 0, gb = groupPlace_.count(rb) > 0;
  // Two roots hold two places; a fixed register cannot move into a run.
  return !(ga && gb) && !(ga && rb < first_) && !(gb && ra < first_);
}

// A root that stopped being one hands its group place to its new root.
void Interference::CarryGroupPlace(int32_t formerRoot) {
  const auto it = groupPlace_.find(formerRoot);
  if (it == groupPlace_.end()) return;
  const int32_t root = Find(formerRoot, true);
  if (root == formerRoot) return;
  // Copied before the erase, which makes the iterator unusable.
  const int32_t place = it->second;
  groupPlace_.erase(it);
  groupPlace_[root] = place;
}

// Fills the gap with the last entry, so removal needs no shifting but the list order changes.
static void RemoveOnce(std::vector<int32_t>& list, int32_t x) {
  auto it = std::find(list.begin(), list.end(), x);
  if (it == list.end()) return;
  *it = list.back();
  list.pop_back();
}

// Members of a group may conflict with each other, since they get different registers of the run.
// That edge is removed so the leader does not count its own member as a neighbour. Unlike Union,
// this leaves parent_ alone: the member still needs its own register.
void Interference::Absorb(int32_t leader, int32_t other) {
  const int32_t rep = Find(leader, true);
  if (rep != other && Interferes(rep, other)) {
    RemoveOnce(Node(rep).neighbours, other);
    RemoveOnce(Node(other).neighbours, rep);
    edges_.Erase(rep, other);
  }
  MergeFrom(leader, other);
}

// Cautious, because a neighbour common to both nodes is counted twice. With 128 registers, counts
// of 60 and 67 pass, while 64 and 64 do not.
bool Interference::CanShareDegree(int32_t a, int32_t b) {
  const int64_t gprs = compiler_->chip->GetNumGprs(compiler_);
  return Node(a).NeighbourCount() + Node(b).NeighbourCount() < gprs;
}

static bool OpHas(const IRInst* inst, OpProp p) { return inst->info && inst->info->Has(p); }

// Only answers the question and joins nothing. The definition behind each channel read is tested
// against the destination, not against the other definitions; CanCoalesceChannels does that for an
// operand.
bool Interference::CanCoalesce(IRInst* copy, bool degreeTest, bool compress) {
  const int32_t d = Find(copy->ops[0].number, compress);
  IRInst* source = copy->GetSourceInst(1);
  if (!source || d < 0 || d >= n_) return false;
  const uint32_t read = SwizzleChannelsRead(copy->GetOperandSwizzle(1));
  for (uint32_t c = 0; c < 4; ++c) {
    if (!ChannelNamed(read, c)) continue;
    uint32_t channel = 0;
    IRInst* def = FindChannelDef(source, c, &channel);
    // An undefined channel may hold anything, so it puts no limit on the join.
    if (!def || OpHas(def, OpProp::IsUndefined)) continue;
    if (!HasPlainRegisterResult(def)) return false;
    const int32_t e = Find(def->ops[0].number, compress);
    if (e < 0 || e >= n_ || ClassOf(e) != ClassOf(d)) return false;
    if (e != d && (Interferes(e, d) || !GroupsAllowUnion(e, d))) return false;
    // The extra test avoids joins that could make colouring harder, and keeps spillable nodes
    // apart from unspillable ones.
    if (degreeTest && (!CanShareDegree(e, d) || Node(e).unspillable != Node(d).unspillable)) return false;
  }
  return true;
}

bool Interference::CanCoalesceChannels(IRInst* inst, uint32_t i, bool degreeTest, bool compress) {
  IRInst* source = inst->GetSourceInst(i);
  if (!source) return false;
  const uint32_t read = SwizzleChannelsRead(inst->GetOperandSwizzle(i));
  int32_t nodes[4];
  int32_t count = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!ChannelNamed(read, c)) continue;
    uint32_t channel = 0;
    IRInst* def = FindChannelDef(source, c, &channel);
    // Channels without a plain register are skipped here, where CanCoalesce would refuse. An
    // operand left with fewer than two different nodes passes.
    if (!def || OpHas(def, OpProp::IsUndefined) || !HasPlainRegisterResult(def)) continue;
    const int32_t e = Find(def->ops[0].number, compress);
    if (e < 0 || e >= n_) return false;
    nodes[count++] = e;
  }
  for (int32_t x = 0; x < count; ++x)
    for (int32_t y = 0; y < count; ++y) {
      const int32_t a = nodes[x], b = nodes[y];
      if (a == b) continue;
      if (ClassOf(a) != ClassOf(b) || Interferes(a, b) || !GroupsAllowUnion(a, b)) return false;
      if (degreeTest && (!CanShareDegree(a, b) || Node(a).unspillable != Node(b).unspillable)) return false;
    }
  return true;
}

void Interference::MergeGroups(const std::vector<RegisterGroup>& groups) {
  runs_.clear();
  for (const RegisterGroup& g : groups) {
    if (g.count < 1 || g.ids[0] < 0 || g.ids[0] >= n_) continue;
    // Roots: a coalesced member lives on in the node it joined.
    const int32_t leader = Find(g.ids[0], true);
    // When Colour follows a preference it checks a single register, not a whole run, so a group's
    // leader must not have any.
    Node(leader).preferences.clear();
    std::vector<int32_t>& run = runs_[leader];
    run.assign(1, leader);
    for (int32_t i = 1; i < std::min(g.count, 16); ++i) {
      if (g.ids[i] < 0 || g.ids[i] >= n_) continue;
      const int32_t m = Find(g.ids[i], true);
      // A member already coalesced into the leader takes no further place in the run.
      if (m == leader) continue;
      run.push_back(m);
      Absorb(leader, m);
      ++Node(leader).memberCount;
      // A count of 0 keeps the member off Colour's worklists and stack; it gets its register when
      // the leader is coloured.
      Node(m).memberCount = 0;
      Node(m).leader = leader;
      Node(m).preferences.clear();
    }
  }
  // Each further member doubles how often the leader's list counts.
  for (const RegisterGroup& g : groups) {
    if (g.count < 1 || g.ids[0] < 0 || g.ids[0] >= n_) continue;
    InterferenceNode& leader = Node(Find(g.ids[0], true));
    const int32_t c = std::clamp(leader.memberCount, 1, 16);
    // Three members give 1 << 2 = 4, so five neighbours of the leader's class count as degree 20
    // in SameClassDegree.
    leader.multiplicity = 1 << (c - 1);
  }
}

namespace {
int32_t SaturatingAdd(int32_t cost, int64_t add) {
  // Costs stay below the "never spill" value however large they grow.
  return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(cost) + add, kNeverSpill - 1));
}
}  // namespace

// A definition costs 128 times the block weight and a read costs the weight once. With weight 8,
// one definition and two reads make 1024 + 16 = 1040, and five neighbours bring that down to 208.
// Costs are added to what the nodes already hold.
void Interference::ComputeSpillCosts(Compiler*) {
  auto nodeOf = [&](const IRInst* inst) -> InterferenceNode* {
    const int32_t r = inst->ops[0].number;
    if (r < 0 || r >= n_) return nullptr;
    // Reads parent_ directly, so paths must be flat by now or the cost lands on a node that is not
    // a root.
    return &Node(parent_[static_cast<std::size_t>(r)]);
  };
  for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) {
    const int64_t w = b->depth > 0 ? b->depth : 4;
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      // A write mask with all four bytes at 1 writes no channel. Such instructions are skipped
      // whole, so their reads cost nothing either.
      if (!inst->TestFlag(0) || inst->GetWriteMask() == 0x01010101u) continue;
      if (HasPlainRegisterResult(inst)) {
        if (InterferenceNode* node = nodeOf(inst)) {
          // A definition that can be rematerialised adds no cost of its own, which makes its node
          // cheaper to spill. Its reads still count.
          const bool remat = inst->TestFlag(32 + 1);
          if (remat) node->rematerialisable = 1;
          const uint8_t b18 = inst->info ? inst->info->FlagByte(18) : 0;
          const bool keepsPinned = inst->TestFlag(6) && !(b18 & 0x58) &&
                                   !(inst->info && (inst->info->FlagByte(17) & 0x80)) &&
                                   !OpHas(inst, OpProp::IsUndefined);
          if (keepsPinned) {
            node->spillCost = kNeverSpill;
          } else if (node->spillCost != kNeverSpill) {
            if (node->unspillable)
              node->spillCost = kNeverSpill;
            else if (!remat)
              node->spillCost = SaturatingAdd(node->spillCost, 128 * w);
          }
        }
      }
      for (int32_t i = 1; i <= inst->sourceCount; ++i) {
        const IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(i));
        if (!def || !HasPlainRegisterResult(def)) continue;
        InterferenceNode* node = nodeOf(def);
        if (node && !node->unspillable && node->spillCost != kNeverSpill)
          node->spillCost = SaturatingAdd(node->spillCost, w);
      }
    }
  }
  for (int32_t v = 0; v < n_; ++v) {
    InterferenceNode& node = Node(v);
    if (parent_[static_cast<std::size_t>(v)] != v || node.spillCost == kNeverSpill) continue;
    const int64_t count = node.NeighbourCount();
    // Spilling a node with many neighbours relieves more of them, so its cost is shared out among
    // them. Nodes marked never to spill keep that exact value.
    if (count > 1) node.spillCost = static_cast<int32_t>(node.spillCost / count);
  }
}

// Neighbours in other classes do not compete for the same registers and are left out. The product
// is formed in 64 bits and then capped to fit the result.
int32_t Interference::SameClassDegree(int32_t v, const std::vector<int8_t>& cls) {
  const int8_t own = cls[static_cast<std::size_t>(v)];
  int64_t degree = 0;
  for (int32_t x : Node(v).neighbours)
    if (cls[static_cast<std::size_t>(x)] == own) ++degree;
  degree *= Node(v).multiplicity;
  return static_cast<int32_t>(std::min<int64_t>(degree, 0x7ffffff0));
}

// Sets the mark on the root, so one unspillable definition covers everything coalesced with it.
// Like the cost pass, it expects flat parent_ paths.
void Interference::MarkUnspillable() {
  for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!inst->TestFlag(0)) continue;
      if (inst->Opcode() != IrOp::IrPhi && inst->TestFlag(16)) continue;
      if (OpHas(inst, OpProp::IsScratchOrCbLoad) && inst->TestFlag(32 + 6)) inst->SetFlag(32 + 0);
      if (HasPlainRegisterResult(inst) && inst->TestFlag(32 + 0)) {
        const int32_t r = inst->ops[0].number;
        if (r >= 0 && r < n_) Node(parent_[static_cast<std::size_t>(r)]).unspillable = 1;
      }
    }
}

// Works class by class: simplify puts nodes on a stack, then select pops them and gives out
// registers. Ordinary nodes should come in with negative assignments, since a register already
// recorded for a neighbour is taken as final.
bool Interference::Colour(bool spillMode) {
  RegisterTables& t = cfg_->regs;
  std::fill(spill_.begin(), spill_.end(), 0);
  int32_t K[kRegisterClassCount], size[kRegisterClassCount], total[kRegisterClassCount] = {};
  std::vector<int32_t> W[kRegisterClassCount], S[kRegisterClassCount];
  // Nodes by the degree they took, kept as they change; stale entries are skipped.
  std::vector<std::vector<int32_t>> buckets[kRegisterClassCount];
  auto bucketAdd = [&](int32_t k, int32_t d, int32_t v) {
    auto& b = buckets[k];
    if (static_cast<std::size_t>(d) >= b.size()) b.resize(static_cast<std::size_t>(d) + 1);
    b[static_cast<std::size_t>(d)].push_back(v);
  };
  for (int32_t k = 0; k < kRegisterClassCount; ++k) {
    // The starting limit, at least 1. It is raised by one whenever simplification gets stuck, so
    // it steers the order and is not the number of registers available.
    K[k] = std::max(pinnedCount[k], 1);
    size[k] = std::max(t.classEnd[k] - t.classStart[k], 0);
  }
  // Fixed registers are made relative to their class while colouring, so they compare directly
  // with the indices used in select. The last loop adds the base back.
  for (int32_t v = 0; v < first_ && v < t.capacity; ++v) {
    const int32_t k = ClassOf(v);
    if (k >= 0 && k < kRegisterClassCount && t.assignment[v] >= 0) t.assignment[v] -= classBase[k];
  }
  // Classes, degrees and run lengths side by side: the simplify and select
  // loops read them for every neighbour.
  std::vector<int8_t> cls(static_cast<std::size_t>(n_));
  std::vector<int32_t> deg(static_cast<std::size_t>(n_)), members(static_cast<std::size_t>(n_));
  for (int32_t v = 0; v < n_; ++v) {
    cls[static_cast<std::size_t>(v)] = static_cast<int8_t>(std::clamp(ClassOf(v), -1, 127));
    deg[static_cast<std::size_t>(v)] = Node(v).degree;
    members[static_cast<std::size_t>(v)] = Node(v).memberCount;
  }
  for (int32_t v = first_; v < n_; ++v) {
    // Neighbour lists are scattered over the heap: fetch a few nodes ahead.
    if (v + 4 < n_) __builtin_prefetch(Node(v + 4).neighbours.data());
    const int32_t k = cls[static_cast<std::size_t>(v)];
    InterferenceNode& node = Node(v);
    if (parent_[static_cast<std::size_t>(v)] != v || k < 0 || k >= kRegisterClassCount || node.memberCount <= 0)
      continue;
    ++total[k];
    const int32_t d = deg[static_cast<std::size_t>(v)] = node.degree = SameClassDegree(v, cls);
    if (d == 0) {
      // A node without conflicts goes to the bottom of the stack and is coloured last, as it
      // restricts nobody.
      S[k].push_back(v);
    } else {
      if (d < K[k] && !(spillMode && k == 0)) W[k].push_back(v);
      bucketAdd(k, d, v);
    }
  }
  t.simplifyPasses = 0;
  bool spilled = false;
  std::vector<uint8_t> forbidden;
  for (int32_t k = 0; k < kRegisterClassCount; ++k) {
    if (spillMode && k == 0) {
      // Cheapest first: degree-0 nodes in order, then by cost ratio, earliest
      // first among equals (degrees do not change in this mode).
      std::vector<int32_t> all;
      for (int32_t v = first_; v < n_; ++v)
        if (parent_[static_cast<std::size_t>(v)] == v && ClassOf(v) == 0 && Node(v).memberCount > 0) all.push_back(v);
      for (int32_t v : all) {
        InterferenceNode& node = Node(v);
        node.costRatio = node.degree ? static_cast<float>(node.spillCost) / static_cast<float>(node.degree) : 0.0f;
      }
      std::stable_sort(all.begin(), all.end(), [&](int32_t a, int32_t b) {
        const InterferenceNode& x = Node(a);
        const InterferenceNode& y = Node(b);
        if ((x.degree == 0) != (y.degree == 0)) return x.degree == 0;
        if (x.degree == 0) return false;
        return x.costRatio < y.costRatio;
      });
      // Picks go on the stack in order; the last pick is coloured first.
      S[0].clear();
      for (int32_t v : all) {
        Node(v).degree = deg[static_cast<std::size_t>(v)] = 0;
        S[0].push_back(v);
      }
    } else {
      std::vector<uint8_t> queued(static_cast<std::size_t>(n_), 0);
      for (int32_t v : W[k]) queued[static_cast<std::size_t>(v)] = 1;
      while (static_cast<int32_t>(S[k].size()) < total[k]) {
        ++t.simplifyPasses;
        while (!W[k].empty()) {
          const int32_t v = W[k].back();
          W[k].pop_back();
          InterferenceNode& node = Node(v);
          // Zero marks the node as taken off the graph, and the check on d below then skips it.
          deg[static_cast<std::size_t>(v)] = 0;
          S[k].push_back(v);
          for (int32_t x : node.neighbours) {
            int32_t& d = deg[static_cast<std::size_t>(x)];
            if (cls[static_cast<std::size_t>(x)] != k || d <= 0) continue;
            const int32_t before = d;
            d = std::max(before - node.multiplicity, 0);
            // Only a neighbour that drops from K or more to below K is queued here. With K at 4,
            // going from 4 to 3 queues it, while going from 3 to 2 does not, as it was queued
            // before.
            if (before > K[k] - 1 && d <= K[k] - 1 && !queued[static_cast<std::size_t>(x)]) {
              W[k].push_back(x);
              queued[static_cast<std::size_t>(x)] = 1;
            }
            // Below K a node is queued already: raising K never looks there.
            if (d >= K[k]) bucketAdd(k, d, x);
          }
        }
        if (static_cast<int32_t>(S[k].size()) >= total[k]) break;
        ++K[k];
        std::vector<int32_t> raised;
        // Raising K from 4 to 5 lets in exactly the nodes of degree 4, so one bucket is enough.
        // Entries whose degree has changed since they were filed are filtered out.
        const auto d = static_cast<std::size_t>(K[k] - 1);
        if (d < buckets[k].size()) {
          for (int32_t v : buckets[k][d])
            if (deg[static_cast<std::size_t>(v)] == K[k] - 1 && !queued[static_cast<std::size_t>(v)]) raised.push_back(v);
          buckets[k][d].clear();
        }
        // Ordering by id keeps the result independent of the order in which degrees happened to
        // fall.
        std::sort(raised.begin(), raised.end());
        raised.erase(std::unique(raised.begin(), raised.end()), raised.end());
        for (int32_t v : raised) {
          W[k].push_back(v);
          queued[static_cast<std::size_t>(v)] = 1;
        }
        if (raised.empty() && static_cast<std::size_t>(K[k]) > buckets[k].size() + 1) {
          // Nothing left can enter the worklist: take what remains in order.
          for (int32_t v = first_; v < n_; ++v)
            if (parent_[static_cast<std::size_t>(v)] == v && cls[static_cast<std::size_t>(v)] == k &&
                Node(v).memberCount > 0 && !queued[static_cast<std::size_t>(v)] && deg[static_cast<std::size_t>(v)] > 0) {
              W[k].push_back(v);
              queued[static_cast<std::size_t>(v)] = 1;
            }
          if (W[k].empty()) break;
        }
      }
    }
    // Select.
    t.preferenceHits = 0;
    const int32_t first = t.classStart[k];
    std::vector<uint8_t> unallocatable(static_cast<std::size_t>(size[k]), 0);
    for (int32_t r = 0; r < size[k]; ++r)
      if (!cfg_->IsAllocatable(first + r)) unallocatable[static_cast<std::size_t>(r)] = 1;
    while (!S[k].empty()) {
      forbidden = unallocatable;
      if (S[k].size() > 4) __builtin_prefetch(Node(S[k][S[k].size() - 5]).neighbours.data());
      const int32_t v = S[k].back();
      S[k].pop_back();
      InterferenceNode& node = Node(v);
      for (int32_t x : node.neighbours) {
        if (cls[static_cast<std::size_t>(x)] != k || x >= t.capacity) continue;
        const int32_t a = t.assignment[x];
        // A neighbour without a register, whether still on the stack or spilled, blocks nothing.
        if (a < 0) continue;
        // A group's leader blocks its whole run: at register 6 with three members it forbids 6, 7
        // and 8. Other nodes block one register.
        const int32_t run = x >= first_ ? std::max(members[static_cast<std::size_t>(x)], 1) : 1;
        for (int32_t i = 0; i < run; ++i)
          if (a + i < size[k]) forbidden[static_cast<std::size_t>(a + i)] = 1;
      }
      int32_t b = -1;
      for (int32_t p : node.preferences) {
        if (p < 0 || p >= t.capacity) continue;
        const int32_t a = t.assignment[p];
        if (a >= 0 && a < size[k] && !forbidden[static_cast<std::size_t>(a)]) {
          b = a;
          ++t.preferenceHits;
          break;
        }
      }
      const int32_t run = std::max(node.memberCount, 1);
      if (b < 0) {
        // Finds the lowest free stretch of run registers. With run 2 and registers 0 and 2
        // forbidden, start goes from 0 to 1, then past 2 to 3, and registers 3 and 4 are taken.
        for (int32_t start = 0, length = 0; start + length < size[k];) {
          if (forbidden[static_cast<std::size_t>(start + length)]) {
            start += length + 1;
            length = 0;
          } else if (++length == run) {
            b = start;
            break;
          }
        }
      }
      if (b < 0) {
        const bool canSpill = (compiler_->chip->flagWord & kChipFlagSpilling) && compiler_->IsOption(Option::RegisterSpilling);
        if (!canSpill) compiler_->Fail(3, 0xffffffffu);
        spilled = true;
        // An unspillable node is marked for spilling only if it can be rematerialised. The
        // function returns true either way, and the node keeps no register.
        if (!(node.unspillable && !node.rematerialisable)) spill_[static_cast<std::size_t>(v)] = 1;
        continue;
      }
      // A group's members are its recorded roots, not the ids after v.
      const auto group = run > 1 ? runs_.find(v) : runs_.end();
      for (int32_t i = 0; i < run; ++i) {
        const int32_t m = group == runs_.end() ? v + i
                          : i < static_cast<int32_t>(group->second.size()) ? group->second[static_cast<std::size_t>(i)]
                                                                            : -1;
        if (m < 0 || m >= t.capacity) continue;
        t.assignment[m] = b + i;
        cfg_->MarkRegisterUsed(first + b + i);
      }
    }
  }
  for (int32_t v = 0; v < n_; ++v) Node(v).degree = deg[static_cast<std::size_t>(v)];
  t.colouredNodeCount = n_;
  // A coalesced node takes its root's register. This comes before the class bases are added, so
  // both ids get the base exactly once.
  for (int32_t v = first_; v < n_ && v < t.capacity; ++v) {
    const int32_t rep = Find(v, true);
    if (rep != v && rep < t.capacity) t.assignment[v] = t.assignment[rep];
  }
  for (int32_t v = 0; v < n_ && v < t.capacity; ++v) {
    const int32_t k = ClassOf(v);
    if (k >= 0 && k < kRegisterClassCount && t.assignment[v] >= 0) t.assignment[v] += classBase[k];
  }
  t.stage = 6;
  return spilled;
}

}  // namespace orv::sc
