/*
 * Walks the requested varying names in order, while a running buffer number and component offset
 * say where the next captured register goes. A name is first tested against the special names,
 * then looked up among the stage's outputs, and its GL type decides how many elements it yields.
 * Elements and layout strides grow during the walk, so an error part-way leaves the earlier ones
 * in place; the info record gets its strides only when the walk completes or the stage has nothing
 * to capture. Offsets and strides count components, not bytes.
 */
#include "gl/backend/transform_feedback.h"

#include <string>

namespace orv::backend {

namespace {

// gl_NextBuffer skips nothing, but its count must not be 0: DescribeVaryings takes a zero count to
// mean an ordinary varying and would look the name up among the outputs.
constexpr struct {
  std::string_view name;
  uint32_t components;
} kSpecialNames[] = {
    {"gl_NextBuffer", 1},      {"gl_SkipComponents1", 1}, {"gl_SkipComponents2", 2},
    {"gl_SkipComponents3", 3}, {"gl_SkipComponents4", 4},
};
constexpr std::string_view kNextBuffer = "gl_NextBuffer";
constexpr std::string_view kPerVertex = "gl_PerVertex.";

// A matrix takes one register per column, so mat3x2 is {2, 3}. A double counts as two components,
// so a dvec2 fills one register and a dvec3 or dvec4 needs two.
constexpr struct {
  uint32_t glType;
  VaryingShape shape;
} kShapes[] = {
    {0x1404, {1, 1}}, {0x1405, {1, 1}}, {0x1406, {1, 1}}, {0x8B56, {1, 1}},  // int, uint, float, bool
    {0x140A, {2, 1}}, {0x8B50, {2, 1}}, {0x8B53, {2, 1}}, {0x8B57, {2, 1}}, {0x8DC6, {2, 1}},
    {0x8B5A, {2, 2}}, {0x8B67, {2, 3}}, {0x8B69, {2, 4}},                    // mat2, mat3x2, mat4x2
    {0x8B51, {3, 1}}, {0x8B54, {3, 1}}, {0x8B58, {3, 1}}, {0x8DC7, {3, 1}},
    {0x8B5B, {3, 3}}, {0x8B65, {3, 2}}, {0x8B6A, {3, 4}},                    // mat3, mat2x3, mat4x3
    {0x8B52, {4, 1}}, {0x8B55, {4, 1}}, {0x8B59, {4, 1}}, {0x8DC8, {4, 1}},
    {0x8B5C, {4, 4}}, {0x8B66, {4, 2}}, {0x8B68, {4, 3}},                    // mat4, mat2x4, mat3x4
    {0x8F46, {4, 2}}, {0x8F47, {4, 6}}, {0x8F48, {4, 8}}, {0x8F49, {4, 4}}, {0x8F4A, {4, 4}},
    {0x8F4B, {4, 3}}, {0x8F4C, {4, 6}}, {0x8F4D, {4, 4}}, {0x8F4E, {4, 8}},  // double matrices
    {0x8FFC, {4, 1}}, {0x8FFD, {4, 2}}, {0x8FFE, {4, 2}},                    // dvec2-4
};

// Either side may carry the block prefix: "gl_Position" finds "gl_PerVertex.gl_Position" and the
// reverse. The size test makes prefix and name fill the whole string without overlapping. The
// first match in output order wins; null means no match.
const StageOutputVarying* FindOutput(std::span<const StageOutputVarying> outputs, std::string_view n) {
  for (const StageOutputVarying& o : outputs) {
    if (o.name == n) return &o;
    if (o.name.size() == kPerVertex.size() + n.size() && o.name.starts_with(kPerVertex) && o.name.ends_with(n))
      return &o;
    if (n.size() == kPerVertex.size() + o.name.size() && n.starts_with(kPerVertex) && n.ends_with(o.name))
      return &o;
  }
  return nullptr;
}

const char* StageText(StreamStage stage) {
  switch (stage) {
    case StreamStage::kGeometry: return "geometry shader!\n";
    case StreamStage::kDomain: return "tessellation evaluation shader";
    default: return "vertex shader!\n";
  }
}

// Returns 0 so that a caller can report and leave in one statement. The name is copied into a
// string because Append takes a C string and a view need not be terminated.
int32_t Fail(GrowString& log, int32_t& status, int32_t code, std::string_view name, const char* text) {
  log.Append(std::string(name).c_str());
  log.Append(text);
  status = code;
  return 0;
}

void CopyStrides(const StreamOutLayout& layout, StreamOutInfo& info) {
  for (uint32_t b = 0; b < kStreamOutBuffers; ++b) info.strides[b] = static_cast<int32_t>(layout.strides[b]);
}

}  // namespace

VaryingShape VaryingShapeOf(uint32_t glType) {
  for (const auto& row : kShapes)
    if (row.glType == glType) return row.shape;
  // An unlisted type still yields one element, with an empty mask and no growth of the stride.
  return {0, 1};
}

int32_t DescribeVaryings(StreamStage stage, std::span<const StageOutputVarying> outputs,
                         const TransformFeedbackRequest& request, StreamOutLayout& layout, StreamOutInfo& info,
                         int32_t& status, GrowString& log) {
  // Cleared before the test below, so a stage that captures nothing reports four zero strides.
  layout.strides = {};
  const bool applies = !request.names.empty() &&
                       (stage == StreamStage::kGeometry ||
                        (stage == StreamStage::kDomain && !request.hasGeometry) ||
                        (stage == StreamStage::kVertex && !request.hasGeometry && !request.hasTessellation));
  if (!applies) {
    CopyStrides(layout, info);
    return 1;
  }
  layout.enabled = true;
  layout.geometryEmits = stage == StreamStage::kGeometry;
  layout.count = 0;
  // A buffer that receives no element keeps -1 as its stream.
  info.streams.fill(-1);
  uint32_t buffer = 0, offset = 0;
  for (std::size_t position = 0; position < request.names.size(); ++position) {
    const std::string_view n = request.names[position];
    uint32_t specialComponents = 0;
    for (const auto& s : kSpecialNames)
      if (s.name == n) specialComponents = s.components;
    const bool special = specialComponents != 0;
    const StageOutputVarying* output = special ? nullptr : FindOutput(outputs, n);
    if (!special && !output) {
      log.Append(std::string(n).c_str());
      log.Append(" was not declared as an output in current ");
      log.Append(StageText(stage));
      status = 1;
      return 0;
    }
    const VaryingShape shape = special ? VaryingShape{specialComponents, 1} : VaryingShapeOf(output->glType);
    for (uint32_t k = 0; k < shape.registers; ++k) {
      // Tested for each register, before the write that would overrun the array: a mat4 met at
      // count 510 stores two columns, then fails. Special names take no element and pass even when
      // the list is full.
      if (!special && layout.count >= kStreamOutLimit)
        return Fail(log, status, 12, "", kStreamOutLimitText);
      if (request.bufferMode == 0) {
        if (n == kNextBuffer) {
          if (buffer + 1 >= kStreamOutBuffers)
            return Fail(log, status, 1, n, " needs a fifth transform feedback buffer; there are only four!\n");
          ++buffer;
          offset = 0;
          continue;
        }
        // Leaves a gap: vec3, gl_SkipComponents1, vec4 gives offsets 0 and 4 and a stride of 8.
        if (special) {
          layout.strides[buffer] += specialComponents;
          offset += specialComponents;
          continue;
        }
      } else if (request.bufferMode == 1) {
        if (special) return Fail(log, status, 1, n, " can only be used in INTERLEAVED_ATTRIBS buffer mode!\n");
        if (position >= kStreamOutBuffers)
          return Fail(log, status, 1, n, " needs a fifth transform feedback buffer; there are only four!\n");
        buffer = static_cast<uint32_t>(position);
        // Only the first register restarts the offset, so the columns of a mat4 land at 0, 4, 8
        // and 12.
        if (k == 0) offset = 0;
      } else {
        // No such mode: nothing is laid out, and the stage fails.
        status = 1;
        return 0;
      }
      // Special names have all left the loop body by here, so output is not null.
      StreamOutElementDesc& e = layout.elements[layout.count++];
      layout.strides[buffer] += shape.components;
      e.reg = static_cast<uint32_t>(output->firstRegister) + k;
      e.offset = offset;
      e.buffer = buffer;
      // One bit per component from bit 0: three components give 7, four give 15.
      e.componentMask = (1u << shape.components) - 1u;
      e.stream = static_cast<uint32_t>(output->stream);
      // The last element written to a buffer decides the stream reported for it.
      info.streams[buffer] = output->stream;
      offset += shape.components;
    }
  }
  CopyStrides(layout, info);
  return 1;
}

}  // namespace orv::backend
