// Classes of shapes, basic kinds and symbol kinds the declarations test.
#pragma once

#include <cstdint>

#include "gl/compiler/type_desc.h"

namespace orv::SCL {

constexpr bool IsSamplerShape(int32_t shape) { return shape >= kShapeFirstSampler && shape <= 61; }
constexpr bool IsImageShape(int32_t shape) { return shape >= kShapeFirstImage && shape <= kShapeLastImage; }
constexpr bool IsOpaqueBasic(int32_t basic) { return basic >= 6 && basic <= 94; }
constexpr bool IsSamplerBasic(int32_t basic) { return basic >= 6 && basic <= 61; }
// Uniform kinds: flat constants, constant buffers, bindable uniforms.
constexpr bool IsUniformSymbolKind(int32_t kind) { return kind == 1 || kind == 32 || kind == 33; }
// Registers of all elements.
inline int64_t RegistersOf(const SCLTypeDesc& d) { return int64_t{d.RegisterCount()} * d.arraySize; }

}  // namespace orv::SCL
