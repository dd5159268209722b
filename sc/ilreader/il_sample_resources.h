// What the sampling, fetch and resource-query handlers know about the
// shader's resources: the per-id resource and UAV records the declarations
// fill, the declared-resource set, the stage offsets of resource and sampler
// ids, and the checks every id from the stream passes before it indexes a
// table. The translation driver owns one `IlResourceTable` per shader.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class CFG;
class IRInst;

// Resource and UAV ids at or past the chip's limits fail with this status,
// as their declarations do.
inline constexpr int32_t kStatusResourceId = 5;

struct IlResourceRecord {
  uint32_t kind = 0;          // 1, or 2 for a declaration with bit 31
  uint32_t dimension = 0;     // IL dimension code (7 buffer, 8-10 arrays, 4/12/13 cubes)
  uint32_t mode = 0;          // the mode byte: results are scaled by the id
  uint32_t stride = 0;        // structured buffers, in dwords
  uint32_t used = 0;
  uint32_t samplerClass = 0;  // 3 textures, 1 raw buffer, 2 structured buffer
};

struct IlUavRecord {
  uint32_t kind = 0;  // 0 undeclared, 1 raw, 2 structured, 3 typed
  uint32_t dimension = 0;
  uint32_t format = 0;
  uint32_t stride = 0;  // dwords
};

class IlResourceTable {
 public:
  // Records 0 .. limit: the one at the limit is the reserved slot the
  // extended forms take their dimension through.
  IlResourceTable(int32_t resourceLimit, int32_t uavLimit);
  // Sized by the compiler's chip model.
  explicit IlResourceTable(const CFG* cfg);

  int32_t ResourceLimit() const { return resourceLimit_; }
  int32_t UavLimit() const { return uavLimit_; }
  // Null outside 0 .. limit.
  IlResourceRecord* Resource(int32_t id);
  IlUavRecord* Uav(int32_t id);
  IlResourceRecord* ReservedResource() { return &resources_[static_cast<uint32_t>(resourceLimit_)]; }
  IlUavRecord* ReservedUav() { return &uavs_[static_cast<uint32_t>(uavLimit_)]; }
  // False outside 0 .. limit - 1.
  bool IsDeclared(int32_t id) const;
  void Declare(int32_t id);

 private:
  int32_t resourceLimit_;
  int32_t uavLimit_;
  std::vector<IlResourceRecord> resources_;
  std::vector<IlUavRecord> uavs_;
  std::vector<bool> declared_;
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
