// The interference graph of 32-bit register units, shared by copy
// coalescing after allocation and by the scheduler's register renaming.
//
// Contract:
// - Nodes 0 .. n-1 are units; AddEdge records an unordered interference
//   pair once. Edges live in a hash set of pairs beside per-node neighbour
//   lists, so memory grows with units + edges, never with n squared.
// - Merged units are resolved through union-find with path compression;
//   Union lets the lower id absorb the higher one's neighbours, keeping the
//   survivor's edges complete so that interference tests on representatives
//   stay exact. A unit never interferes with itself, and merging a unit
//   with itself changes nothing.
// - Colour simplifies each class with a degree K that starts at the highest
//   precoloured range and grows only while nothing can be simplified; no
//   node is spilled. Waiting nodes sit in buckets by degree, so growing K
//   jumps straight to the next degree that releases a node, and the nodes
//   it releases join the worklist in ascending id, as a full rescan would.
//   A node that finds no free run inside its class's file gets colour -1.
// - Copy coalescing merges the units of a copy's two sides position by
//   position and may recolour them within the colour limit. Interfering
//   units are never merged (not even by MergeCopy); a copy whose aligned
//   runs leave a position without any unit, or name one unit at two
//   positions, is settled unmerged. A merge keeps the colours only when
//   the merged run reads consecutively; with a new base colour even a
//   single-unit merge gives it to the survivor, whichever side it was.
// - Unit ids outside 0 .. n-1 are ignored (edges, tuples) or read as none.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_set>
#include <vector>

#include "sc/core/arena_bits.h"

namespace orv::sc {

// The graph's register classes (the allocator numbers them the other way).
enum class SCGraphClass : int32_t { kVector = 0, kScalar = 1 };
inline constexpr int32_t kSCGraphClassCount = 2;
// A unit entry naming no unit; also a node without a colour.
inline constexpr int32_t kSCNoUnit = -1;
inline constexpr int32_t kSCNoColour = -1;
// Assignment entries at or above this (unsigned) are not register units.
inline constexpr uint32_t kSCAssignmentLimit = 0x10000;

// What TryCoalesceCopy did. Coalesced: the colours changed (the allocator
// sweeps the remaining copies again). Settled: never retried. The rest may
// succeed in a later sweep.
enum class SCCoalesceResult : int32_t {
  kCoalesced = 0,
  kCoalescedRunRepaired = 1,
  kCoalescedSameColours = 2,
  kSettledNothingToMerge = 3,
  kSettledAlreadyMatching = 4,
  kAlignmentMismatch = 5,
  kInterfering = 6,
  kBothFixed = 8,
  kSourceUnplaceable = 9,
  kDestinationFixed = 10,
  kNoFreeRun = 11,
};
inline bool SCCoalesceChanged(SCCoalesceResult r) { return static_cast<int32_t>(r) <= 2; }
inline bool SCCoalesceSettled(SCCoalesceResult r) {
  return r == SCCoalesceResult::kSettledNothingToMerge || r == SCCoalesceResult::kSettledAlreadyMatching;
}
// Tuple runs longer than this past their start cannot be completed later.
inline constexpr int32_t kSCTupleReach = 4;

struct SCRegTuple {
  std::vector<int32_t> members;  // member k takes colour c + k
  uint16_t alignment = 0;        // 0 = none
};

struct SCInterferenceNode {
  int32_t id = 0;
  int32_t regClass = static_cast<int32_t>(SCGraphClass::kVector);
  int32_t colour = kSCNoColour;
  int32_t size = 1;  // in units
  std::vector<int32_t> adjacency;
  int32_t degree = 0;  // work field of the colouring
  std::vector<int32_t> preferences;  // nodes whose colour this one would share
  SCRegTuple* tuple = nullptr;
  uint16_t tupleIndex = 0;
};

class SCInterferenceGraph {
 public:
  explicit SCInterferenceGraph(int32_t n);

  int32_t NodeCount() const { return n_; }
  SCInterferenceNode& Node(int32_t id) { return nodes_[static_cast<size_t>(id)]; }
  const SCInterferenceNode& Node(int32_t id) const { return nodes_[static_cast<size_t>(id)]; }

  void AddEdge(int32_t a, int32_t b);
  bool Interferes(int32_t a, int32_t b) const;
  void AddPreference(int32_t node, int32_t preferred);
  void MakeTuple(int32_t first, int32_t count, uint16_t alignment);

  // Colours from the allocator's assignment (low 16 bits of entries not
  // below 0); units 0 .. reserved-1 become fixed. Returns the highest
  // colour + 1.
  int32_t SetColours(const int32_t* assignment, int32_t reserved);
  // Entries below kSCAssignmentLimit take their representative's colour,
  // which is marked in `used` when it lies inside it.
  void WriteBackColours(int32_t* assignment, BitVector* used);

  // The unit's representative's tuple (or the representative alone) into
  // `out`, with the representative's index; true when a member is fixed.
  bool GetTuple(int32_t unit, std::vector<int32_t>* out, int32_t* index, bool useRepresentatives);
  // For each source j, sizes[j] units from bases[j] (none when it is -1);
  // true when a produced unit is fixed.
  bool MapUnits(const int32_t* bases, const int32_t* sizes, int32_t count, std::vector<int32_t>* out,
                bool useRepresentatives);
  // Marks in `out` the colours of the unit's neighbours outside `excluded`
  // (which may be null).
  void NeighbourColours(int32_t unit, const BitVector* excluded, BitVector* out, bool useRepresentatives);

  // A copy's sides as unit runs: see the contract above.
  void MergeCopy(int32_t destination, const int32_t* bases, const int32_t* sizes, int32_t count,
                 bool useRepresentatives);
  SCCoalesceResult TryCoalesceCopy(int32_t destination, const int32_t* bases, const int32_t* sizes, int32_t count,
                                   bool useRepresentatives);

  // Run checks of a copy's source run against its destination. Test mode:
  // true at the first violation. Repair mode: offending entries become none;
  // true when anything changed.
  bool CheckRun(std::vector<int32_t>* units, bool destinationNotFirst, uint16_t destinationAlignment, bool repair);
  // Completes tuples cut at either end; returns how many members went in front.
  int32_t ExtendToTuples(std::vector<int32_t>* units);
  // Lines the two runs up and pads the shorter; returns the common length.
  int32_t AlignRuns(std::vector<int32_t>* dst, int32_t dstIndex, std::vector<int32_t>* src, int32_t prepended);
  // Merges the runs position by position into one tuple; base colour -1
  // keeps the colours. Every position must name a unit on some side.
  void UnionRuns(std::vector<int32_t>* dst, const std::vector<int32_t>& src, int32_t base);

  // Merges b into a (or a into b): the lower id survives and is returned.
  int32_t Union(int32_t a, int32_t b);
  int32_t Find(int32_t unit);
  int32_t SameClassDegree(int32_t node);

  // fileSizes[k]: colours available to class k.
  void Colour(const int32_t fileSizes[kSCGraphClassCount]);

  bool IsFixed(int32_t unit) const { return !fixed_.empty() && fixed_[static_cast<size_t>(unit)]; }
  int32_t FirstUncoloured() const { return firstUncoloured_; }
  int32_t ColourCount() const { return colourCount_; }
  int32_t ColourLimit() const { return colourLimit_; }
  void SetColourLimit(int32_t limit) { colourLimit_ = limit; }
  // Colours used by class k in the last Colour.
  int32_t ColoursUsed(int32_t k) const { return coloursUsed_[k]; }
  // The degree limit K that class k's simplification ended with.
  int32_t FinalDegreeLimit(int32_t k) const { return finalK_[k]; }

 private:
  static uint64_t PairKey(int32_t a, int32_t b);
  bool InRange(int32_t unit) const { return unit >= 0 && unit < n_; }
  int32_t Resolve(int32_t unit, bool useRepresentatives);
  void AbsorbNeighbours(int32_t survivor, int32_t other);
  void SimplifyClass(int32_t k, int32_t first, int32_t fileSize);

  const SCRegTuple* TupleOf(int32_t unit) const { return unit == kSCNoUnit ? nullptr : Node(unit).tuple; }
  uint16_t AlignmentOf(int32_t unit) const { return TupleOf(unit) ? TupleOf(unit)->alignment : 0; }
  int32_t ColourOf(int32_t unit) const { return unit == kSCNoUnit ? kSCNoColour : Node(unit).colour; }
  static bool RunsOverlap(const std::vector<int32_t>& dst, const std::vector<int32_t>& src);
  void FixUnitsAndTuples(const std::vector<int32_t>& units);
  void AddNeighbourColours(int32_t unit, std::vector<uint8_t>* colours);
  static int32_t FindFreeRun(const std::vector<uint8_t>& used, int32_t length, int32_t alignment);

  int32_t n_ = 0;
  std::vector<SCInterferenceNode> nodes_;
  std::unordered_set<uint64_t> edges_;
  std::vector<int32_t> parents_;
  std::deque<SCRegTuple> tuples_;
  std::vector<bool> fixed_;    // empty until SetColours
  std::vector<bool> scratch_;  // units of the copy being coalesced
  int32_t firstUncoloured_ = kSCNoUnit;
  int32_t colourCount_ = 0;
  int32_t colourLimit_ = 0;
  int32_t coloursUsed_[kSCGraphClassCount] = {};
  int32_t finalK_[kSCGraphClassCount] = {};
};

}  // namespace orv::sc
