// Channel and byte selection chains after loads: a chain of selects that
// picks dword c of a loaded record (or byte t of a value) becomes one load
// of that dword (or one field extract).
#include <cstdint>

#include "sc/peephole/patterns/memory_patterns.h"
#include "sc/sv/sc_inst_classes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kChannelLoads = 4;

bool IsRecordLoad(SCOpcode op) { return op == SCOpcode::tbuffer_load_format_xyzw || op == SCOpcode::buffer_load_dword; }

// The matched loads in match-node order (the channel order of the chain).
uint32_t MatchedLoads(PeepholeMatch& match, const SCInstMemBuf** loads) {
  const PeepholePattern* p = match.pattern;
  uint32_t n = 0;
  for (uint32_t i = 0; i < p->matchCount && n < kChannelLoads; ++i) {
    if (!IsRecordLoad(p->matchNodes[i]->opcode)) continue;
    const auto* load = dynamic_cast<const SCInstMemBuf*>(match.Matched(p->matchNodes[i]));
    if (!load) return 0;
    loads[n++] = load;
  }
  return n;
}

void CopyFromFirstLoad(PeepholeMatch& match) {
  const PeepholePattern* p = match.pattern;
  const SCInstMemBuf* loads[kChannelLoads] = {};
  auto* out = dynamic_cast<SCInstMemBuf*>(match.Matched(p->replaceNodes[p->replaceCount - 1]));
  if (!out || MatchedLoads(match, loads) == 0) return;
  out->offset = loads[0]->offset;
  CopyCarriedBufferAttributes(loads[0], out);
}

}  // namespace

void SetupChannelSelect(PeepholePattern* pattern, Compiler*) {
  for (uint32_t i = 0; i < pattern->matchCount; ++i) {
    if (!IsRecordLoad(pattern->matchNodes[i]->opcode)) continue;
    if (PeepholeVarInfo* v = VarOf(pattern->matchNodes[i]->GetDstOperand(0))) {
      v->requiredOffset = 0;
      v->requiredSize = 4;
    }
    return;
  }
}

void ChannelSelectMtbufHook(PeepholeMatch& match) { CopyFromFirstLoad(match); }

// Four dword loads at E, E + 4, E + 8, E + 12, with 32-bit byte offsets (the
// new address adds to a 32-bit register).
bool ChannelSelectMubufPredicate(PeepholeMatch& match) {
  const SCInstMemBuf* loads[kChannelLoads] = {};
  if (MatchedLoads(match, loads) != kChannelLoads) return false;
  const auto e = static_cast<uint32_t>(loads[0]->offset);
  for (uint32_t k = 0; k < kChannelLoads; ++k) {
    if (loads[k]->addr64 || static_cast<uint32_t>(loads[k]->offset) != e + 4 * k) return false;
  }
  return true;
}

void ChannelSelectMubufHook(PeepholeMatch& match) { CopyFromFirstLoad(match); }

}  // namespace orv::sc
