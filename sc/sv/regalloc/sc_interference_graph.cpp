/*
 * Keeps an interference graph over register units and uses it to colour units and to merge the two
 * sides of copies. Merged units form union-find classes whose lowest id is the representative, and
 * consecutive units are bound into tuples. Colour simplifies and colours one register class at a
 * time. MergeCopy joins copies without looking at colours, while TryCoalesceCopy works on colours
 * already set and may move them. Both map the copy to two runs, check, extend and align them, then
 * hand them to UnionRuns. Neighbour lists keep the ids of merged units, so readers resolve them
 * first.
 */
#include "sc/sv/regalloc/sc_interference_graph.h"

#include <algorithm>

namespace orv::sc {

// A negative count gives an empty graph. A unit starts as its own parent, which is what marks a
// representative.
SCInterferenceGraph::SCInterferenceGraph(int32_t n) : n_(n < 0 ? 0 : n) {
  nodes_.resize(static_cast<size_t>(n_));
  parents_.resize(static_cast<size_t>(n_));
  for (int32_t i = 0; i < n_; ++i) {
    nodes_[static_cast<size_t>(i)].id = i;
    parents_[static_cast<size_t>(i)] = i;
  }
}

// Puts the larger id in the high half, so the order of the arguments does not matter: (3, 7) and
// (7, 3) both give 7 << 32 | 3.
uint64_t SCInterferenceGraph::PairKey(int32_t a, int32_t b) {
  const auto lo = static_cast<uint32_t>(std::min(a, b));
  const auto hi = static_cast<uint32_t>(std::max(a, b));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

void SCInterferenceGraph::AddEdge(int32_t a, int32_t b) {
  if (a == b || !InRange(a) || !InRange(b)) return;
  // The set filters repeated edges, so the neighbour lists hold no duplicates from this method.
  if (!edges_.insert(PairKey(a, b)).second) return;
  Node(a).adjacency.push_back(b);
  Node(b).adjacency.push_back(a);
}

// Ids outside the graph interfere with nothing. After merges, ask with representatives, because
// AbsorbNeighbours enters the new edges under those.
bool SCInterferenceGraph::Interferes(int32_t a, int32_t b) const {
  if (a == b || !InRange(a) || !InRange(b)) return false;
  return edges_.count(PairKey(a, b)) != 0;
}

// One-sided: the preferred node gets no entry back. SimplifyClass tries preferences in the order
// they were added.
void SCInterferenceGraph::AddPreference(int32_t node, int32_t preferred) {
  if (node == preferred || !InRange(node) || !InRange(preferred)) return;
  Node(node).preferences.push_back(preferred);
}

void SCInterferenceGraph::MakeTuple(int32_t first, int32_t count, uint16_t alignment) {
  // Comparing with n_ - first avoids the overflow that first + count could cause.
  if (count < 2 || first < 0 || count > n_ - first) return;
  SCRegTuple& tuple = tuples_.emplace_back();
  tuple.alignment = alignment;
  for (int32_t k = 0; k < count; ++k) {
    tuple.members.push_back(first + k);
    // Nodes hold a pointer into tuples_, so that container must keep its elements in place as it
    // grows.
    Node(first + k).tuple = &tuple;
    Node(first + k).tupleIndex = static_cast<uint16_t>(k);
  }
}

// Loads colours from an assignment of n_ entries and fixes the first reserved units. A
// non-negative entry keeps its low 16 bits, so 0x10005 becomes colour 5; a negative one is stored
// as it is. Returns one past the highest colour, or 0 when nothing is coloured.
int32_t SCInterferenceGraph::SetColours(const int32_t* assignment, int32_t reserved) {
  fixed_.assign(static_cast<size_t>(n_), false);
  const int32_t fixedCount = std::clamp(reserved, 0, n_);
  for (int32_t i = 0; i < fixedCount; ++i) fixed_[static_cast<size_t>(i)] = true;
  int32_t highest = -1;
  for (int32_t i = 0; i < n_; ++i) {
    const int32_t a = assignment[i];
    Node(i).colour = a >= 0 ? (a & 0xffff) : a;
    highest = std::max(highest, Node(i).colour);
  }
  colourCount_ = highest + 1;
  scratch_.assign(static_cast<size_t>(n_), false);
  return colourCount_;
}

void SCInterferenceGraph::WriteBackColours(int32_t* assignment, BitVector* used) {
  for (int32_t i = 0; i < n_; ++i) {
    // Entries at or above the limit keep their value. The cast turns a negative entry into a large
    // number before the test.
    if (static_cast<uint32_t>(assignment[i]) >= kSCAssignmentLimit) continue;
    // Read from the representative, since a merge updates the colour there and not on the absorbed
    // units.
    const int32_t colour = Node(Find(i)).colour;
    assignment[i] = colour;
    if (used && colour >= 0 && static_cast<uint32_t>(colour) < used->bitCount) {
      BitVectorSet(used, static_cast<uint32_t>(colour));
    }
  }
}

// Walks to the root, then points the units on the path straight at it, so later lookups are short.
// Reading therefore changes parents_, though not the classes.
int32_t SCInterferenceGraph::Find(int32_t unit) {
  if (!InRange(unit)) return kSCNoUnit;
  int32_t root = unit;
  while (parents_[static_cast<size_t>(root)] != root) root = parents_[static_cast<size_t>(root)];
  while (unit != root) {
    const int32_t next = parents_[static_cast<size_t>(unit)];
    parents_[static_cast<size_t>(unit)] = root;
    unit = next;
  }
  return root;
}

// Without representatives a single parent link is followed, which may stop short of the root after
// several merges.
int32_t SCInterferenceGraph::Resolve(int32_t unit, bool useRepresentatives) {
  if (!InRange(unit)) return kSCNoUnit;
  return useRepresentatives ? Find(unit) : parents_[static_cast<size_t>(unit)];
}

// Fills out with the members of the unit's tuple, or with the unit alone, and sets index to its
// place among them. The result tells whether one of them is fixed. A unit outside the graph leaves
// out empty, which callers test for.
bool SCInterferenceGraph::GetTuple(int32_t unit, std::vector<int32_t>* out, int32_t* index,
                                   bool useRepresentatives) {
  out->clear();
  *index = 0;
  const int32_t r = Resolve(unit, useRepresentatives);
  if (r == kSCNoUnit) return false;
  const SCInterferenceNode& node = Node(r);
  if (node.tuple) {
    *out = node.tuple->members;
    *index = node.tupleIndex;
  } else {
    out->push_back(r);
  }
  return std::any_of(out->begin(), out->end(), [&](int32_t u) { return IsFixed(u); });
}

// Flattens the pieces of a copy's source into one run, one entry per unit. Bases {10, none} with
// sizes {2, 1} give 10, 11, none when nothing is merged; the empty entry keeps later units at
// their position.
bool SCInterferenceGraph::MapUnits(const int32_t* bases, const int32_t* sizes, int32_t count,
                                   std::vector<int32_t>* out, bool useRepresentatives) {
  out->clear();
  bool fixed = false;
  for (int32_t j = 0; j < count; ++j) {
    // Units past the graph read as none, so no run needs more entries than it has units.
    const int32_t size = std::min(sizes[j], n_);
    for (int32_t k = 0; k < size; ++k) {
      // A run that leaves the graph reads as none rather than past the nodes.
      const int64_t unit = bases[j] == kSCNoUnit ? kSCNoUnit : static_cast<int64_t>(bases[j]) + k;
      const int32_t r = unit >= 0 && unit < n_ ? Resolve(static_cast<int32_t>(unit), useRepresentatives) : kSCNoUnit;
      out->push_back(r);
      fixed = fixed || (r != kSCNoUnit && IsFixed(r));
    }
  }
  return fixed;
}

// Adds bits to out without clearing it, so a caller can gather the neighbours of several units.
// Neighbours in the excluded set contribute nothing.
void SCInterferenceGraph::NeighbourColours(int32_t unit, const BitVector* excluded, BitVector* out,
                                           bool useRepresentatives) {
  if (!InRange(unit)) return;
  for (const int32_t a : Node(unit).adjacency) {
    const int32_t r = Resolve(a, useRepresentatives);
    if (excluded && BitVectorTest(excluded, static_cast<uint32_t>(r))) continue;
    const int32_t colour = Node(r).colour;
    if (colour >= 0 && static_cast<uint32_t>(colour) < out->bitCount) BitVectorSet(out, static_cast<uint32_t>(colour));
  }
}

// Moves the neighbours of the unit being absorbed to the survivor. The neighbours' own lists are
// not touched: they still name the absorbed unit, and Find turns that into the survivor once Union
// has linked the two.
void SCInterferenceGraph::AbsorbNeighbours(int32_t survivor, int32_t other) {
  std::vector<int32_t> absorbed;
  absorbed.swap(Node(other).adjacency);
  const int32_t self = parents_[static_cast<size_t>(survivor)];
  for (const int32_t neighbour : absorbed) {
    const int32_t a = Find(neighbour);
    // The merged pair itself is no edge: a unit does not interfere with itself.
    if (a == self) continue;
    // An edge the survivor already has is not listed a second time.
    if (edges_.insert(PairKey(a, self)).second) Node(survivor).adjacency.push_back(a);
  }
}

// Joins two representatives and returns the survivor; a missing unit simply yields the other one.
// The lower id wins, so a parent's id is never above its child's.
int32_t SCInterferenceGraph::Union(int32_t a, int32_t b) {
  if (b == kSCNoUnit) return a;
  if (a == kSCNoUnit) return b;
  // Absorbing a node into itself would only empty its neighbour list.
  if (a == b) return a;
  const int32_t lo = std::min(a, b);
  const int32_t hi = std::max(a, b);
  AbsorbNeighbours(lo, hi);
  // The old membership no longer describes the merged unit. UnionRuns sets the new one after this
  // call.
  Node(lo).tuple = nullptr;
  Node(lo).tupleIndex = 0;
  parents_[static_cast<size_t>(hi)] = lo;
  return lo;
}

int32_t SCInterferenceGraph::SameClassDegree(int32_t node) {
  const int32_t k = Node(node).regClass;
  int32_t degree = 0;
  for (const int32_t a : Node(node).adjacency) degree += Node(Find(a)).regClass == k;
  return degree;
}

namespace {

// kOther covers nodes that take no part: another class, already coloured, or merged away. kWaiting
// nodes sit in a degree bucket, kQueued ones are ready to be simplified, and kStacked ones await a
// colour.
enum class ColourState : uint8_t { kOther, kWaiting, kQueued, kStacked };

}  // namespace

// Colours one class in two phases. Simplify takes nodes of low degree off the graph onto a stack,
// raising K when none is left; select pops them and gives out colours. K steers the order only,
// while fileSize bounds the colours handed out.
void SCInterferenceGraph::SimplifyClass(int32_t k, int32_t first, int32_t fileSize) {
  std::vector<ColourState> state(static_cast<size_t>(n_), ColourState::kOther);
  std::vector<std::vector<int32_t>> buckets;  // waiting nodes by degree; stale entries skipped
  std::vector<int32_t> stack;
  std::vector<int32_t> work;
  int32_t K = 1;
  int32_t count = 0;
  auto st = [&](int32_t id) -> ColourState& { return state[static_cast<size_t>(id)]; };
  // A node whose degree drops is entered again in the lower bucket and its old entry stays.
  // Readers recognise the old one because the bucket number no longer equals the node's degree.
  auto wait = [&](int32_t id) {
    const auto d = static_cast<size_t>(Node(id).degree);
    if (buckets.size() <= d) buckets.resize(d + 1);
    buckets[d].push_back(id);
  };

  for (const SCInterferenceNode& node : nodes_) {
    // K starts past the end of the coloured nodes: colour 6 with size 2 makes it at least 8.
    if (node.regClass == k && node.colour >= 0) K = std::max(K, node.colour + node.size);
  }
  for (int32_t i = first; i < n_; ++i) {
    SCInterferenceNode& node = Node(i);
    // Merged-away units are skipped; Colour copies the representative's colour to them at the end.
    if (node.regClass != k || node.colour >= 0 || parents_[static_cast<size_t>(i)] != i) continue;
    ++count;
    node.degree = SameClassDegree(i);
    // Nodes without neighbours in the class go to the bottom of the stack at once, so they are
    // coloured last.
    if (node.degree == 0) {
      st(i) = ColourState::kStacked;
      stack.push_back(i);
    } else if (node.degree < K) {
      st(i) = ColourState::kQueued;
      work.push_back(i);
    } else {
      st(i) = ColourState::kWaiting;
      wait(i);
    }
  }

  while (static_cast<int32_t>(stack.size()) < count) {
    if (work.empty()) {
      // Waiting nodes have degrees of at least K: K grows to one past the
      // lowest degree that releases a node, and those join in id order.
      std::vector<int32_t> released;
      // Buckets below K hold no waiting node, so the search starts at K. If K is 4 and the lowest
      // waiting degree is 6, K becomes 7.
      size_t d = static_cast<size_t>(K);
      for (; d < buckets.size(); ++d) {
        for (const int32_t id : buckets[d]) {
          if (st(id) == ColourState::kWaiting && Node(id).degree == static_cast<int32_t>(d)) released.push_back(id);
        }
        buckets[d].clear();
        if (!released.empty()) break;
      }
      if (released.empty()) break;  // every node left waits in a bucket, so only on a broken count
      K = static_cast<int32_t>(d) + 1;
      std::sort(released.begin(), released.end());
      released.erase(std::unique(released.begin(), released.end()), released.end());
      for (const int32_t id : released) {
        st(id) = ColourState::kQueued;
        work.push_back(id);
      }
      continue;
    }
    const int32_t id = work.back();
    work.pop_back();
    // Degree 0 makes the loop below skip this node when its neighbours are simplified later.
    Node(id).degree = 0;
    st(id) = ColourState::kStacked;
    stack.push_back(id);
    for (const int32_t a : Node(id).adjacency) {
      const int32_t r = Find(a);
      SCInterferenceNode& neighbour = Node(r);
      // Coloured nodes are skipped as well, because Colour has set their degree to 0.
      if (neighbour.regClass != k || neighbour.degree <= 0) continue;
      --neighbour.degree;
      // Degrees fall one at a time, so a waiting node is released exactly when it crosses from K
      // to K - 1.
      if (neighbour.degree == K - 1 && st(r) == ColourState::kWaiting) {
        st(r) = ColourState::kQueued;
        work.push_back(r);
      } else if (st(r) == ColourState::kWaiting) {
        wait(r);
      }
    }
  }

  finalK_[k] = K;

  // Select, last simplified first.
  const auto file = static_cast<size_t>(std::max(fileSize, 0));
  // Shared by the whole select phase. A node's marks are taken back after it is coloured, so the
  // array is all zero again for the next one.
  std::vector<uint8_t> forbidden(file, 0);
  int32_t used = 0;
  auto mark = [&](int32_t colour, int32_t size, uint8_t value) {
    if (colour < 0) return;
    // Clamped to the register file, since a neighbour's range may end beyond it.
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(colour) + size, static_cast<int64_t>(file));
    for (int64_t c = colour; c < end; ++c) forbidden[static_cast<size_t>(c)] = value;
  };
  auto runFree = [&](int32_t colour, int32_t size) {
    // The whole range must fit the file, and a missing colour is turned down here, so a preference
    // that has no colour yet is passed over.
    if (colour < 0 || static_cast<int64_t>(colour) + size > static_cast<int64_t>(file)) return false;
    for (int32_t c = colour; c < colour + size; ++c) {
      if (forbidden[static_cast<size_t>(c)]) return false;
    }
    return true;
  };
  while (!stack.empty()) {
    const int32_t id = stack.back();
    stack.pop_back();
    SCInterferenceNode& node = Node(id);
    std::vector<int32_t> ranges;  // neighbours whose ranges were marked, to unmark after
    for (const int32_t a : node.adjacency) {
      const int32_t r = Find(a);
      // Neighbours still on the stack have no colour yet and forbid nothing; they will avoid this
      // node in their turn.
      if (Node(r).regClass == k && Node(r).colour >= 0) {
        mark(Node(r).colour, Node(r).size, 1);
        ranges.push_back(r);
      }
    }
    int32_t colour = kSCNoColour;
    // A preferred node's colour is taken when the full width is free there; otherwise the lowest
    // free start is used.
    for (const int32_t p : node.preferences) {
      const int32_t c = Node(Find(p)).colour;
      if (runFree(c, node.size)) {
        colour = c;
        break;
      }
    }
    if (colour == kSCNoColour) {
      for (int64_t c = 0; c + node.size <= static_cast<int64_t>(file); ++c) {
        if (runFree(static_cast<int32_t>(c), node.size)) {
          colour = static_cast<int32_t>(c);
          break;
        }
      }
    }
    // When nothing fits, the node keeps kSCNoColour and does not count towards the colours used.
    node.colour = colour;
    if (colour >= 0) used = std::max(used, colour + node.size);
    for (const int32_t r : ranges) mark(Node(r).colour, Node(r).size, 0);
  }
  coloursUsed_[k] = used;
}

// Colours the units that have no colour yet, class by class. If there are none it returns early,
// with the per-class results at 0.
void SCInterferenceGraph::Colour(const int32_t fileSizes[kSCGraphClassCount]) {
  firstUncoloured_ = kSCNoUnit;
  for (int32_t i = 0; i < n_; ++i) {
    Node(i).degree = 0;
    if (firstUncoloured_ == kSCNoUnit && Node(i).colour < 0) firstUncoloured_ = i;
  }
  for (int32_t k = 0; k < kSCGraphClassCount; ++k) coloursUsed_[k] = finalK_[k] = 0;
  if (firstUncoloured_ == kSCNoUnit) return;
  for (int32_t k = 0; k < kSCGraphClassCount; ++k) SimplifyClass(k, firstUncoloured_, fileSizes[k]);
  // Gives merged units the colour of their representative. Ids below firstUncoloured_ had a colour
  // from the start and are left alone.
  for (int32_t i = firstUncoloured_; i < n_; ++i) Node(i).colour = Node(Find(i)).colour;
}

// Checks that a source run consists of whole tuples in member order, none of them twice, and
// returns true on a violation. In repair mode the offending entries become none and the check goes
// on. Gaps that a tuple explains are filled in both modes, so the run may change even when only
// tested.
bool SCInterferenceGraph::CheckRun(std::vector<int32_t>* units, bool destinationNotFirst,
                                   uint16_t destinationAlignment, bool repair) {
  std::vector<int32_t>& run = *units;
  const auto count = static_cast<int32_t>(run.size());
  if (count == 1 && (!TupleOf(run[0]) || TupleOf(run[0])->members.size() < 2)) return false;
  bool offending = false;
  // Test mode stops at the first violation; repair mode drops the entries.
  auto offend = [&](int32_t from, int32_t to) {
    offending = true;
    if (!repair) return;
    for (int32_t i = from; i < to; ++i) run[static_cast<size_t>(i)] = kSCNoUnit;
  };
  std::vector<const SCRegTuple*> met;
  const SCRegTuple* current = nullptr;
  int32_t start = 0;     // where the current tuple's run began
  int32_t expected = 0;  // the member the next entry should be
  int32_t holes = 0;     // none entries right before the position
  // Ends the current tuple. If members are still missing, the entries it took are an offence, and
  // they count as holes for what follows.
  auto close = [&](int32_t at) {
    if (!current) return;
    if (expected < static_cast<int32_t>(current->members.size())) {
      offend(start, at);
      holes = at - start;
    }
    current = nullptr;
  };
  for (int32_t i = 0; i < count; ++i) {
    int32_t& unit = run[static_cast<size_t>(i)];
    if (unit == kSCNoUnit) {
      if (current && expected < static_cast<int32_t>(current->members.size())) {
        // A hole inside a tuple takes the member due there: with tuple {4, 5, 6}, the run 4, none,
        // 6 becomes 4, 5, 6.
        unit = current->members[static_cast<size_t>(expected++)];
        continue;
      }
      close(i);
      ++holes;
      continue;
    }
    const SCRegTuple* tuple = TupleOf(unit);
    if (current && tuple == current && Node(unit).tupleIndex == expected) {
      ++expected;
      continue;
    }
    close(i);
    if (!tuple) {
      holes = 0;
      continue;
    }
    // A tuple has one place for its colours, so it cannot appear at two places in the run.
    if (std::find(met.begin(), met.end(), tuple) != met.end()) {
      offend(i, i + 1);
      if (!repair) return true;
      ++holes;
      continue;
    }
    met.push_back(tuple);
    const int32_t l = Node(unit).tupleIndex;
    // A tuple may begin with its first member, or later if the missing ones have room: as the
    // run's first entry they can be prepended by ExtendToTuples, elsewhere enough holes must stand
    // before it. Member 2 needs two holes, which then receive members 0 and 1.
    const bool startsRun = l == 0 || (i == 0 && !destinationNotFirst && l < kSCTupleReach) || holes >= l;
    if (!startsRun) {
      offend(i, i + 1);
      if (!repair) return true;
      ++holes;
      continue;
    }
    if (i > 0 && l > 0) {
      for (int32_t k = 0; k < l; ++k) run[static_cast<size_t>(i - l + k)] = tuple->members[static_cast<size_t>(k)];
    }
    current = tuple;
    start = i - (i > 0 ? l : 0);
    expected = l + 1;
    holes = 0;
  }
  // A tuple cut off by the end of the run is accepted while at most kSCTupleReach members are
  // missing; ExtendToTuples appends them.
  if (current && static_cast<int32_t>(current->members.size()) - expected > kSCTupleReach) offend(start, count);
  if (offending && !repair) return true;

  // Alignment: only the destination's first member may take an aligned tuple,
  // and then only the first unit's, on a compatible alignment.
  int32_t first = kSCNoUnit;
  for (const int32_t u : run) {
    if (u != kSCNoUnit) {
      first = u;
      break;
    }
  }
  const SCRegTuple* firstTuple = TupleOf(first);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t u = run[static_cast<size_t>(i)];
    const SCRegTuple* tuple = TupleOf(u);
    if (!tuple || tuple->alignment == 0) continue;
    bool bad;
    if (destinationNotFirst) {
      bad = true;
    } else if (tuple != firstTuple) {
      bad = true;
    } else {
      // A destination alignment of 4 accepts a tuple aligned to 2, but 2 does not accept 4. A
      // destination without alignment accepts either.
      bad = destinationAlignment != 0 && destinationAlignment % tuple->alignment != 0;
    }
    if (bad) {
      if (!repair) return true;
      offend(i, i + 1);
    }
  }
  return offending;
}

// Completes the tuples at both ends of the run. With tuple {4, 5, 6, 7}, the run 5, 6 becomes 4,
// 5, 6, 7 and the result is 1, the number of units put in front, by which AlignRuns must shift the
// destination.
int32_t SCInterferenceGraph::ExtendToTuples(std::vector<int32_t>* units) {
  std::vector<int32_t>& run = *units;
  if (run.empty()) return 0;
  int32_t prepended = 0;
  if (const SCRegTuple* tuple = TupleOf(run.front()); tuple && Node(run.front()).tupleIndex > 0) {
    prepended = Node(run.front()).tupleIndex;
    run.insert(run.begin(), tuple->members.begin(), tuple->members.begin() + prepended);
  }
  if (const SCRegTuple* tuple = TupleOf(run.back())) {
    const size_t next = static_cast<size_t>(Node(run.back()).tupleIndex) + 1;
    if (next < tuple->members.size()) run.insert(run.end(), tuple->members.begin() + static_cast<ptrdiff_t>(next), tuple->members.end());
  }
  return prepended;
}

// Pads both runs with none so that equal positions belong together. If the copy writes member 2 of
// a tuple of four, the source 9 becomes none, none, 9, none. One shift is enough: with a
// destination that is not first, CheckRun does not accept a source starting inside a tuple.
int32_t SCInterferenceGraph::AlignRuns(std::vector<int32_t>* dst, int32_t dstIndex, std::vector<int32_t>* src,
                                       int32_t prepended) {
  if (dstIndex > 0) {
    src->insert(src->begin(), static_cast<size_t>(dstIndex), kSCNoUnit);
  } else if (prepended > 0) {
    dst->insert(dst->begin(), static_cast<size_t>(prepended), kSCNoUnit);
  }
  const size_t length = std::max(dst->size(), src->size());
  dst->resize(length, kSCNoUnit);
  src->resize(length, kSCNoUnit);
  return static_cast<int32_t>(length);
}

// Merges the runs position by position and binds the result into one tuple. The merged units are
// left in dst. With a base, position i gets colour base + i; with kSCNoColour the colours stay.
// Both runs must be separate copies, because the reused tuple's member list is cleared here.
void SCInterferenceGraph::UnionRuns(std::vector<int32_t>* dst, const std::vector<int32_t>& src, int32_t base) {
  std::vector<int32_t>& d = *dst;
  const size_t count = std::min(d.size(), src.size());
  if (count == 0) return;
  // A single position needs no tuple, only the merge itself.
  if (count == 1) {
    d[0] = Union(src[0], d[0]);
    if (base != kSCNoColour && d[0] != kSCNoUnit) Node(d[0]).colour = base;
    return;
  }
  // Reuses the destination's tuple, or else the first one found in the source, before making a new
  // one.
  SCRegTuple* tuple = d[0] == kSCNoUnit ? nullptr : Node(d[0]).tuple;
  for (size_t i = 0; !tuple && i < count; ++i) {
    if (src[i] != kSCNoUnit) tuple = Node(src[i]).tuple;
  }
  if (!tuple) tuple = &tuples_.emplace_back();
  // The destination's alignment takes precedence; the source's counts only when the destination
  // has none.
  const uint16_t dstAlignment = AlignmentOf(d[0]);
  tuple->alignment = dstAlignment != 0 ? dstAlignment : AlignmentOf(src[0]);
  tuple->members.clear();
  for (size_t i = 0; i < count; ++i) {
    int32_t unit = d[i];
    if (unit == kSCNoUnit) {
      unit = src[i];
    } else if (src[i] != kSCNoUnit && src[i] != unit) {
      unit = Union(unit, src[i]);
    }
    d[i] = unit;
    tuple->members.push_back(unit);
    if (unit == kSCNoUnit) continue;
    // Set after Union, which has cleared the survivor's membership.
    Node(unit).tuple = tuple;
    Node(unit).tupleIndex = static_cast<uint16_t>(i);
    if (base != kSCNoColour) Node(unit).colour = base + static_cast<int32_t>(i);
  }
}

// Finds a unit standing at two different positions. Destination 3, 4 with source 4, 5 overlaps, as
// 4 stands at positions 1 and 0; the same unit on both sides of one position is fine.
bool SCInterferenceGraph::RunsOverlap(const std::vector<int32_t>& dst, const std::vector<int32_t>& src) {
  const size_t n = std::min(dst.size(), src.size());
  std::vector<std::pair<int32_t, size_t>> seen;  // (unit, position)
  for (size_t i = 0; i < n; ++i) {
    for (const int32_t u : {dst[i], src[i]}) {
      if (u == kSCNoUnit) continue;
      for (const auto& [v, at] : seen) {
        if (v == u && at != i) return true;
      }
      seen.emplace_back(u, i);
    }
  }
  return false;
}

void SCInterferenceGraph::FixUnitsAndTuples(const std::vector<int32_t>& units) {
  // Sized here on demand, so merging also works when SetColours has not run.
  if (fixed_.empty()) fixed_.assign(static_cast<size_t>(n_), false);
  for (const int32_t u : units) {
    if (u == kSCNoUnit) continue;
    fixed_[static_cast<size_t>(u)] = true;
    if (const SCRegTuple* tuple = TupleOf(u)) {
      for (const int32_t m : tuple->members) {
        // A tuple built by UnionRuns can contain none where neither side had a unit.
        if (InRange(m)) fixed_[static_cast<size_t>(m)] = true;
      }
    }
  }
}

// Merges a copy's two sides when neither is fixed and the source run passes the test; the colours
// stay untouched. Interference or overlap leaves everything as it was. A fixed side or a failed
// test instead fixes both sides with their tuples, so later merges keep off them.
void SCInterferenceGraph::MergeCopy(int32_t destination, const int32_t* bases, const int32_t* sizes, int32_t count,
                                    bool useRepresentatives) {
  std::vector<int32_t> d;
  std::vector<int32_t> s;
  int32_t dIndex = 0;
  const bool dFixed = GetTuple(destination, &d, &dIndex, useRepresentatives);
  const bool sFixed = MapUnits(bases, sizes, count, &s, useRepresentatives);
  if (d.empty()) return;
  if (!dFixed && !sFixed && !CheckRun(&s, dIndex > 0, AlignmentOf(d[0]), false)) {
    const int32_t prepended = ExtendToTuples(&s);
    const int32_t length = AlignRuns(&d, dIndex, &s, prepended);
    if (length <= 1 && d[0] == s[0]) return;
    for (int32_t i = 0; i < length; ++i) {
      const int32_t a = d[static_cast<size_t>(i)];
      const int32_t b = s[static_cast<size_t>(i)];
      // A position without any unit, or interfering units, leave the copy alone.
      if ((a == kSCNoUnit && b == kSCNoUnit) || Interferes(a, b)) return;
    }
    if (RunsOverlap(d, s)) return;
    UnionRuns(&d, s, kSCNoColour);
    return;
  }
  FixUnitsAndTuples(d);
  FixUnitsAndTuples(s);
}

// Marks the full width of the neighbours' colours, adding to what is already there. Units flagged
// in scratch_ are skipped, which lets a copy ignore its own units.
void SCInterferenceGraph::AddNeighbourColours(int32_t unit, std::vector<uint8_t>* colours) {
  for (const int32_t a : Node(unit).adjacency) {
    const int32_t r = Find(a);
    if (scratch_[static_cast<size_t>(r)]) continue;
    const SCInterferenceNode& m = Node(r);
    if (m.colour < 0) continue;
    for (int64_t c = m.colour; c < static_cast<int64_t>(m.colour) + m.size && c < static_cast<int64_t>(colours->size()); ++c) {
      (*colours)[static_cast<size_t>(c)] = 1;
    }
  }
}

// Returns the lowest free start that is a multiple of the alignment. If only colour 0 is used, a
// run of 2 aligned to 2 fails at 0 and is placed at 2.
int32_t SCInterferenceGraph::FindFreeRun(const std::vector<uint8_t>& used, int32_t length, int32_t alignment) {
  const auto size = static_cast<int64_t>(used.size());
  const int32_t step = alignment > 0 ? alignment : 1;
  for (int64_t s = 0; s + length <= size; s += step) {
    bool free = true;
    for (int64_t c = s; free && c < s + length; ++c) free = used[static_cast<size_t>(c)] == 0;
    if (free) return static_cast<int32_t>(s);
  }
  return kSCNoColour;
}

// Tries to give both sides of a copy one run of colours and merge them. It prefers the
// destination's present colours, then looks for another run, unless a fixed side dictates the
// place. Colours and classes change only once the checks have passed; the result says why a copy
// was refused.
SCCoalesceResult SCInterferenceGraph::TryCoalesceCopy(int32_t destination, const int32_t* bases, const int32_t* sizes,
                                                      int32_t count, bool useRepresentatives) {
  using R = SCCoalesceResult;
  std::vector<int32_t> d;
  std::vector<int32_t> s;
  int32_t dIndex = 0;
  const bool dFixed = GetTuple(destination, &d, &dIndex, useRepresentatives);
  if (d.empty()) return R::kSettledNothingToMerge;
  const int32_t dColour = ColourOf(d[0]);
  const int32_t dAlign = AlignmentOf(d[0]);
  const bool sFixed = MapUnits(bases, sizes, count, &s, useRepresentatives);
  // Counts source units that already have the destination's colour, before repair and padding
  // change the run. It is weighed against the differing pairs further down.
  int32_t match = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t at = static_cast<size_t>(dIndex) + i;
    if (s[i] != kSCNoUnit && at < d.size() && ColourOf(s[i]) == ColourOf(d[at])) ++match;
  }

  bool changed = false;
  int32_t prepended = 0;
  if (s.size() > 1 || (s.size() == 1 && TupleOf(s[0]) && TupleOf(s[0])->members.size() >= 2)) {
    changed = CheckRun(&s, dIndex > 0, static_cast<uint16_t>(dAlign), true);
    prepended = ExtendToTuples(&s);
  }
  // True for an empty source as well, so s[0] exists from here on.
  if (std::all_of(s.begin(), s.end(), [](int32_t u) { return u == kSCNoUnit; })) return R::kSourceUnplaceable;
  const int32_t sAlign = AlignmentOf(s[0]);
  // With both alignments 4 and 2 units prepended, (4 + 2) % 4 is 2, so the two sides cannot both
  // be aligned.
  if (dAlign != 0 && sAlign != 0 && (sAlign + prepended) % dAlign != 0) return R::kAlignmentMismatch;
  const int32_t n = AlignRuns(&d, dIndex, &s, prepended);
  if (n <= 0) return R::kSettledNothingToMerge;
  // A unit at two positions would need two colours at once (a tuple copied
  // onto itself shifted): no merge can ever give it that.
  if (RunsOverlap(d, s)) return R::kSettledNothingToMerge;

  int32_t differing = 0;
  bool sameColours = true;
  bool consecutive = true;
  // First position with a source unit; a fixed source is measured from there.
  int32_t p0 = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = d[static_cast<size_t>(i)];
    const int32_t b = s[static_cast<size_t>(i)];
    if (a == kSCNoUnit && b == kSCNoUnit) return R::kSettledNothingToMerge;  // no unit to merge into here
    if (a != kSCNoUnit && b != kSCNoUnit && a != b) {
      ++differing;
      if (Interferes(a, b)) return R::kInterfering;
      if (ColourOf(a) != ColourOf(b)) sameColours = false;
    }
    // The merged run must also read consecutively where only one side names a unit.
    const int32_t present = a != kSCNoUnit ? a : b;
    if (ColourOf(present) != ColourOf(d[0] != kSCNoUnit ? d[0] : s[0]) + i) sameColours = false;
    if (b == kSCNoUnit) continue;
    if (p0 < 0) {
      p0 = i;
    } else if (ColourOf(b) != ColourOf(s[static_cast<size_t>(p0)]) + (i - p0)) {
      consecutive = false;
    }
  }
  if (differing == 0) return R::kSettledNothingToMerge;
  // The colours already agree, so no search is needed. With a fixed side the units are fixed in
  // place rather than merged.
  if (sameColours) {
    if (!dFixed && !sFixed) {
      UnionRuns(&d, s, kSCNoColour);
    } else {
      FixUnitsAndTuples(d);
      FixUnitsAndTuples(s);
    }
    return R::kCoalescedSameColours;
  }
  if (sFixed && dFixed) return R::kBothFixed;
  if (sFixed && !consecutive) return R::kSourceUnplaceable;

  bool takeDestination = !sFixed;
  int32_t base = dColour;
  if (prepended > 0 || (sAlign != 0 && dAlign == 0)) {
    // The prepended units lie before the destination's first one: colour 10 with 2 prepended puts
    // the base at 8.
    base -= prepended;
    if (base < 0 || (sAlign != 0 && base % sAlign != 0)) takeDestination = false;
  }
  if (static_cast<int64_t>(base) + n > colourLimit_) takeDestination = false;
  if (dFixed && !takeDestination) return R::kDestinationFixed;
  // Where the run must start if the source stays put: colour 12 at position 1 implies 11.
  const int32_t implied = sFixed ? ColourOf(s[static_cast<size_t>(p0)]) - p0 : kSCNoColour;
  if (sFixed && (implied < 0 || (dAlign != 0 && implied % dAlign != 0))) return R::kSourceUnplaceable;

  // The copy's own units never forbid its colours.
  if (scratch_.empty()) scratch_.assign(static_cast<size_t>(n_), false);
  auto markScratch = [&](bool value) {
    for (const auto* run : {&d, &s}) {
      for (const int32_t u : *run) {
        if (u != kSCNoUnit) scratch_[static_cast<size_t>(u)] = value;
      }
    }
  };
  // Must be undone before returning, since scratch_ is shared between calls.
  markScratch(true);
  std::vector<uint8_t> forbidden(static_cast<size_t>(std::max(colourLimit_, 0)), 0);
  std::vector<uint8_t> around(forbidden.size(), 0);
  // Tests whether the source's neighbours leave the destination's colours free. The loop runs to
  // the end even after a conflict, because the search below needs the colours around the whole
  // source.
  if (!sFixed) {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t b = s[static_cast<size_t>(i)];
      if (b == kSCNoUnit) continue;
      std::fill(around.begin(), around.end(), 0);
      AddNeighbourColours(b, &around);
      const int64_t wanted = static_cast<int64_t>(base) + i;
      if (wanted >= 0 && wanted < static_cast<int64_t>(around.size()) && around[static_cast<size_t>(wanted)]) {
        takeDestination = false;
      }
      for (size_t c = 0; c < around.size(); ++c) forbidden[c] |= around[c];
    }
  }

  int32_t newBase = base;
  R refused = R::kCoalesced;
  if (!takeDestination) {
    // At least as many units match already as would be merged, so the colours are not moved.
    if (match >= differing) {
      refused = R::kSettledAlreadyMatching;
    } else if (dFixed) {
      refused = R::kDestinationFixed;
    } else {
      // Moving the destination too means that its neighbours' colours are forbidden as well.
      for (const int32_t a : d) {
        if (a != kSCNoUnit) AddNeighbourColours(a, &forbidden);
      }
      if (sFixed) {
        newBase = implied;
        // A fixed source offers one place only, so a taken colour or one past the limit refuses
        // the copy.
        for (int64_t c = implied; c < static_cast<int64_t>(implied) + n; ++c) {
          if (c >= static_cast<int64_t>(forbidden.size()) || forbidden[static_cast<size_t>(c)]) refused = R::kSourceUnplaceable;
        }
      } else {
        newBase = FindFreeRun(forbidden, n, std::max(dAlign, sAlign));
        if (newBase == kSCNoColour) refused = R::kNoFreeRun;
      }
    }
  }
  markScratch(false);
  if (refused != R::kCoalesced) return refused;

  UnionRuns(&d, s, newBase);
  // Fixedness carries over to the merged units and their tuple.
  if (dFixed || sFixed) FixUnitsAndTuples(d);
  return changed ? R::kCoalescedRunRepaired : R::kCoalesced;
}

}  // namespace orv::sc
