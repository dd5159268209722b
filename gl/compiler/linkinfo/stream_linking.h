// Fragment inputs laid out once per vertex stream after a geometry stage
// that writes several streams: input register 0 carries the stream number,
// the built-ins every stream shares take the same register in each
// stream's layout, each stream's own outputs continue with a counter of
// that stream, and gl_Position comes after the highest register of all.
#pragma once

#include <cstdint>

#include "gl/compiler/linkinfo/vertex_matching.h"
#include "gl/compiler/symbols/shared_lists.h"

namespace orv::SCL {

// Links G's outputs to F's inputs stream by stream; always true (failures
// are the linker's reports).
bool LinkFragmentInputsByStream(GLCompiler& fragment, LinkServices& linker, GLCompiler& geometry);

// Links the members of the producer's gl_out block to the fragment
// built-in inputs from register `next` (advanced by what was handed out);
// `position` receives gl_Position's register.
void LinkFragmentPerVertexInputs(GLCompiler& fragment, LinkServices& linker, GLCompiler& producer,
                                 RegisterMap& producerMap, SharedRef<RefCountedVecInterfaceElementInfo> members,
                                 int32_t& next, int32_t& position);

// Maps an output (each member of an output block) to base, base + 1, ...
// and stores the number mapped as its block register count.
void MapSymbolRegisters(GLCompiler& owner, RegisterMap& map, GLSymbol& output, int32_t base);

}  // namespace orv::SCL
