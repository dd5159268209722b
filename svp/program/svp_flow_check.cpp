#include "svp/program/svp_flow_check.h"

#include <unordered_map>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "svp/program/svp_divergent_calls.h"
#include "svp/program/svp_flow_roles.h"

namespace orv::svp {

namespace {

using Role = SvpFlowRole;

constexpr uint32_t kRetDyn = il::IlOpcodeByName("ret_dyn");
constexpr uint32_t kRetLogicalZ = il::IlOpcodeByName("ret_logicalz");
constexpr uint32_t kRetLogicalNZ = il::IlOpcodeByName("ret_logicalnz");

// Switch forms play no part in this check: they fall to the default.
Role RoleOf(const SvpDecodedInst& f) { return svpFlowRole(SvpOpcode(f)); }

enum class Block : uint8_t { kIf, kIfElse, kCounted, kWhile };

// One body: the main program (label kMain) or a function.
struct Body {
  uint32_t ownDepth = 0;  // counted loops nested inside the body itself
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // {label, counted loops open at the call}
};
constexpr uint32_t kMain = 0xFFFFFFFFu;

struct Shape {
  std::vector<Block> open;
  uint32_t counted = 0;
  bool endmain = false;
  bool inFunction = false;
  uint32_t label = kMain;
  std::unordered_map<uint32_t, Body> bodies;

  bool LoopOpen() const {
    for (Block b : open)
      if (b == Block::kCounted || b == Block::kWhile) return true;
    return false;
  }
  bool CloseIf() {
    if (open.empty() || (open.back() != Block::kIf && open.back() != Block::kIfElse)) return false;
    open.pop_back();
    return true;
  }
  bool CloseLoop() {
    if (open.empty() || (open.back() != Block::kCounted && open.back() != Block::kWhile)) return false;
    if (open.back() == Block::kCounted) --counted;
    open.pop_back();
    return true;
  }
  // Whether the instruction fits the blocks open so far.
  bool Step(const SvpDecodedInst& f) {
    Body& body = bodies[label];
    switch (RoleOf(f)) {
      case Role::kIf: open.push_back(Block::kIf); return true;
      case Role::kElse:
        if (open.empty() || open.back() != Block::kIf) return false;
        open.back() = Block::kIfElse;
        return true;
      case Role::kEndif: return CloseIf();
      case Role::kCountedLoop:
        open.push_back(Block::kCounted);
        ++counted;
        if (counted > body.ownDepth) body.ownDepth = counted;
        return true;
      case Role::kWhileLoop: open.push_back(Block::kWhile); return true;
      case Role::kEndloop: return CloseLoop();
      case Role::kBreak:
      case Role::kContinue: return LoopOpen();
      case Role::kCall:
      case Role::kCallnz: body.calls.push_back({svpFlowLabel(f), counted}); return true;
      case Role::kRet:
        if (!endmain || !inFunction || !open.empty()) return false;
        inFunction = false;
        return true;
      case Role::kEndmain:
        if (endmain || !open.empty()) return false;
        endmain = true;
        return true;
      case Role::kFunc:
        if (!endmain || inFunction || !open.empty()) return false;
        inFunction = true;
        label = svpFlowLabel(f);
        // A second func of a label runs as the first one's body.
        if (bodies.count(label)) label = kMain - 1 - uint32_t(bodies.size());
        return true;
      default: return true;
    }
  }

  // Counted loops open at the deepest point below `label`; calls nest at
  // most as deep as the call analysis allows and never form a cycle.
  uint32_t Depth(uint32_t which, std::unordered_map<uint32_t, uint32_t>& memo, uint32_t level) {
    auto known = memo.find(which);
    if (known != memo.end()) return known->second;
    auto it = bodies.find(which);
    if (it == bodies.end() || level > kSvpMaxCallDepth) return 0;
    uint32_t deepest = it->second.ownDepth;
    for (const auto& [callee, around] : it->second.calls) {
      const uint32_t d = around + Depth(callee, memo, level + 1);
      if (d > deepest) deepest = d;
    }
    memo[which] = deepest;
    return deepest;
  }
};

}  // namespace

bool svpHasFlow(const SvpDecodedInst* forms, uint32_t count) {
  for (uint32_t i = 0; forms && i < count; ++i) {
    const Role r = RoleOf(forms[i]);
    if (r != Role::kNone && r != Role::kEndmain) return true;
    const uint32_t op = SvpOpcode(forms[i]);
    if (op == kRetDyn || op == kRetLogicalZ || op == kRetLogicalNZ) return true;
  }
  return false;
}

int svpCheckFlowShape(const SvpDecodedInst* forms, uint32_t count, uint32_t loopRecords) {
  if (!forms) return count == 0 ? 0 : 1;
  Shape s;
  for (uint32_t i = 0; i < count; ++i)
    if (!s.Step(forms[i])) return 1;
  if (!s.open.empty() || s.inFunction) return 1;
  std::unordered_map<uint32_t, uint32_t> memo;
  return s.Depth(kMain, memo, 0) > loopRecords ? 1 : 0;
}

}  // namespace orv::svp
