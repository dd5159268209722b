// The flat output form the Kivo vertex and fragment stages write instead of
// a container when the compile record asks for it: one self-contained byte
// record ("V" or "F", its total size, then the body) with the stage's key
// hardware words, its export and parameter tables, symbol counts, the
// machine code, a symbol list and the loop-constant bindings.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/container/container_writer.h"
#include "gl/backend/backend_records.h"
#include "gl/backend/hw_compiler_glue.h"

namespace orv::backend::kivo {

inline constexpr uint8_t kFlatVertexMarker = 86;    // "V"
inline constexpr uint8_t kFlatFragmentMarker = 70;  // "F"
inline constexpr uint32_t kFlatHeadBytes = 5;
inline constexpr uint32_t kFlatVertexFixedBytes = 808;
inline constexpr uint32_t kFlatFragmentFixedBytes = 684;

// The four symbol classes of the flat form (3: never written).
int32_t FlatSymbolClass(int32_t symbolClass);

struct FlatOutputSource {
  const StageOutputImage* output = nullptr;   // the stage's output record and code
  std::span<const uint8_t> hwRecord;          // the fragment's hardware shader record
  std::span<const sc::SCLiteralEntry> list1;  // the compile output's list 1
  std::span<const BeiSymbolRecord> symbols;
  std::span<const int32_t> slotMap;           // vertex: the object's attribute slot map
  int32_t patchFlag = 0;                      // vertex: point size written; fragment: vPrimCoord read
};

// The record, allocated from the heap a container comes from (the result
// frees it as one); {null, 0} when the source lacks the stage's output.
ContainerImage WriteVertexFlatOutput(const FlatOutputSource& source);
ContainerImage WriteFragmentFlatOutput(const FlatOutputSource& source);

}  // namespace orv::backend::kivo
