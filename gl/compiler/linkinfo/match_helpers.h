// Small pieces the interface matchers share: register runs bounded
// against hostile counts, member widths and lookups.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/link/link_services.h"
#include "gl/compiler/linkinfo/vertex_matching.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL::linkmatch {

using MemberList = SharedRef<RefCountedVecInterfaceElementInfo>;

// Longest run one interface record may take; hostile counts stop here.
inline constexpr int64_t kMaxRun = int64_t{kMaxRegisterNumber} + 1;
inline constexpr int32_t kVertexOutBlock = 100;
inline constexpr int32_t kTexCoordOut = 23;
inline constexpr int32_t kClipDistanceOut = 25;
inline constexpr std::string_view kClipDistance = "gl_ClipDistance";

inline MemberList MembersOf(const GLSymbol& s) {
  const GLStructSymbol* block = s.AsStructSymbolConst();
  return block != nullptr ? block->GetBlockMemberInfo() : nullptr;
}

inline int64_t Run(int64_t count) { return std::clamp<int64_t>(count, 0, kMaxRun); }

// One or two registers: two when an element from 4 on is used.
inline int64_t ClipWidth(const UsedIndexList& used) { return used.Max() > 3 ? 2 : 1; }

inline int64_t MemberWidth(const _ShInterfaceMemberInfo& m) {
  return m.name == kClipDistance ? ClipWidth(m.usedElements) : Run(m.registerCount);
}

// map[key + i] = value + i for i below count, leaving out what would pass
// the int32 range.
inline void MapRun(RegisterMap& map, int64_t key, int64_t value, int64_t count) {
  for (int64_t i = 0; i < Run(count); ++i) {
    const int64_t k = key + i;
    const int64_t v = value + i;
    if (k < INT32_MIN || k > INT32_MAX || v > INT32_MAX) return;
    map[static_cast<int32_t>(k)] = static_cast<int32_t>(v);
  }
}

inline void AppendClasses(GLSymbol& block, int32_t interpolation, int64_t count) {
  block.registerInterpolation.insert(block.registerInterpolation.end(), static_cast<size_t>(Run(count)),
                                     interpolation);
}

inline bool Differ(const _ShInterfaceMemberInfo& d, const _ShInterfaceMemberInfo& f) {
  return d.isInvariant != f.isInvariant || d.interpolationMode != f.interpolationMode || d.basicCode != f.basicCode ||
         d.componentCount != f.componentCount || d.arrayLength != f.arrayLength;
}

inline void Warn(LinkServices& linker, const std::string& name) { linker.Report(kDiagUsageMismatch, name.c_str()); }

inline GLSymbol* Find(const NamedSymbols& symbols, const std::string& name) {
  const auto it = symbols.find(name);
  return it == symbols.end() ? nullptr : it->second;
}

inline int64_t RegistersOfSymbol(const GLSymbol& s) {
  return Run(int64_t{s.typeDesc.RegisterCount()} * std::max(s.typeDesc.arraySize, 1));
}


}  // namespace orv::SCL::linkmatch
