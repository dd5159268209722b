// What the Tovan scheduling models need to know of the chip family beyond the
// common chip-model interface. The family's chip model implements it and
// hands it to CreateTovanSchedulingModels; without one the models use the
// answers of the oldest generations.
#pragma once

#include <cstdint>

namespace orv::sc {

class IRInst;

class TovanChipRules {
 public:
  virtual ~TovanChipRules() = default;
  // At most two constant pairs (register, x/y or z/w half) per group.
  virtual bool UsesConstantPairRule() const { return false; }
  // Two index-register writers may share a group.
  virtual bool IndexWritersShareGroup() const { return true; }
  // A multiply may issue with the multiply(-add) that consumes it.
  virtual bool PairsDependentMultiplies() const { return false; }
  // Adjusts the interpolator source of IrInterpXY / IrInterpZW.
  virtual void AdjustInterpolator(IRInst*) const {}
  // The export key is one of the stage's stream outputs.
  virtual bool IsStreamOutput(int32_t /*exportKey*/) const { return false; }
};

}  // namespace orv::sc
