/*
 * Backs the resource lookups of the sampling, fetch and query handlers and packs their extra
 * fields into words of the fetch instruction. An `IlResourceTable` works through one pointer,
 * which names either the caller's declaration tables or a set the object owns. Lookups answer an
 * id outside the tables with null or false, while the two check functions stop the compile, so an
 * id from the stream goes through a check before its record is used.
 */
#include "sc/ilreader/il_sample_resources.h"

#include <algorithm>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {
namespace {

// The pixel side when the shader follows another program of the request.
int32_t StageSide(const CFG* cfg) { return cfg->TestFlag(17) || cfg->TestFlag(20) || cfg->TestFlag(21) ? 2 : 0; }

// Without a request the sides count as equal, so no stage value is added.
bool SidesDiffer(const Compiler* c) { return c->request && c->request->vertexSide != c->request->pixelSide; }

[[noreturn]] void FailId(const CFG* cfg) {
  cfg->compiler->Fail(kStatusResourceId, static_cast<uint32_t>(cfg->ilPosition));
}

}  // namespace

IlResourceTable::IlResourceTable(IlDeclTables& tables) : tables_(&tables) {}

// `owned_` is declared before `tables_`, so it is built first and its pointer is valid here; the
// order of the members matters.
IlResourceTable::IlResourceTable(const CFG* cfg)
    : owned_(std::make_unique<IlDeclTables>()), tables_(owned_.get()) {
  SizeResourceTables(*tables_, *cfg->compiler->chip);
}

// The limit itself is accepted because it names the reserved slot. With a limit of 128, ids 0 to
// 128 give a record and 129 gives null.
IlResourceRecord* IlResourceTable::Resource(int32_t id) {
  return id >= 0 && id <= ResourceLimit() ? &tables_->resources[static_cast<uint32_t>(id)] : nullptr;
}

IlUavRecord* IlResourceTable::Uav(int32_t id) {
  return id >= 0 && id <= UavLimit() ? &tables_->uavs[static_cast<uint32_t>(id)] : nullptr;
}

bool IlResourceTable::IsDeclared(int32_t id) const {
  return id >= 0 && id < ResourceLimit() && tables_->declaredResources[static_cast<uint32_t>(id)];
}

// Ids outside the range, the reserved slot included, are ignored without an error.
void IlResourceTable::Declare(int32_t id) {
  if (id >= 0 && id < ResourceLimit()) tables_->declaredResources[static_cast<uint32_t>(id)] = 1;
}

int32_t AddStageValueA(const CFG* cfg, int32_t value) {
  Compiler* c = cfg->compiler;
  return SidesDiffer(c) ? value + c->chip->GetStageValueA(c, StageSide(cfg)) : value;
}

int32_t AddStageValueB(const CFG* cfg, int32_t value) {
  Compiler* c = cfg->compiler;
  return SidesDiffer(c) ? value + c->chip->GetStageValueB(c, StageSide(cfg)) : value;
}

// Stricter than `Resource`: the limit itself fails too, so a stream id cannot reach the reserved
// slot.
int32_t CheckResourceId(const CFG* cfg, const IlResourceTable& table, int32_t id) {
  if (id < 0 || id >= table.ResourceLimit()) FailId(cfg);
  return id;
}

int32_t CheckUavId(const CFG* cfg, const IlResourceTable& table, int32_t id) {
  if (id < 0 || id >= table.UavLimit()) FailId(cfg);
  return id;
}

// Per-opcode words of texture instructions that nothing else uses.
constexpr uint32_t kWordResourceClass = 17, kWordGatherResidency = 18;

void SetFetchResourceClass(IRInst* inst, uint32_t resourceClass) { inst->OpWord(kWordResourceClass) = resourceClass; }
uint32_t FetchResourceClass(const IRInst* inst) { return inst->OpWord(kWordResourceClass); }

// The component shares its word with the residency bits, so only the low byte is replaced and the
// two setters work in either order.
void SetFetchGatherComponent(IRInst* inst, uint32_t component) {
  uint32_t& w = inst->OpWord(kWordGatherResidency);
  w = (w & ~0xFFu) | (component & 0xFF);
}
uint32_t FetchGatherComponent(const IRInst* inst) { return inst->OpWord(kWordGatherResidency) & 0xFF; }

// Each bit gets a byte of its own above the component: bits 0b101 become 0x01000100. Clearing the
// upper bytes first keeps bits of an earlier call from surviving the OR.
void SetFetchResidency(IRInst* inst, uint32_t bits) {
  uint32_t& w = inst->OpWord(kWordGatherResidency);
  w &= 0xFFu;
  for (uint32_t b = 0; b < 3; ++b) w |= ((bits >> b) & 1u) << (8 * (b + 1));
}
uint32_t FetchResidency(const IRInst* inst) {
  const uint32_t w = inst->OpWord(kWordGatherResidency);
  return (w >> 8 & 1) | (w >> 16 & 1) << 1 | (w >> 24 & 1) << 2;
}

}  // namespace orv::sc
