#include "analysis/frontend/front_end.h"

namespace orv {
namespace {

// Before the product binds its front end (and in tests that bind none)
// there is no context: export calls answer 0 with the compile-failure text.
class UnboundFactory final : public FrontEndFactory {
 public:
  FrontEndContext* GetOrCreate(const CapabilityBlock&, const FrontEndOptions&, const ChipKey&) override {
    return nullptr;
  }
};

UnboundFactory g_unbound;
FrontEndFactory* g_factory = &g_unbound;
FrontEndCapabilityCounts g_counts;

}  // namespace

void CapabilityBlock::Init() {
  for (std::uint32_t i = 0; i < kCount; ++i) records[i] = {i, 0, 4};
}

FrontEndFactory& GetFrontEndFactory() { return *g_factory; }

FrontEndFactory* SetFrontEndFactory(FrontEndFactory* factory) {
  FrontEndFactory* previous = g_factory;
  g_factory = factory != nullptr ? factory : &g_unbound;
  return previous;
}

FrontEndCapabilityCounts GetFrontEndCapabilityCounts() { return g_counts; }
void SetFrontEndCapabilityCounts(FrontEndCapabilityCounts counts) { g_counts = counts; }

}  // namespace orv
