// The product's front-end factory for the export benchmarks; while warm, it
// keeps one reference to every context it hands out, so later calls find it
// in the context cache.
#pragma once

#include <algorithm>
#include <vector>

#include "gl/program/front_end_adapter.h"

namespace orv::bench {

class HoldingFactory final : public FrontEndFactory {
 public:
  explicit HoldingFactory(bool warm = false) : warm(warm) {}
  ~HoldingFactory() override { Drop(); }
  FrontEndContext* GetOrCreate(const CapabilityBlock& capabilities, const FrontEndOptions& options,
                               const ChipKey& key) override {
    FrontEndFactory& product = SCL::ProgramFrontEndFactory();
    FrontEndContext* context = product.GetOrCreate(capabilities, options, key);
    if (warm && context && std::find(held_.begin(), held_.end(), context) == held_.end())
      held_.push_back(product.GetOrCreate(capabilities, options, key));
    return context;
  }
  void Drop() {
    for (FrontEndContext* c : held_) c->Release();
    held_.clear();
  }
  bool warm;

 private:
  std::vector<FrontEndContext*> held_;
};

}  // namespace orv::bench
