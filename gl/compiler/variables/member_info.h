// Per-member records of structure and block variables: the uniform
// information records (names relative to the variable, locations in
// registers outside named blocks and in bytes inside them), their prefixed
// copies, and the structure element records of leaves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "gl/compiler/symbols/shared_lists.h"
#include "glsl/tree/types.h"

namespace orv::SCL {

// Appends one record per leaf member and array element of `members` to
// holder. offset is the running offset (registers when blockName is empty,
// bytes otherwise); stateMembers marks the built-in state structures.
// True when a member at any depth is a sampler or image.
bool BuildMemberUniformInfo(SharedRef<RefCountedVecUniformInfo> holder, const glsl::TType& parent,
                            const glsl::TTypeList& members, uint32_t& offset, std::string blockName,
                            int32_t stateMembers);

// Appends a copy of every record of source named prefix + its name, with
// each stage's location moved by locations[j] (-1 keeps -1).
bool PrefixMemberUniformInfo(RefCountedVecUniformInfo& out, const std::string& prefix,
                             const RefCountedVecUniformInfo& source, const std::array<int32_t, 6>& locations,
                             const std::array<int32_t, 6>& bufferIndexes);

// Component (0-3) a built-in state member (with its leading dot) occupies.
int32_t GetStateMemberComponent(std::string_view name);

// One record per leaf of a structure, full dotted names under prefix; true
// when a leaf is a sampler or image.
bool BuildStructElementInfo(SharedRef<RefCountedVecShStructElementInfo> holder, const glsl::TTypeList& members,
                            const std::string& prefix);

class GLSymbol;

// Index of the record whose registers cover register r of a variable
// (numeric records count their registers, others none); the record count
// when none does.
int32_t FindMemberAtRegister(const RefCountedVecUniformInfo* records, int32_t r);
// Sets bufferIndex and location of the six stage entries.
void SetAllStageEntries(ShUniformInfo& record, int32_t bufferIndex, int32_t location);
// Marks used the records of the top-level variable that cover `count`
// registers from `offset` past this symbol's place in it (within one
// element of an array of structures).
void MarkMemberRegistersActive(GLSymbol* symbol, int32_t offset, int32_t count);
// Stores the dynamic-indexing flag; for a uniform indexed at run time, the
// records covering the indexed array become active.
void MarkSymbolActive(GLSymbol* symbol, bool flag);

}  // namespace orv::SCL
