// What the sampling, fetch and resource-query handlers know about the
// shader's resources: the per-id resource and UAV records the declarations
// fill, the declared-resource set, the stage offsets of resource and sampler
// ids, and the checks every id from the stream passes before it indexes a
// table. The translation driver owns one `IlResourceTable` per shader.
#pragma once

#include <cstdint>
#include <memory>

#include "sc/ilreader/il_decl.h"

namespace orv::sc {

class CFG;
class IRInst;

// The declarations' resource and UAV tables (il_decl.h) as the sampling,
// fetch and query handlers read them: one set of records per shader, filled
// by the declarations and read here.
class IlResourceTable {
 public:
  // A view of `tables` as BeginDeclarations sized them.
  explicit IlResourceTable(IlDeclTables& tables);
  // Owns tables sized by the compiler's chip model.
  explicit IlResourceTable(const CFG* cfg);

  int32_t ResourceLimit() const { return static_cast<int32_t>(tables_->declaredResources.size()); }
  int32_t UavLimit() const { return static_cast<int32_t>(tables_->uavs.size()) - 1; }
  // Records 0 .. limit: the one at the limit is the reserved slot the
  // extended forms take their dimension through. Null outside.
  IlResourceRecord* Resource(int32_t id);
  IlUavRecord* Uav(int32_t id);
  IlResourceRecord* ReservedResource() { return Resource(ResourceLimit()); }
  IlUavRecord* ReservedUav() { return Uav(UavLimit()); }
  // False outside 0 .. limit - 1.
  bool IsDeclared(int32_t id) const;
  void Declare(int32_t id);

 private:
  std::unique_ptr<IlDeclTables> owned_;
  IlDeclTables* tables_;
};

// Stage offsets of resource (A) and sampler (B) ids: when the request's
// vertex and pixel sides are different programs, the chip's stage value of
// the side the shader belongs to (pixel when the CFG follows another
// program, CFG flag 17, 20 or 21) is added.
int32_t AddStageValueA(const CFG* cfg, int32_t value);
int32_t AddStageValueB(const CFG* cfg, int32_t value);

// The id itself; fails with 5 (the instruction's offset as value) at or past
// the table's limit or below 0.
int32_t CheckResourceId(const CFG* cfg, const IlResourceTable& table, int32_t id);
int32_t CheckUavId(const CFG* cfg, const IlResourceTable& table, int32_t id);

// Fields of a fetch instruction the back end reads beside its resource and
// sampler state: the resource class (0 kind-1 texture, 1 kind-2 or plain
// load, 2 other), the gather component and the three residency bits.
void SetFetchResourceClass(IRInst* inst, uint32_t resourceClass);
uint32_t FetchResourceClass(const IRInst* inst);
void SetFetchGatherComponent(IRInst* inst, uint32_t component);
uint32_t FetchGatherComponent(const IRInst* inst);
// Bits 0-2: residency bits 5, 6 and 7 of the extended token.
void SetFetchResidency(IRInst* inst, uint32_t bits);
uint32_t FetchResidency(const IRInst* inst);

}  // namespace orv::sc
