#include "arb/arb_flow.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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
constexpr std::uint16_t kNegatedBase[] = {kCondNe, kCondLt, kCondLe, kCondGt, kCondGe, kCondEq, kCondFl, kCondTr};
std::uint16_t NegateCondition(std::uint16_t rule) {
  if (rule < kCondEq || rule > kCondLast) return 147;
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

struct Branch {
  std::size_t position;
  std::size_t target = 0;
  ArbVariable* flag;
  ArbConditionTest condition;
  bool restore = false;
};

struct Insertion {
  std::size_t before;  // index, in the list as it was, of the record it goes in front of
  ArbInstruction record;
};

class FlowPass {
 public:
  explicit FlowPass(ArbParser& parser)
      : p_(parser), s_(parser.Scanner()), records_(parser.Instructions().Records()),
        cap_(ArbFlowInsertionCap(records_.size())) {}

  void Run() {
    NumberDepths(records_);
    if (!CollectBranches() || !ResolveLabels()) return;
    for (std::size_t i = 0; i < branches_.size(); ++i)
      if (!Convert(i)) return;
    ExtractAndTrim();
    p_.Instructions().Bytes().resize(records_.size());
  }

 private:
  static ArbInstruction Internal(std::uint16_t opcode) {
    ArbInstruction r;
    r.opcode = opcode;
    r.alu = true;
    return r;
  }
  static ArbInstruction Save(ArbVariable* into) {
    ArbInstruction r = Internal(kOpSaveCondition);
    r.dst.variable = into;
    r.dst.writeMask = kMaskXyzw;
    return r;
  }
  static ArbInstruction Load(ArbVariable* from) {
    ArbInstruction r = Internal(kOpLoadCondition);
    r.src[0].variable = from;
    r.src[0].swizzle = kIdentitySwizzle;
    return r;
  }
  static ArbInstruction Test(std::uint16_t opcode, std::uint16_t rule, const ArbSwizzle& swizzle) {
    ArbInstruction r = Internal(opcode);
    r.condition.rule = rule;
    r.condition.swizzle = swizzle;
    return r;
  }
  ArbVariable* Literal(ArbVariable*& slot, float value) {
    if (!slot) slot = &NewLiteralParameter(p_, {value, value, value, value});
    return slot;
  }

  void Put(std::size_t before, const ArbInstruction& record) { pending_.push_back({before, record}); }
  // Replaces a record in place, keeping the ALU and texture counts.
  void Replace(std::size_t i, const ArbInstruction& record) {
    Count(records_[i], -1);
    records_[i] = record;
    Count(record, +1);
  }
  void Count(const ArbInstruction& r, int sign) {
    ArbParseState& state = p_.State();
    (r.alu ? state.aluRecords : state.textureRecords) += static_cast<std::uint32_t>(sign);
  }
  bool Grow(std::size_t records) {
    added_ += records;
    if (added_ <= cap_) return true;
    s_.Fail("too many instructions");
    return false;
  }

  // Applies the pending insertions in one pass and moves the later
  // branches' positions and targets with their records.
  bool Flush() {
    if (pending_.empty()) return true;
    if (!Grow(pending_.size())) return false;
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Insertion& a, const Insertion& b) { return a.before < b.before; });
    std::vector<ArbInstruction> out;
    out.reserve(records_.size() + pending_.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i <= records_.size(); ++i) {
      for (; k < pending_.size() && pending_[k].before == i; ++k) {
        Count(pending_[k].record, +1);
        out.push_back(pending_[k].record);
      }
      if (i < records_.size()) out.push_back(records_[i]);
    }
    const auto moved = [&](std::size_t i) {
      return i + static_cast<std::size_t>(std::upper_bound(pending_.begin(), pending_.end(), i,
                                                           [](std::size_t v, const Insertion& e) { return v < e.before; }) -
                                          pending_.begin());
    };
    for (Branch& b : branches_) {
      b.position = moved(b.position);
      b.target = moved(b.target);
    }
    records_.swap(out);
    pending_.clear();
    NumberDepths(records_);
    return true;
  }

  bool CollectBranches() {
    ArbParseState& state = p_.State();
    x_ = &NewInternalTemporary(p_);
    const bool hasMain = state.mainLabelSeen && state.mainLabelPosition < records_.size();
    if (hasMain) {
      // Code before "main" is dropped, and with it anything that opens a block around it.
      if (records_[state.mainLabelPosition].depth != 0) {
        s_.Fail("main label inside a block is not supported");
        return false;
      }
      mainLabel_ = records_[state.mainLabelPosition].labelNumber;
    }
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
    }
    // Every flag reads zero until its branch saves into it; the main program
    // starts after its label, so the zeroing goes there.
    const std::size_t start = hasMain ? state.mainLabelPosition + 1 : 0;
    for (auto b = branches_.rbegin(); b != branches_.rend(); ++b) {
      ArbInstruction mov = Internal(kOpMov);
      mov.dst.variable = b->flag;
      mov.dst.writeMask = kMaskXyzw;
      mov.src[0].variable = Literal(zero_, 0.0f);
      mov.src[0].swizzle = kIdentitySwizzle;
      Put(start, mov);
    }
    return Flush();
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
      if (!find(records_[b.position], b.target)) return false;
      records_[b.position].labelNumber = records_[b.target].labelNumber;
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

  // The walk over the records after a branch while it leaves enclosing
  // blocks: each end met below the current depth closes the new IF before
  // it and opens it again after it; a loop's end breaks out of the loop
  // when the branch was taken. Returns false after an error.
  // Forward walks go to the label (`floor` unset), backward ones up to the
  // label's depth.
  bool LeaveBlocks(const Branch& b, std::size_t& j, std::uint32_t& depth, std::size_t stop,
                   std::optional<std::uint32_t> floor) {
    const std::uint16_t negated = NegateCondition(b.condition.rule);
    while (j < stop && (!floor || depth > *floor)) {
      const ArbInstruction& r = records_[j];
      if (r.depth >= depth) {
        // The ELSE of a block around the branch would pair with the new IF.
        if (r.opcode == kOpElse && r.depth == depth + 1) {
          s_.Fail("branch out of an IF block with ELSE is not supported");
          return false;
        }
        ++j;
        continue;
      }
      if (RoleOf(r.opcode) != Role::kClose) break;
      Put(j, Internal(kOpEndif));
      if (IsLoopEnd(r.opcode)) {
        Put(j, Save(x_));
        Put(j, Load(b.flag));
        Put(j, Test(kOpBrk, b.condition.rule, b.condition.swizzle));
        Put(j, Load(x_));
        Put(j + 1, Test(kOpIf, negated, b.condition.swizzle));
        Put(j + 1, Load(x_));
      } else {
        Put(j + 1, Save(x_));
        Put(j + 1, Load(b.flag));
        Put(j + 1, Test(kOpIf, negated, b.condition.swizzle));
        Put(j + 1, Load(x_));
      }
      --depth;
      ++j;
    }
    return true;
  }

  bool Convert(std::size_t index) {
    Branch& b = branches_[index];
    const std::size_t p = b.position, t = b.target;
    const std::uint32_t d = records_[p].depth, labelDepth = records_[t].depth;
    const auto inward = [&] {
      s_.Fail("inward branch is not supported");
      return false;
    };
    if (labelDepth > d) return inward();
    if (t < p) {
      // The label's block must hold the branch.
      for (std::size_t j = t + 1; j < p; ++j)
        if (records_[j].depth < labelDepth || (records_[j].opcode == kOpElse && records_[j].depth == labelDepth + 1))
          return inward();
      Put(t + 1, Internal(kOpLoopUntilBreak));
    }
    if (b.condition.rule == 0) {
      // With the condition register at 1.0, GT always holds.
      if (!cc_) cc_ = &NewInternalTemporary(p_);
      Put(p, Save(cc_));
      Put(p, Load(Literal(one_, 1.0f)));
      b.condition.rule = kCondGt;
      b.condition.swizzle = kIdentitySwizzle;
      b.restore = true;
    }
    const ArbInstruction open = Test(kOpIf, NegateCondition(b.condition.rule), b.condition.swizzle);
    std::uint32_t depth = d;
    std::size_t j = p + 1;
    if (p < t) {
      Put(p, Save(b.flag));
      Replace(p, open);
      if (!LeaveBlocks(b, j, depth, t, std::nullopt)) return false;
      if (j < t || records_[t].depth > depth) return inward();
      Put(t, Internal(kOpEndif));
      if (b.restore) Put(t, Load(cc_));
    } else {
      Replace(p, Save(b.flag));
      Put(p + 1, open);
      if (!LeaveBlocks(b, j, depth, records_.size(), labelDepth)) return false;
      // Stopping at the label's depth keeps the loop's end in the block of its start.
      Put(j, Internal(kOpEndif));
      Put(j, Save(x_));
      Put(j, Load(b.flag));
      Put(j, Test(kOpBrk, NegateCondition(b.condition.rule), b.condition.swizzle));
      Put(j, Load(x_));
      if (b.restore) Put(j, Load(cc_));
      Put(j, Internal(kOpEndLoopUntilBreak));
      Put(j, Load(x_));
    }
    return Flush();
  }

  // Copies each called subroutine behind the main program as a function,
  // then keeps only the main program: from "main" to its first return.
  void ExtractAndTrim() {
    std::unordered_map<std::string_view, std::size_t> labels;
    for (std::size_t i = 0; i < records_.size(); ++i)
      if (records_[i].opcode == kOpLabel) labels.emplace(LabelName(p_, records_[i]), i);
    std::unordered_set<std::string_view> called(calledNames_.begin(), calledNames_.end());
    // A subroutine ends at an unconditional RET or a label at its own level,
    // or where its block ends; labels only branched to stay inside it.
    const auto ends = [&](const ArbInstruction& r, std::uint32_t base) {
      if (r.depth < base || (r.opcode == kOpElse && r.depth == base + 1)) return true;
      return r.opcode == kOpLabel && r.depth == base &&
             (called.count(LabelName(p_, r)) || !branchTargets_.count(r.labelNumber));
    };
    std::vector<ArbInstruction> functions;
    for (const std::string_view name : calledNames_) {
      const std::size_t at = labels.at(name);
      const std::uint32_t base = records_[at].depth;
      ArbInstruction entry = records_[at];
      entry.opcode = kOpFunction;
      functions.push_back(entry);
      bool returned = false;
      for (std::size_t j = at + 1; j < records_.size() && !ends(records_[j], base); ++j) {
        functions.push_back(records_[j]);
        if (records_[j].opcode == kOpRet && records_[j].condition.rule == 0 && records_[j].depth == base) {
          returned = true;
          break;
        }
      }
      if (!returned) functions.push_back(Internal(kOpRet));
      if (added_ + functions.size() > cap_) {
        s_.Fail("too many instructions");
        return;
      }
    }
    std::size_t first = 0;
    if (mainLabel_)
      while (first < records_.size() && !(records_[first].opcode == kOpLabel && records_[first].labelNumber == *mainLabel_))
        ++first;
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
  std::vector<Insertion> pending_;
  std::vector<Branch> branches_;
  std::vector<std::string_view> calledNames_;
  std::unordered_set<std::uint32_t> branchTargets_;
  std::optional<std::uint32_t> mainLabel_;
  ArbVariable* x_ = nullptr;
  ArbVariable* zero_ = nullptr;
  ArbVariable* one_ = nullptr;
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
