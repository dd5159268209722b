#include <new>

#include "analysis/frontend/front_end.h"

namespace orv {
namespace {

// Stands in while no GL front end is installed: every compile and link fails
// with the compile-failure text, so callers see an honest failure.
class UnavailableContext final : public FrontEndContext {
 public:
  SCLCompileResult* CompileShader(const ShaderSourceDesc&, ShaderCompileRecord&, const ResourceLimits*) override {
    return Failure();
  }
  LinkResultHolder* LinkProgram(const ProgramSources&, ShaderCompileRecord&) override {
    auto* holder = new LinkResultHolder;
    holder->stages[LinkResultHolder::kVertex] = Failure();
    holder->stages[LinkResultHolder::kGeometry] = Failure();
    holder->stages[LinkResultHolder::kFragment] = Failure();
    results_[0] = holder->stages[LinkResultHolder::kVertex];
    results_[1] = holder->stages[LinkResultHolder::kGeometry];
    results_[2] = holder->stages[LinkResultHolder::kFragment];
    return holder;
  }
  void ReleaseResult(SCLCompileResult* result) override {
    for (auto& owned : results_) {
      if (owned == result) owned = nullptr;
    }
    delete result;
  }
  void Release() override {
    // Link results the caller did not take back go with the context.
    for (auto& owned : results_) {
      delete owned;
      owned = nullptr;
    }
    delete this;
  }

 private:
  static SCLCompileResult* Failure() {
    auto* result = new SCLCompileResult;
    result->errorFlag = 1;
    result->log.AssignCStr(kCompileFailureText);
    return result;
  }
  SCLCompileResult* results_[3] = {};
};

class UnavailableFactory final : public FrontEndFactory {
 public:
  FrontEndContext* GetOrCreate(const CapabilityBlock&, const FrontEndOptions&, const ChipKey&) override {
    SetFrontEndCapabilityCounts(kCommonCapabilityCounts);
    return new UnavailableContext;
  }
};

UnavailableFactory g_unavailable;
FrontEndFactory* g_factory = &g_unavailable;
FrontEndCapabilityCounts g_counts;

}  // namespace

void CapabilityBlock::Init() {
  for (std::uint32_t i = 0; i < kCount; ++i) records[i] = {i, 0, 4};
}

FrontEndFactory& GetFrontEndFactory() { return *g_factory; }

FrontEndFactory* SetFrontEndFactory(FrontEndFactory* factory) {
  FrontEndFactory* previous = g_factory;
  g_factory = factory != nullptr ? factory : &g_unavailable;
  return previous;
}

FrontEndCapabilityCounts GetFrontEndCapabilityCounts() { return g_counts; }
void SetFrontEndCapabilityCounts(FrontEndCapabilityCounts counts) { g_counts = counts; }

}  // namespace orv
