// A front end that is not there, for tests: every compile and link fails
// with the library's compile-failure text. Installed for its lifetime.
#pragma once

#include "analysis/frontend/front_end.h"

namespace orv::test_support {

class UnavailableContext final : public FrontEndContext {
 public:
  SCLCompileResult* CompileShader(const ShaderSourceDesc&, ShaderCompileRecord&, const ResourceLimits*) override {
    return Failure();
  }
  LinkResultHolder* LinkProgram(const ProgramSources&, ShaderCompileRecord&) override {
    auto* holder = new LinkResultHolder;
    for (int stage : {LinkResultHolder::kVertex, LinkResultHolder::kGeometry, LinkResultHolder::kFragment}) {
      holder->stages[stage] = Failure();
      for (auto& owned : results_)
        if (owned == nullptr) {
          owned = holder->stages[stage];
          break;
        }
    }
    return holder;
  }
  void ReleaseResult(SCLCompileResult* result) override {
    for (auto& owned : results_)
      if (owned == result) owned = nullptr;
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

class UnavailableFrontEnd final : public FrontEndFactory {
 public:
  UnavailableFrontEnd() : previous_(SetFrontEndFactory(this)) {}
  ~UnavailableFrontEnd() override { SetFrontEndFactory(previous_); }
  FrontEndContext* GetOrCreate(const CapabilityBlock&, const FrontEndOptions&, const ChipKey&) override {
    SetFrontEndCapabilityCounts(kCommonCapabilityCounts);
    return new UnavailableContext;
  }

 private:
  FrontEndFactory* previous_;
};

}  // namespace orv::test_support
