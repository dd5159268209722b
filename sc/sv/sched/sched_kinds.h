// Instruction and operand classes the scheduler reads: memory kinds, the
// ready list of an instruction, barriers and edge latencies.
#pragma once

#include "sc/core/compiler.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sched/sc_inst_scheduler.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

// Sorts instructions into the classes that drive the schedule: which ready list a node waits in,
// what counts as a barrier, and how long an edge takes. The predicates build on each other, so a
// change to the vector memory test also moves nodes between lists and alters latencies.
inline bool SCIsMemoryState(SCOperandKind kind) {
  // Relies on the memory states being declared without a gap from MemLds to MemWaveSync; a kind
  // inserted between them becomes tracked.
  return kind >= SCOperandKind::MemLds && kind <= SCOperandKind::MemWaveSync;
}

inline bool SCSchedIsVectorMemory(const SCInst* i) { return i->IsVector() && i->IsMemory() && !i->IsDataShare(); }
inline bool SCSchedIsVectorMemoryLoad(const SCInst* i) { return SCSchedIsVectorMemory(i) && i->IsLoad(); }
inline bool SCSchedIsShareLoad(const SCInst* i) { return i->IsVector() && i->IsDataShare() && i->IsLoad(); }
inline bool SCSchedIsScalarLoad(const SCInst* i) { return i->IsScalar() && i->IsLoad(); }
inline bool SCSchedReturnsVector(const SCInst* i) { return SCOperand::IsKind1Or7(i->GetDstOperand(0)); }

inline bool SCSchedIsBarrier(const SCInst* i) {
  if (i->opcode == SCOpcode::killz || i->opcode == SCOpcode::killnz) return true;
  const SCOperand* d = i->GetDstOperand(0);
  // Other export targets, and an export without a destination, are no barrier, though they still
  // go to the kExportKill list.
  return i->IsExport() && d && (d->kind == SCOperandKind::ExportPosition || d->kind == SCOperandKind::ExportEs);
}

inline SCSchedList SCSchedListOf(const SCInst* i) {
  if (i->opcode == SCOpcode::killz || i->opcode == SCOpcode::killnz || i->IsExport()) return SCSchedList::kExportKill;
  if (SCSchedIsVectorMemory(i)) {
    // An atomic that returns no vector result is listed like a store; one that does return it is
    // listed like a load. Testing stores first settles instructions that count as both.
    if (i->IsStore() || (i->IsAtomic() && !SCSchedReturnsVector(i))) return SCSchedList::kExportKill;
    if (i->IsLoad() || i->IsAtomic()) return SCSchedList::kVectorMemory;
  }
  if (i->IsVector() && i->IsDataShare()) {
    if (i->IsStore() || (i->IsAtomic() && !SCSchedReturnsVector(i))) return SCSchedList::kShareStore;
    if (i->IsLoad() || i->IsAtomic()) return SCSchedList::kShareLoad;
  }
  if (SCSchedIsScalarLoad(i)) return SCSchedList::kScalarMemory;
  return SCSchedList::kOther;
}

inline bool SCSchedIsVertexStage(const Compiler* c) { return c->scShaderInfo && c->scShaderInfo->IsVertexStage(); }

// Latency of an edge from a to b.
inline int32_t SCSchedEdgeLatency(const SCSchedNode* a, const SCSchedNode* b) {
  int32_t latency = 1;
  if (SCSchedIsVectorMemoryLoad(a->inst)) {
    latency = kSCVectorMemoryLatency;
  } else if (SCSchedIsShareLoad(a->inst) || SCSchedIsScalarLoad(a->inst)) {
    latency = kSCShortLatency;
  }
  // Comes last and therefore replaces the producer's latency instead of taking the larger one. The
  // edge kind plays no part.
  if (b->inst->IsVector() && b->inst->IsLoad() && a->WritesScalar()) latency = kSCShortLatency;
  return latency;
}

// A null operand counts as 0 dwords; 6 bytes count as 2.
inline int32_t SCSchedDwords(const SCOperand* r) { return r ? (r->size + 3) / 4 : 0; }

}  // namespace orv::sc
