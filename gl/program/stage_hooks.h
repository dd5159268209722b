// The vocabulary the stage hooks share: IL usage codes of the built-in
// varyings and the declaration words they write.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gl/compiler/il_ops.h"
#include "gl/compiler/variables/interface_registers.h"

namespace orv::SCL {

// The IL usage codes and the built-in usage table are the translation's.
inline constexpr int kBuiltInUsageCodes = kBuiltInCodeCount;

inline constexpr uint32_t kRegTypeInput = 33;
inline constexpr uint32_t kRegTypeOutput = 34;
inline constexpr uint32_t kOperandModifierBit = 1u << 22;
// The largest count the 14-bit control field carries.
inline constexpr int32_t kMaxControlValue = 0x3FFF;

constexpr uint32_t ILToken(uint32_t opcode, uint32_t control) { return opcode | (control << 16); }
constexpr uint32_t ILOperand(uint32_t reg, uint32_t type) { return (reg & 0xFFFFu) | (type << 16); }
constexpr uint32_t DclInput(uint32_t usage, uint32_t mode) {
  return IlOp("dcl_input") | (usage << 16) | (mode << 21);
}
constexpr uint32_t DclOutput(uint32_t usage) { return IlOp("dcl_output") | (usage << 16); }

// The dclpi word of gl_FragCoord from its layout flags (2 origin_upper_left,
// 4 pixel_center_integer).
uint32_t FragCoordDeclaration(int32_t fragCoordLayout);

}  // namespace orv::SCL

namespace orv::SCL {

// Appends the index-range declaration (dclarray) over `count` registers of a
// type from `first`; nothing for a single register.
void DeclareIndexRange(std::vector<uint32_t>& tokens, int32_t first, int32_t count, uint32_t type);

// RegisterMapLookup: the mapped value, or the key itself when absent.
int32_t RemapRegister(const std::map<int32_t, int32_t>& map, int32_t key);
// Enters key -> value unless the key is present; true when entered.
bool RemapInsertNew(std::map<int32_t, int32_t>& map, int32_t key, int32_t value);

class GLStageCompiler;
class GLSymbol;
struct _ShInterfaceMemberInfo;
// An output the next stage does not read: flagged, neither declared nor
// written back (its register has no interface register, so a write would
// land on one another output was given). Undone by the stage's Reset.
void DropUnreadOutput(GLStageCompiler& stage, GLSymbol& output);

// True when the stage captures the output (or an element or member of it)
// as a transform-feedback varying.
bool IsCapturedVarying(const GLStageCompiler& stage, const std::string& name);
// The same for an output symbol: a nameless block is captured when one of
// its members is.
bool IsCapturedVarying(const GLStageCompiler& stage, const GLSymbol& output, const std::string& name);
// Name prefix of the symbol of a nameless interface block.
inline constexpr std::string_view kNamelessBlockPrefix = "gl_Wex";
// The member record of that name in one of the stage's nameless output
// blocks (its block in `block`), or null.
const _ShInterfaceMemberInfo* FindNamelessBlockMember(const GLStageCompiler& stage, const std::string& name,
                                                      const GLSymbol** block = nullptr);
// A named interface block of the shader (not a built-in block).
bool IsUserBlock(const GLSymbol* s);
// A member of a named output block, selected in the shader body: an output
// symbol of its own whose parent is the block.
bool IsUserBlockMember(const GLSymbol& s);
// The shader body writes a named output block's members through member
// symbols with stores of their own; the block's write-back reads its member
// records. Each record takes its member symbol's store (the symbol is then
// written back through the block only); a record no write reached is not
// written back. Undone by the producer's Reset.
void FoldBlockMemberStores(GLStageCompiler& producer, GLSymbol& block);
// Every member symbol of a named output block, dropped with its block.
void DropBlockMembers(GLStageCompiler& producer, const GLSymbol& block);

class GLLinker;
// Links the producer's named output block `out` into the consumer: paired
// member by member with the consumer's input block of the same block type
// (whatever its instance name), else mapped when captured as a varying,
// else warned about (276) and dropped. `running` advances by what was given.
void LinkUserOutputBlock(GLStageCompiler& consumer, GLLinker& linker, GLStageCompiler& producer, GLSymbol& out,
                         const std::string& name, std::map<int32_t, int32_t>& outMap,
                         std::map<int32_t, int32_t>& inMap, int32_t& running);

}  // namespace orv::SCL
