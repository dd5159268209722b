/*
 * Puts an SCL context and its compile and link entries behind the front-end interfaces. The
 * factory obtains a counted context for the chip and wraps it in an adapter, which passes requests
 * on to it. Stage results of a link stay on the adapter's list until they are handed back; those
 * still listed are freed at release, before the context reference is dropped, because freeing them
 * needs the context.
 */
#include "gl/program/front_end_adapter.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "gl/program/compile_entries.h"
#include "gl/program/context.h"

namespace orv::SCL {
namespace {

class ProgramContext final : public FrontEndContext {
 public:
  explicit ProgramContext(SCLContext* context) : context_(context) {}

  orv::SCLCompileResult* CompileShader(const ShaderSourceDesc& source, ShaderCompileRecord& record,
                                       const ResourceLimits* limits) override {
    SCLCompileRequest request;
    request.text = source.text;
    request.length = source.length;
    request.kind = static_cast<int32_t>(source.kind);
    return SCLCompileShader(context_, request, record, limits);
  }

  LinkResultHolder* LinkProgram(const ProgramSources& sources, ShaderCompileRecord& record) override {
    std::unique_ptr<SCLLinkResult> link(SCLLinkProgram(context_, sources, record));
    if (!link) return nullptr;
    auto* holder = new (std::nothrow) LinkResultHolder;
    try {
      // Space is reserved before results are handed over, so push_back below cannot throw halfway.
      // A failed reserve ends like a failed holder: the results are freed and null is returned.
      owned_.reserve(owned_.size() + kStageCount);
    } catch (...) {
      delete holder;
      holder = nullptr;
    }
    if (holder == nullptr) {
      for (SCLCompileResult* result : link->results) FreeCompileResult(context_, result);
      return nullptr;
    }
    for (int i = 0; i < kStageCount; ++i) {
      SCLCompileResult* result = link->results[static_cast<size_t>(i)];
      holder->stages[i] = result;
      if (result != nullptr) owned_.push_back(result);
    }
    return holder;
  }

  void ReleaseResult(orv::SCLCompileResult* result) override {
    if (result == nullptr) return;
    auto* own = static_cast<SCLCompileResult*>(result);
    // Results of CompileShader are not listed, so nothing is erased for them and they are just
    // freed.
    owned_.erase(std::remove(owned_.begin(), owned_.end(), own), owned_.end());
    FreeCompileResult(context_, own);
  }

  void Release() override {
    for (SCLCompileResult* result : owned_) FreeCompileResult(context_, result);
    owned_.clear();
    SCLContext::Release(context_);
    delete this;
  }

 private:
  SCLContext* context_;
  std::vector<SCLCompileResult*> owned_;  // link results not handed back yet
};

class ProgramFactory final : public FrontEndFactory {
 public:
  FrontEndContext* GetOrCreate(const CapabilityBlock& capabilities, const FrontEndOptions& options,
                               const ChipKey& key) override {
    SetFrontEndCapabilityCounts(kCommonCapabilityCounts);
    // An index above 33 becomes kNoChipIndex; comparing as unsigned also catches values that would
    // turn negative in the cast.
    const SCLChipKey chip{static_cast<int32_t>(std::min<uint32_t>(key.targetIndex, kNoChipIndex)), key.revisionCode,
                          static_cast<int32_t>(key.variant)};
    SCLContext* context = SCLContext::GetOrCreate(capabilities, options, chip);
    if (context == nullptr) return nullptr;
    auto* adapter = new (std::nothrow) ProgramContext(context);
    // With no adapter to release it later, the reference just taken is given back here.
    if (adapter == nullptr) SCLContext::Release(context);
    return adapter;
  }
};

}  // namespace

FrontEndFactory& ProgramFrontEndFactory() {
  static ProgramFactory factory;
  return factory;
}

}  // namespace orv::SCL
