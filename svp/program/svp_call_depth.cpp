#include "svp/program/svp_call_depth.h"

#include <unordered_map>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"

namespace orv::svp {
namespace {

constexpr uint32_t kFunc = il::IlOpcodeByName("func");
constexpr uint32_t kCall = il::IlOpcodeByName("call");
constexpr uint32_t kCallnz = il::IlOpcodeByName("callnz");

struct Graph {
  // Body 0 is the main program, body f + 1 the f-th func.
  std::vector<std::vector<uint32_t>> calls;  // labels each body calls
  std::unordered_map<uint32_t, uint32_t> bodyOf;  // label -> body
  std::vector<uint8_t> state;  // 0 unseen, 1 on the walk, 2 done
  std::vector<uint32_t> depth;  // calls nested below a done body
  uint32_t maxDepth = 0;

  // Depth below `body`, or UINT32_MAX for a cycle or a chain past the limit.
  // The walk itself never goes deeper than maxDepth + 1 bodies.
  uint32_t Walk(uint32_t body, uint32_t level) {
    if (state[body] == 2) return depth[body];
    if (state[body] == 1 || level > maxDepth) return UINT32_MAX;
    state[body] = 1;
    uint32_t below = 0;
    for (uint32_t label : calls[body]) {
      auto it = bodyOf.find(label);
      if (it == bodyOf.end()) continue;
      const uint32_t d = Walk(it->second, level + 1);
      if (d == UINT32_MAX || d + 1 > maxDepth) return UINT32_MAX;
      below = d + 1 > below ? d + 1 : below;
    }
    state[body] = 2;
    depth[body] = below;
    return below;
  }
};

}  // namespace

int svpCheckCallDepth(const uint32_t* tokens, uint32_t tokenCount, const uint32_t* lengths, uint32_t count,
                      uint32_t maxDepth) {
  Graph g;
  g.maxDepth = maxDepth;
  g.calls.emplace_back();
  uint64_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (lengths[i] == 0 || at + lengths[i] > tokenCount) return 1;
    const uint32_t* t = tokens + at;
    const uint32_t opcode = t[0] & 0xFFFF;
    if (opcode == kFunc && lengths[i] > 1) {
      g.bodyOf.emplace(t[1], uint32_t(g.calls.size()));
      g.calls.emplace_back();
    } else if (opcode == kCall && lengths[i] > 1) {
      g.calls.back().push_back(t[1]);
    } else if (opcode == kCallnz) {
      g.calls.back().push_back(t[lengths[i] - 1]);
    }
    at += lengths[i];
  }
  g.state.assign(g.calls.size(), 0);
  g.depth.assign(g.calls.size(), 0);
  // Every body, not only those main reaches: a cycle anywhere is refused.
  for (uint32_t body = 0; body < g.calls.size(); ++body)
    if (g.Walk(body, body == 0 ? 0 : 1) == UINT32_MAX) return 1;
  return 0;
}

}  // namespace orv::svp
