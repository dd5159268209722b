#include "sc/sv/regalloc/sc_interference_graph.h"

#include <algorithm>

namespace orv::sc {

SCInterferenceGraph::SCInterferenceGraph(int32_t n) : n_(n < 0 ? 0 : n) {
  nodes_.resize(static_cast<size_t>(n_));
  parents_.resize(static_cast<size_t>(n_));
  for (int32_t i = 0; i < n_; ++i) {
    nodes_[static_cast<size_t>(i)].id = i;
    parents_[static_cast<size_t>(i)] = i;
  }
}

uint64_t SCInterferenceGraph::PairKey(int32_t a, int32_t b) {
  const auto lo = static_cast<uint32_t>(std::min(a, b));
  const auto hi = static_cast<uint32_t>(std::max(a, b));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

void SCInterferenceGraph::AddEdge(int32_t a, int32_t b) {
  if (a == b || !InRange(a) || !InRange(b)) return;
  if (!edges_.insert(PairKey(a, b)).second) return;
  Node(a).adjacency.push_back(b);
  Node(b).adjacency.push_back(a);
}

bool SCInterferenceGraph::Interferes(int32_t a, int32_t b) const {
  if (a == b || !InRange(a) || !InRange(b)) return false;
  return edges_.count(PairKey(a, b)) != 0;
}

void SCInterferenceGraph::AddPreference(int32_t node, int32_t preferred) {
  if (node == preferred || !InRange(node) || !InRange(preferred)) return;
  Node(node).preferences.push_back(preferred);
}

void SCInterferenceGraph::MakeTuple(int32_t first, int32_t count, uint16_t alignment) {
  if (count < 2 || first < 0 || count > n_ - first) return;
  SCRegTuple& tuple = tuples_.emplace_back();
  tuple.alignment = alignment;
  for (int32_t k = 0; k < count; ++k) {
    tuple.members.push_back(first + k);
    Node(first + k).tuple = &tuple;
    Node(first + k).tupleIndex = static_cast<uint16_t>(k);
  }
}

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
  return colourCount_;
}

void SCInterferenceGraph::WriteBackColours(int32_t* assignment, BitVector* used) {
  for (int32_t i = 0; i < n_; ++i) {
    if (static_cast<uint32_t>(assignment[i]) >= kSCAssignmentLimit) continue;
    const int32_t colour = Node(Find(i)).colour;
    assignment[i] = colour;
    if (used && colour >= 0 && static_cast<uint32_t>(colour) < used->bitCount) {
      BitVectorSet(used, static_cast<uint32_t>(colour));
    }
  }
}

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

int32_t SCInterferenceGraph::Resolve(int32_t unit, bool useRepresentatives) {
  if (!InRange(unit)) return kSCNoUnit;
  return useRepresentatives ? Find(unit) : parents_[static_cast<size_t>(unit)];
}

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

bool SCInterferenceGraph::MapUnits(const int32_t* bases, const int32_t* sizes, int32_t count,
                                   std::vector<int32_t>* out, bool useRepresentatives) {
  out->clear();
  bool fixed = false;
  for (int32_t j = 0; j < count; ++j) {
    for (int32_t k = 0; k < sizes[j]; ++k) {
      // A run that leaves the graph reads as none rather than past the nodes.
      const int64_t unit = bases[j] == kSCNoUnit ? kSCNoUnit : static_cast<int64_t>(bases[j]) + k;
      const int32_t r = unit >= 0 && unit < n_ ? Resolve(static_cast<int32_t>(unit), useRepresentatives) : kSCNoUnit;
      out->push_back(r);
      fixed = fixed || (r != kSCNoUnit && IsFixed(r));
    }
  }
  return fixed;
}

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

void SCInterferenceGraph::AbsorbNeighbours(int32_t survivor, int32_t other) {
  std::vector<int32_t> absorbed;
  absorbed.swap(Node(other).adjacency);
  const int32_t self = parents_[static_cast<size_t>(survivor)];
  for (const int32_t neighbour : absorbed) {
    const int32_t a = Find(neighbour);
    // The merged pair itself is no edge: a unit does not interfere with itself.
    if (a == self) continue;
    if (edges_.insert(PairKey(a, self)).second) Node(survivor).adjacency.push_back(a);
  }
}

int32_t SCInterferenceGraph::Union(int32_t a, int32_t b) {
  if (b == kSCNoUnit) return a;
  if (a == kSCNoUnit) return b;
  // Absorbing a node into itself would only empty its neighbour list.
  if (a == b) return a;
  const int32_t lo = std::min(a, b);
  const int32_t hi = std::max(a, b);
  AbsorbNeighbours(lo, hi);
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

enum class ColourState : uint8_t { kOther, kWaiting, kQueued, kStacked };

}  // namespace

void SCInterferenceGraph::SimplifyClass(int32_t k, int32_t first, int32_t fileSize) {
  std::vector<ColourState> state(static_cast<size_t>(n_), ColourState::kOther);
  std::vector<std::vector<int32_t>> buckets;  // waiting nodes by degree; stale entries skipped
  std::vector<int32_t> stack;
  std::vector<int32_t> work;
  int32_t K = 1;
  int32_t count = 0;
  auto st = [&](int32_t id) -> ColourState& { return state[static_cast<size_t>(id)]; };
  auto wait = [&](int32_t id) {
    const auto d = static_cast<size_t>(Node(id).degree);
    if (buckets.size() <= d) buckets.resize(d + 1);
    buckets[d].push_back(id);
  };

  for (const SCInterferenceNode& node : nodes_) {
    if (node.regClass == k && node.colour >= 0) K = std::max(K, node.colour + node.size);
  }
  for (int32_t i = first; i < n_; ++i) {
    SCInterferenceNode& node = Node(i);
    if (node.regClass != k || node.colour >= 0 || parents_[static_cast<size_t>(i)] != i) continue;
    ++count;
    node.degree = SameClassDegree(i);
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
    Node(id).degree = 0;
    st(id) = ColourState::kStacked;
    stack.push_back(id);
    for (const int32_t a : Node(id).adjacency) {
      const int32_t r = Find(a);
      SCInterferenceNode& neighbour = Node(r);
      if (neighbour.regClass != k || neighbour.degree <= 0) continue;
      --neighbour.degree;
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
  std::vector<uint8_t> forbidden(file, 0);
  int32_t used = 0;
  auto mark = [&](int32_t colour, int32_t size, uint8_t value) {
    if (colour < 0) return;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(colour) + size, static_cast<int64_t>(file));
    for (int64_t c = colour; c < end; ++c) forbidden[static_cast<size_t>(c)] = value;
  };
  auto runFree = [&](int32_t colour, int32_t size) {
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
      if (Node(r).regClass == k && Node(r).colour >= 0) {
        mark(Node(r).colour, Node(r).size, 1);
        ranges.push_back(r);
      }
    }
    int32_t colour = kSCNoColour;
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
    node.colour = colour;
    if (colour >= 0) used = std::max(used, colour + node.size);
    for (const int32_t r : ranges) mark(Node(r).colour, Node(r).size, 0);
  }
  coloursUsed_[k] = used;
}

void SCInterferenceGraph::Colour(const int32_t fileSizes[kSCGraphClassCount]) {
  firstUncoloured_ = kSCNoUnit;
  for (int32_t i = 0; i < n_; ++i) {
    Node(i).degree = 0;
    if (firstUncoloured_ == kSCNoUnit && Node(i).colour < 0) firstUncoloured_ = i;
  }
  for (int32_t k = 0; k < kSCGraphClassCount; ++k) coloursUsed_[k] = finalK_[k] = 0;
  if (firstUncoloured_ == kSCNoUnit) return;
  for (int32_t k = 0; k < kSCGraphClassCount; ++k) SimplifyClass(k, firstUncoloured_, fileSizes[k]);
  for (int32_t i = firstUncoloured_; i < n_; ++i) Node(i).colour = Node(Find(i)).colour;
}

}  // namespace orv::sc
