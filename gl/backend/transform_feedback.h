// Transform-feedback varying layout of the VLIW helpers: the program's list
// of requested varying names becomes stream-out elements (register, offset,
// buffer, component mask, stream) and four buffer strides for the last stage
// before rasterisation. Errors leave what was laid out, append their message
// to the log and set the status: 1 for a name the stage does not write or a
// special name in separate mode, 12 past 512 elements. A varying that would
// need a fifth buffer (a fifth varying in separate mode, a fourth
// "gl_NextBuffer") is refused with status 1 as well: there are four buffers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "analysis/util/grow_string.h"

namespace orv::backend {

inline constexpr uint32_t kStreamOutLimit = 512;
inline constexpr uint32_t kStreamOutBuffers = 4;
// What a layout past the element limit reports, with status 12.
inline constexpr const char* kStreamOutLimitText = "Number of streamout elements has reached its limit.\n";

// Source kinds of the stages that may lay out stream output.
enum class StreamStage : int32_t { kVertex = 2, kGeometry = 3, kDomain = 6 };

struct StageOutputVarying {
  std::string_view name;
  uint32_t glType = 0;
  int32_t firstRegister = 0;
  int32_t stream = 0;
};

struct TransformFeedbackRequest {
  std::span<const std::string_view> names;
  int32_t bufferMode = 0;  // 0 interleaved, 1 separate
  bool hasGeometry = false;
  bool hasTessellation = false;
};

struct StreamOutElementDesc {
  uint32_t reg = 0;
  uint32_t offset = 0;
  uint32_t buffer = 0;
  uint32_t componentMask = 0;
  uint32_t stream = 0;
};

// The helper's stream-out part of the target description.
struct StreamOutLayout {
  uint32_t count = 0;
  std::array<StreamOutElementDesc, kStreamOutLimit> elements{};
  std::array<uint32_t, kStreamOutBuffers> strides{};
  bool enabled = false;
  bool geometryEmits = false;
};

// The eight hardware-information words the layout writes.
struct StreamOutInfo {
  std::array<int32_t, kStreamOutBuffers> strides{};
  std::array<int32_t, kStreamOutBuffers> streams{};
};

// Components per register and registers per varying of a GL type.
struct VaryingShape {
  uint32_t components;
  uint32_t registers;
};
VaryingShape VaryingShapeOf(uint32_t glType);

// 1 on success (laid out, or nothing to lay out), 0 on an error.
int32_t DescribeVaryings(StreamStage stage, std::span<const StageOutputVarying> outputs,
                         const TransformFeedbackRequest& request, StreamOutLayout& layout, StreamOutInfo& info,
                         int32_t& status, GrowString& log);

}  // namespace orv::backend
