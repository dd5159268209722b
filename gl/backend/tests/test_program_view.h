// A linked program of one stage's IL for back-end tests: no uniforms or
// samplers, the transform-feedback names and stage outputs as set.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gl/backend/stage_preparation.h"

namespace orv::backend::testing {

class TestProgramView final : public LinkedProgramView {
 public:
  std::span<const uint32_t> StageIl(BackendStage) const override { return il; }
  const StageResourceMap& ResourceMap() const override { return map; }
  std::span<const LinkedUniform> Uniforms() const override { return {}; }
  std::span<const LinkedSampler> Samplers() const override { return {}; }
  std::span<const InterfaceItem> ExtraList(int) const override { return {}; }
  std::span<const FragmentOutputItem> FragmentOutputs() const override { return {}; }
  TransformFeedbackRequest TransformFeedback() const override {
    TransformFeedbackRequest r;
    r.names = names;
    return r;
  }
  std::span<const StageOutputVarying> StageOutputs(BackendStage) const override { return outputs; }

  std::vector<uint32_t> il;
  StageResourceMap map;
  std::vector<std::string_view> names;
  std::vector<StageOutputVarying> outputs;
};

}  // namespace orv::backend::testing
