// The built-ins that address unordered-access resources: image loads,
// stores and atomics (the uav_ opcodes) and the buffer-size query. Each
// leaves its result on the stack (imageStore leaves nothing) or fails the
// compile with a diagnostic and leaves the stack as it found it.
#pragma once

#include <cstdint>

namespace orv::glsl {
class TIntermAggregate;
}

namespace orv::SCL {

class GLCompiler;
class GLSymbol;
struct GLOperand;

// The IL resource dimension of a sampler or image shape (0: none).
int32_t ResourceDimensionCode(const GLSymbol& symbol);

// imageLoad, imageStore and the image atomics (`op` 357-369).
// `multisampleImages` is the compile's word that accepts multisample images.
void EmitImageOp(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t op, int32_t multisampleImages);

// bufferSize: bufinfo into the destination on top of the stack, which stays.
void EmitBufferInfo(GLCompiler& compiler, const GLOperand& buffer);

}  // namespace orv::SCL
