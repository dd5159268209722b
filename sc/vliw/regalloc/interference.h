// The interference graph of one register-allocation attempt: nodes are
// allocation nodes (ids below the first free id are physical registers
// already fixed), edges say two nodes may not share a register, union-find
// merges coalesced nodes, and colouring gives every node a register of its
// class.
//
// Contract:
// - Edges live in a hash set of node pairs plus per-node neighbour lists, so
//   memory and clearing are linear in nodes + edges, and AddNode/AddNodes
//   are amortised constant per node.
// - A group leader made by MergeGroups counts its neighbour list
//   `multiplicity` times (2^(members-1)) for degrees, CanShareDegree and the
//   spill-cost divisor, without storing the copies.
// - Colour fails the compile with code 3 at the first node without a free
//   run unless the chip allows spilling (flag word bit 15 and option 108).
// - Groups given to ReserveGroups before coalescing survive it: a union
//   never joins two members, nor a member and a fixed register, and a
//   member's place passes to the union's root. MergeGroups records each
//   group's roots in order, and Colour gives them consecutive registers
//   whatever their ids.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/register_group.h"
#include "sc/core/union_find.h"
#include "sc/vliw/regalloc/liveness_bits.h"

namespace orv::sc {

class Block;
class CFG;
class Compiler;
class IRInst;

inline constexpr int32_t kNeverSpill = 0x7fffffff;
inline constexpr uint32_t kChipFlagSpilling = 0x8000;

struct InterferenceNode {
  int32_t id = 0;
  int32_t memberCount = 1;
  int32_t leader = -1;
  std::vector<int32_t> neighbours;
  int32_t degree = 0;
  std::vector<int32_t> preferences;  // node ids
  uint8_t unspillable = 0;
  uint8_t rematerialisable = 0;
  int32_t spillCost = 0;
  float costRatio = 0.0f;
  // How many times the neighbour list counts (group leaders).
  int32_t multiplicity = 1;

  int64_t NeighbourCount() const { return static_cast<int64_t>(neighbours.size()) * multiplicity; }
};

// Unordered pairs of distinct non-negative nodes. Each pair lives in a small
// open-addressing row of its larger node, so the pairs a definition adds
// (one node against everything live) touch one row instead of scattering
// over one large table. Rows sit one after another in one pool; the row at
// its end grows in place.
class PairSet {
 public:
  bool Contains(int32_t a, int32_t b) const;
  // False when already present.
  bool Insert(int32_t a, int32_t b);
  void Erase(int32_t a, int32_t b);
  // Keeps the memory for the next build.
  void Clear();
  std::size_t Size() const { return count_; }
  std::size_t MemoryBytes() const { return pool_.capacity() * sizeof(uint32_t) + rows_.capacity() * sizeof(Row); }

 private:
  static constexpr uint32_t kNoRow = UINT32_MAX;
  struct Row {
    uint32_t offset = kNoRow;  // first slot in the pool
    uint32_t mask = 0;         // capacity - 1
    uint32_t count = 0;
    uint32_t used = 0;  // occupied or removed
  };
  uint32_t Slot(const Row& row, uint32_t key) const;
  void Grow(Row& row);
  std::vector<Row> rows_;       // by the larger node
  std::vector<uint32_t> pool_;  // low node + 2; 0 empty, 1 removed
  std::vector<uint32_t> scratch_;
  std::size_t count_ = 0;
  std::size_t live_ = 0;  // pool slots held by rows (the rest was left by grown rows)
};

// Per-block allocation live sets over node x 4 + channel.
struct BlockLiveSets {
  LiveSet liveIn, liveOut, defs;
};

class Interference {
 public:
  Interference(CFG* cfg, Compiler* compiler);
  virtual ~Interference();
  Interference(const Interference&) = delete;
  Interference& operator=(const Interference&) = delete;

  int32_t Find(int32_t id, bool compress);
  bool Interferes(int32_t a, int32_t b) const { return edges_.Contains(a, b); }
  void AddEdge(int32_t a, int32_t b);
  void AddPreference(int32_t a, int32_t b);
  void ClearMatrix() { edges_.Clear(); }
  void ClearNeighbourLists();
  void AddNode() { AddNodes(1); }
  int32_t AddNodes(int32_t k);
  virtual bool Union(int32_t a, int32_t b);
  bool CanShareDegree(int32_t a, int32_t b);
  virtual bool CanCoalesce(IRInst* copy, bool degreeTest, bool compress);
  bool CanCoalesceChannels(IRInst* inst, uint32_t source, bool degreeTest, bool compress);
  virtual void MergeGroups(const std::vector<RegisterGroup>& groups);
  void ReserveGroups(const std::vector<RegisterGroup>& groups);
  // False when joining a's and b's roots would lose a group member's place.
  bool GroupsAllowUnion(int32_t a, int32_t b);
  void ComputeSpillCosts(Compiler* compiler);
  // True when some node must be spilled.
  virtual bool Colour(bool spillMode);
  void MarkUnspillable();
  bool IsMarkedForSpill(int32_t id) const { return id >= 0 && id < n_ && spill_[static_cast<std::size_t>(id)]; }
  // A fresh value node (a copy the coalescing inserts).
  int32_t NewNode();

  int32_t FirstFree() const { return first_; }
  int32_t NodeCount() const { return n_; }
  InterferenceNode& Node(int32_t id) { return nodes_[static_cast<std::size_t>(id)]; }
  int32_t ClassOf(int32_t id) const;
  std::size_t EdgeCount() const { return edges_.Size(); }
  std::size_t GraphMemoryBytes() const;

  // Allocation live sets (ComputeLiveSets fills them).
  BlockLiveSets& LiveSets(const Block* b) { return live_[b]; }
  BlockLiveSets* FindLiveSets(const Block* b);
  void FreeLiveSets() { live_.clear(); }

  int32_t pinnedCount[4] = {};
  int32_t unpinnedCount[4] = {};
  int32_t classBase[4] = {};

 private:
  void MergeFrom(int32_t into, int32_t other);
  void Absorb(int32_t leader, int32_t other);
  int32_t SameClassDegree(int32_t v, const std::vector<int8_t>& cls);
  void CarryGroupPlace(int32_t formerRoot);

  CFG* cfg_;
  Compiler* compiler_;
  int32_t first_ = 0;
  int32_t n_ = 0;
  std::vector<InterferenceNode> nodes_;
  std::vector<int32_t> parent_;
  std::vector<uint8_t> spill_;
  PairSet edges_;
  std::unordered_map<const Block*, BlockLiveSets> live_;
  // Root -> group index x 16 + position, for the groups reserved.
  std::unordered_map<int32_t, int32_t> groupPlace_;
  // Leader -> the group's roots in register order (MergeGroups).
  std::unordered_map<int32_t, std::vector<int32_t>> runs_;
};

}  // namespace orv::sc
