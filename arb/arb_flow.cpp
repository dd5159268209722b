#include "arb/arb_flow.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "arb/arb_keywords.h"
#include "arb/arb_parser.h"
#include "arb/arb_records.h"
#include "arb/arb_variables.h"

namespace orv::arb {
namespace {

// How a record takes part in block nesting.
enum class Role : std::uint8_t { kPlain, kOpen, kElse, kClose };
struct RoleRow {
  std::uint16_t opcode;
  Role role;
};
constexpr RoleRow kRoles[] = {
    {kOpIf, Role::kOpen},     {kOpLoop, Role::kOpen},    {kOpLoopUntilBreak, Role::kOpen},
    {kOpElse, Role::kElse},   {kOpEndif, Role::kClose},  {kOpEndloop, Role::kClose},
    {kOpEndLoopUntilBreak, Role::kClose},
};
Role RoleOf(std::uint16_t opcode) {
  for (const RoleRow& row : kRoles)
    if (row.opcode == opcode) return row.role;
  return Role::kPlain;
}
bool IsLoopEnd(std::uint16_t opcode) { return opcode == kOpEndloop || opcode == kOpEndLoopUntilBreak; }

// Negation keeps the rule's register (plain, "0" or "1" form).
constexpr std::uint16_t kNoCondition = 147;
constexpr std::uint16_t kNegatedBase[] = {kCondNe, kCondLt, kCondLe, kCondGt, kCondGe, kCondEq, kCondFl, kCondTr};
// A flag value the branch's rule does not take: EQ GE GT LE LT NE TR FL.
constexpr float kNotTaken[] = {1.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
bool IsTrue(std::uint16_t rule) { return rule >= kCondEq && rule <= kCondLast && (rule - kCondEq) % 8 == kCondTr - kCondEq; }

std::uint16_t NegateCondition(std::uint16_t rule) {
  if (rule < kCondEq || rule > kCondLast) return kNoCondition;
  const unsigned offset = rule - kCondEq;
  return static_cast<std::uint16_t>(kNegatedBase[offset % 8] + offset / 8 * 8);
}

// Blocks open at d and close at d, their bodies sit at d + 1 and an ELSE at
// d + 2 (one above its body). Each function entry starts again at 0.
void NumberDepths(std::vector<ArbInstruction>& records) {
  std::uint32_t d = 0;
  for (ArbInstruction& r : records) {
    if (r.opcode == kOpFunction) d = 0;
    switch (RoleOf(r.opcode)) {
      case Role::kOpen: r.depth = d++; break;
      case Role::kElse: r.depth = d + 1; break;
      case Role::kClose: r.depth = d ? --d : 0; break;
      case Role::kPlain: r.depth = d; break;
    }
  }
}

std::string_view LabelName(const ArbParser& parser, const ArbInstruction& r) {
  return parser.Scanner().Text().substr(r.labelStart, r.labelLength);
}

// The records as a doubly linked list over a pool, so an insertion costs
// the same anywhere and a branch's conversion touches only its region. Ids
// of the records parsed are their indices.
class RecordList {
 public:
  static constexpr std::size_t kNone = SIZE_MAX;
  explicit RecordList(std::vector<ArbInstruction>&& records) : pool_(std::move(records)) {
    const std::size_t n = pool_.size();
    next_.resize(n);
    prev_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      next_[i] = i + 1 < n ? i + 1 : kNone;
      prev_[i] = i ? i - 1 : kNone;
    }
    head_ = n ? 0 : kNone;
    tail_ = n ? n - 1 : kNone;
  }
  ArbInstruction& operator[](std::size_t id) { return pool_[id]; }
  std::size_t Next(std::size_t id) const { return id == kNone ? head_ : next_[id]; }
  // In front of `at` (kNone: at the end); returns the new record's id.
  std::size_t InsertBefore(std::size_t at, const ArbInstruction& record) {
    const std::size_t before = at == kNone ? tail_ : prev_[at];
    return Link(before, at, record);
  }
  // Behind `at` (kNone: at the start).
  std::size_t InsertAfter(std::size_t at, const ArbInstruction& record) { return Link(at, Next(at), record); }
  std::vector<ArbInstruction> Flatten() const {
    std::vector<ArbInstruction> out;
    out.reserve(pool_.size());
    for (std::size_t i = head_; i != kNone; i = next_[i]) out.push_back(pool_[i]);
    return out;
  }

 private:
  std::size_t Link(std::size_t before, std::size_t after, const ArbInstruction& record) {
    const std::size_t id = pool_.size();
    pool_.push_back(record);
    prev_.push_back(before);
    next_.push_back(after);
    (before == kNone ? head_ : next_[before]) = id;
    (after == kNone ? tail_ : prev_[after]) = id;
    return id;
  }

  std::vector<ArbInstruction> pool_;
  std::vector<std::size_t> next_, prev_;
  std::size_t head_, tail_;
};

struct Branch {
  std::size_t id;  // the BRA record
  std::size_t target = 0;
  ArbVariable* flag;
  ArbConditionTest condition;
  bool restore = false;
};

class FlowPass {
 public:
  explicit FlowPass(ArbParser& parser)
      : p_(parser), s_(parser.Scanner()), records_(parser.Instructions().Records()),
        cap_(ArbFlowInsertionCap(records_.size())) {}

  void Run() {
    NumberDepths(records_);
    if (!CollectBranches() || !ResolveLabels()) return;
    RecordList list(std::move(records_));
    bool converted = InitialiseFlags(list);
    for (std::size_t i = 0; converted && i < branches_.size(); ++i) converted = Convert(list, branches_[i]);
    records_ = list.Flatten();
    if (converted) ExtractAndTrim();
    p_.Instructions().Bytes().resize(records_.size());
  }

 private:
  static ArbInstruction Internal(std::uint16_t opcode, std::uint32_t depth) {
    ArbInstruction r;
    r.opcode = opcode;
    r.alu = true;
    r.depth = depth;
    return r;
  }
  static ArbInstruction Save(ArbVariable* into, std::uint32_t depth) {
    ArbInstruction r = Internal(kOpSaveCondition, depth);
    r.dst.variable = into;
    r.dst.writeMask = kMaskXyzw;
    return r;
  }
  static ArbInstruction Load(ArbVariable* from, std::uint32_t depth) {
    ArbInstruction r = Internal(kOpLoadCondition, depth);
    r.src[0].variable = from;
    r.src[0].swizzle = kIdentitySwizzle;
    return r;
  }
  static ArbInstruction Test(std::uint16_t opcode, std::uint16_t rule, const ArbSwizzle& swizzle,
                             std::uint32_t depth) {
    ArbInstruction r = Internal(opcode, depth);
    r.condition.rule = rule;
    r.condition.swizzle = swizzle;
    return r;
  }
  ArbVariable* Literal(ArbVariable*& slot, float value) {
    if (!slot) slot = &NewLiteralParameter(p_, {value, value, value, value});
    return slot;
  }

  // Every insertion goes through here: counted as an ALU record and
  // against the cap.
  std::size_t Insert(RecordList& list, std::size_t before, const ArbInstruction& record) {
    ++added_;
    ++p_.State().aluRecords;
    return list.InsertBefore(before, record);
  }
  std::size_t InsertAfter(RecordList& list, std::size_t after, const ArbInstruction& record) {
    ++added_;
    ++p_.State().aluRecords;
    return list.InsertAfter(after, record);
  }
  bool WithinCap() {
    if (added_ <= cap_) return true;
    s_.Fail("too many instructions");
    return false;
  }
  // Replaces a record in place, keeping the ALU and texture counts.
  void Replace(ArbInstruction& slot, const ArbInstruction& record) {
    Count(slot, -1);
    slot = record;
    Count(record, +1);
  }
  void Count(const ArbInstruction& r, int sign) {
    ArbParseState& state = p_.State();
    (r.alu ? state.aluRecords : state.textureRecords) += static_cast<std::uint32_t>(sign);
  }

  bool CollectBranches() {
    ArbParseState& state = p_.State();
    x_ = &NewInternalTemporary(p_);
    if (state.mainLabelSeen && state.mainLabelPosition < records_.size())
      mainLabel_ = records_[state.mainLabelPosition].labelNumber;
    std::unordered_set<std::string_view> called;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const ArbInstruction& r = records_[i];
      if (r.opcode == kOpCal && called.insert(LabelName(p_, r)).second) calledNames_.push_back(LabelName(p_, r));
      if (r.opcode != kOpBra) continue;
      if (branches_.size() == kArbMaxBranches) {
        s_.Fail("too many branches");
        return false;
      }
      branches_.push_back({i, 0, &NewInternalTemporary(p_), r.condition});
      // TR always holds: as unconditional, whose flag has a value it does not take.
      if (IsTrue(r.condition.rule)) branches_.back().condition.rule = 0;
    }
    return true;
  }

  bool ResolveLabels() {
    std::unordered_map<std::string_view, std::size_t> labels;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (records_[i].opcode != kOpLabel) continue;
      if (!labels.emplace(LabelName(p_, records_[i]), i).second) {
        s_.Fail("redefined label");
        return false;
      }
    }
    const auto find = [&](const ArbInstruction& r, std::size_t& at) {
      const auto it = labels.find(LabelName(p_, r));
      if (it == labels.end()) {
        s_.Fail("expected a label");
        return false;
      }
      at = it->second;
      return true;
    };
    for (Branch& b : branches_) {
      if (!find(records_[b.id], b.target)) return false;
      records_[b.id].labelNumber = records_[b.target].labelNumber;
      branchTargets_.insert(records_[b.target].labelNumber);
    }
    for (ArbInstruction& r : records_) {
      std::size_t at = 0;
      if (r.opcode != kOpCal) continue;
      if (!find(r, at)) return false;
      r.labelNumber = records_[at].labelNumber;
    }
    return true;
  }

  // A flag is read where its branch may not have run (after the end of a
  // block around it, or in a later pass of a loop), so it holds a value its
  // rule does not take until the branch saves into it: set where the main
  // program starts, at the label (forward) and at each pass of the new loop
  // (backward).
  ArbInstruction Reset(const Branch& b, std::uint32_t depth) {
    const std::uint16_t rule = b.condition.rule;
    const float value = rule >= kCondEq && rule <= kCondLast ? kNotTaken[(rule - kCondEq) % 8] : 0.0f;
    ArbInstruction mov = Internal(kOpMov, depth);
    mov.dst.variable = b.flag;
    mov.dst.writeMask = kMaskXyzw;
    mov.src[0].variable = value > 0 ? Literal(one_, 1.0f) : value < 0 ? Literal(minusOne_, -1.0f) : Literal(zero_, 0.0f);
    mov.src[0].swizzle = kIdentitySwizzle;
    return mov;
  }

  // The main program starts after its label; the flags appear in reverse
  // order of their branches.
  bool InitialiseFlags(RecordList& list) {
    const ArbParseState& state = p_.State();
    const std::size_t start = mainLabel_ ? state.mainLabelPosition : RecordList::kNone;
    for (const Branch& b : branches_) InsertAfter(list, start, Reset(b, 0));
    return WithinCap();
  }

  // The walk over the records after a branch while it leaves enclosing
  // blocks: records at the walk's depth or deeper move into the new IF;
  // each end met below it closes the new IF before it and opens it again
  // after it, a loop's end first breaking out of the loop when the branch
  // was taken. Forward walks go to the label (`floor` unset), backward ones
  // down to the label's depth. Returns false after an error.
  bool LeaveBlocks(RecordList& list, const Branch& b, std::size_t& j, std::uint32_t& depth, std::size_t stop,
                   std::optional<std::uint32_t> floor) {
    const std::uint16_t negated = NegateCondition(b.condition.rule);
    const ArbSwizzle& swizzle = b.condition.swizzle;
    while (j != stop && j != RecordList::kNone && (!floor || depth > *floor)) {
      ArbInstruction& r = list[j];
      if (r.depth >= depth) {
        // The ELSE of a block around the branch would pair with the new IF.
        if (r.opcode == kOpElse && r.depth == depth + 1) {
          s_.Fail("branch out of an IF block with ELSE is not supported");
          return false;
        }
        ++r.depth;
        j = list.Next(j);
        continue;
      }
      if (RoleOf(r.opcode) != Role::kClose) break;
      const bool loop = IsLoopEnd(r.opcode);
      --depth;
      Insert(list, j, Internal(kOpEndif, depth + 1));
      if (loop) {
        Insert(list, j, Save(x_, depth + 1));
        Insert(list, j, Load(b.flag, depth + 1));
        Insert(list, j, Test(kOpBrk, b.condition.rule, swizzle, depth + 1));
        Insert(list, j, Load(x_, depth + 1));
      }
      std::size_t at = j;
      if (!loop) {
        at = InsertAfter(list, at, Save(x_, depth));
        at = InsertAfter(list, at, Load(b.flag, depth));
      }
      at = InsertAfter(list, at, Test(kOpIf, negated, swizzle, depth));
      at = InsertAfter(list, at, Load(x_, depth + 1));
      j = list.Next(at);
      if (!WithinCap()) return false;
    }
    return true;
  }

  bool Convert(RecordList& list, Branch& b) {
    const std::size_t p = b.id, t = b.target;
    const std::uint32_t d = list[p].depth, labelDepth = list[t].depth;
    const auto inward = [&] {
      s_.Fail("inward branch is not supported");
      return false;
    };
    if (labelDepth > d) return inward();
    // Ids of parsed records keep their order: a lower id comes first.
    const bool backward = t < p;
    if (backward) {
      // The label's block must hold the branch.
      for (std::size_t j = list.Next(t); j != p; j = list.Next(j))
        if (list[j].depth < labelDepth || (list[j].opcode == kOpElse && list[j].depth == labelDepth + 1))
          return inward();
    }
    if (b.condition.rule == 0) {
      // With the condition register at 1.0, GT always holds.
      if (!cc_) cc_ = &NewInternalTemporary(p_);
      Insert(list, p, Save(cc_, d));
      Insert(list, p, Load(Literal(one_, 1.0f), d));
      b.condition.rule = kCondGt;
      b.condition.swizzle = kIdentitySwizzle;
      b.restore = true;
    }
    const ArbInstruction open = Test(kOpIf, NegateCondition(b.condition.rule), b.condition.swizzle, d);
    std::uint32_t depth = d;
    if (!backward) {
      Insert(list, p, Save(b.flag, d));
      Replace(list[p], open);
      std::size_t j = list.Next(p);
      if (!LeaveBlocks(list, b, j, depth, t, std::nullopt)) return false;
      if (j != t || list[t].depth > depth) return inward();
      Insert(list, t, Internal(kOpEndif, depth));
      if (b.restore) Insert(list, t, Load(cc_, depth));
      Insert(list, t, Reset(b, depth));
      return WithinCap();
    }
    const std::size_t loopStart = InsertAfter(list, t, Internal(kOpLoopUntilBreak, labelDepth));
    InsertAfter(list, loopStart, Reset(b, labelDepth));
    Replace(list[p], Save(b.flag, d));
    std::size_t j = list.Next(InsertAfter(list, p, open));
    // Stopping at the label's depth keeps the loop's end in the block of its start.
    if (!LeaveBlocks(list, b, j, depth, RecordList::kNone, labelDepth)) return false;
    if (depth != labelDepth) return inward();
    Insert(list, j, Internal(kOpEndif, depth));
    Insert(list, j, Save(x_, depth));
    Insert(list, j, Load(b.flag, depth));
    const std::size_t exit = Insert(list, j, Test(kOpBrk, NegateCondition(b.condition.rule), b.condition.swizzle, depth));
    Insert(list, j, Load(x_, depth));
    if (b.restore) Insert(list, j, Load(cc_, depth));
    const std::size_t loopEnd = Insert(list, j, Internal(kOpEndLoopUntilBreak, depth));
    Insert(list, j, Load(x_, depth));
    // Everything between the loop's start and end is now one level deeper. A
    // BRK there of a loop around the label would leave the new loop instead.
    std::size_t loops = 0;
    for (std::size_t k = list.Next(loopStart); k != loopEnd; k = list.Next(k)) {
      ArbInstruction& r = list[k];
      ++r.depth;
      if (RoleOf(r.opcode) == Role::kOpen && r.opcode != kOpIf) ++loops;
      if (IsLoopEnd(r.opcode) && loops) --loops;
      if (r.opcode == kOpBrk && loops == 0 && k != exit) {
        s_.Fail("backward branch around a BRK is not supported");
        return false;
      }
    }
    return WithinCap();
  }

  // Copies each called subroutine behind the main program as a function,
  // then keeps only the main program: from "main" to its first return
  // outside every block (one inside a block returns early).
  void ExtractAndTrim() {
    std::unordered_map<std::string_view, std::size_t> labels;
    for (std::size_t i = 0; i < records_.size(); ++i)
      if (records_[i].opcode == kOpLabel) labels.emplace(LabelName(p_, records_[i]), i);
    std::unordered_set<std::string_view> called(calledNames_.begin(), calledNames_.end());
    // A subroutine ends at an unconditional RET or a label of another one;
    // labels only branched to stay inside it.
    const auto ends = [&](const ArbInstruction& r) {
      return r.opcode == kOpLabel && r.depth == 0 &&
             (called.count(LabelName(p_, r)) || !branchTargets_.count(r.labelNumber));
    };
    // Functions and the main program hold whole blocks, so their labels must
    // lie outside every block, also the ones the branches added.
    const auto outside = [&](std::size_t at, std::string_view message) {
      if (records_[at].depth == 0) return true;
      s_.Fail(message);
      return false;
    };
    std::vector<ArbInstruction> functions;
    for (const std::string_view name : calledNames_) {
      const std::size_t at = labels.at(name);
      if (!outside(at, "call into a block is not supported")) return;
      ArbInstruction entry = records_[at];
      entry.opcode = kOpFunction;
      functions.push_back(entry);
      bool returned = false;
      for (std::size_t j = at + 1; j < records_.size() && !ends(records_[j]); ++j) {
        functions.push_back(records_[j]);
        if (records_[j].opcode == kOpRet && records_[j].condition.rule == 0 && records_[j].depth == 0) {
          returned = true;
          break;
        }
      }
      if (!returned) functions.push_back(Internal(kOpRet, 0));
      if (added_ + functions.size() > cap_) {
        s_.Fail("too many instructions");
        return;
      }
    }
    std::size_t first = 0;
    if (mainLabel_) {
      while (first < records_.size() && !(records_[first].opcode == kOpLabel && records_[first].labelNumber == *mainLabel_))
        ++first;
      if (first < records_.size() && !outside(first, "main label inside a block is not supported")) return;
    }
    std::size_t last = first;
    while (last < records_.size() &&
           !(records_[last].opcode == kOpRet && records_[last].condition.rule == 0 && records_[last].depth == 0))
      ++last;
    last = std::min(last + 1, records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i)
      if (i < first || i >= last) Count(records_[i], -1);
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(last), records_.end());
    records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(first));
    for (const ArbInstruction& r : functions) Count(r, +1);
    records_.insert(records_.end(), functions.begin(), functions.end());
    NumberDepths(records_);
  }

  ArbParser& p_;
  ArbScanner& s_;
  std::vector<ArbInstruction>& records_;
  std::size_t cap_;
  std::size_t added_ = 0;
  std::vector<Branch> branches_;
  std::vector<std::string_view> calledNames_;
  std::unordered_set<std::uint32_t> branchTargets_;
  std::optional<std::uint32_t> mainLabel_;
  ArbVariable* x_ = nullptr;
  ArbVariable* zero_ = nullptr;
  ArbVariable* one_ = nullptr;
  ArbVariable* minusOne_ = nullptr;
  ArbVariable* cc_ = nullptr;
};

}  // namespace

std::size_t ArbFlowInsertionCap(std::size_t parsed) { return std::max<std::size_t>(1024, 2 * parsed); }

void ArbFlowNesting::Enter(ArbScanner& scanner, std::uint16_t opcode) {
  const bool inIf = !open_.empty() && open_.back() == kIfPart;
  const bool inBlock = !open_.empty() && open_.back() != kLoop;
  switch (opcode) {
    case kOpIf:
      open_.push_back(kIfPart);
      return;
    case kOpElse:
      if (!inIf) return scanner.Fail("unexpected ELSE");
      open_.back() = kElsePart;
      return;
    case kOpEndif:
      if (!inBlock) return scanner.Fail("unexpected ENDIF");
      open_.pop_back();
      return;
    case kOpLoop:
    case kOpRep:
      if (loops_ == kArbMaxLoopDepth) return scanner.Fail("loops nested too deeply");
      open_.push_back(kLoop);
      ++loops_;
      return;
    case kOpEndloop:
    case kOpEndrep:
      if (open_.empty() || open_.back() != kLoop)
        return scanner.Fail(opcode == kOpEndloop ? "unexpected ENDLOOP" : "unexpected ENDREP");
      open_.pop_back();
      --loops_;
      return;
    case kOpBrk:
      if (loops_ == 0) scanner.Fail("BRK outside a loop");
      return;
    default:
      return;
  }
}

void ArbFlowNesting::Close(ArbScanner& scanner) {
  if (!open_.empty()) scanner.Fail(open_.back() == kLoop ? "missing ENDLOOP" : "missing ENDIF");
}

void ResolveArbFlowControl(ArbParser& parser) { FlowPass(parser).Run(); }

bool ArbFlowBalanced(const std::vector<ArbInstruction>& records) {
  std::vector<std::uint16_t> open;  // opening opcodes; ELSE replaces its IF
  std::size_t loops = 0;
  for (const ArbInstruction& r : records) {
    if (r.opcode == kOpBra || (r.opcode == kOpFunction && !open.empty())) return false;
    if (r.opcode == kOpBrk && loops == 0) return false;
    const std::uint16_t top = open.empty() ? 0 : open.back();
    switch (RoleOf(r.opcode)) {
      case Role::kOpen:
        open.push_back(r.opcode);
        loops += r.opcode != kOpIf;
        break;
      case Role::kElse:
        if (top != kOpIf) return false;
        open.back() = kOpElse;
        break;
      case Role::kClose: {
        const bool paired = r.opcode == kOpEndif ? (top == kOpIf || top == kOpElse)
                            : r.opcode == kOpEndloop ? top == kOpLoop
                                                     : top == kOpLoopUntilBreak;
        if (!paired) return false;
        loops -= r.opcode != kOpEndif;
        open.pop_back();
        break;
      }
      case Role::kPlain:
        break;
    }
  }
  return open.empty();
}

}  // namespace orv::arb
