// The program linker: links the stage compilers of one program (vertex first,
// fragment last), checks their interfaces with the catalogue's link messages
// and builds the tables the back end reads, among them the built-in varying
// registers of the resource-slot map.
//
// The translation's link steps (cross-stage matching, uniform and interface
// information, each stage's declarations) are reached through LinkSteps; a
// linker without them fails the link with a message naming the missing step
// rather than answering a program it did not link.
//
// Every check reports through Report, which clears `success` on errors and
// never stops the link itself: callers decide from the answer and from
// `success`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gl/backend/stage_resource_map.h"
#include "gl/compiler/link/link_services.h"
#include "gl/compiler/linkinfo/uniform_blocks.h"
#include "gl/compiler/symbols/shared_lists.h"
#include "glsl/tree/handles.h"
#include "glsl/tree/info_sink.h"

namespace orv::SCL {

class GLLinker;
class GLStageCompiler;
struct StageResourceRecord;
class GLSymbol;

// Link messages of the catalogue.
enum LinkDiagnostic : int {
  kDiagModesDiffer = 274,
  kDiagTypesDiffer = 275,
  kDiagUsageWarning = 276,
  kDiagUsageError = 277,
  kDiagPackedBlockShared = 303,
  kDiagBlockMemberDiffers = 304,
  kDiagBlockMemberCount = 305,
};

// The translation's steps of a link, in the order the sequence calls them.
class LinkSteps {
 public:
  virtual ~LinkSteps() = default;
  virtual void MarkBlockMembersActive(GLStageCompiler& stage) = 0;
  virtual void MatchStageVariables(GLLinker& linker, std::span<GLStageCompiler* const> stages) = 0;
  virtual bool FinishStageDeclarations(GLStageCompiler& stage, GLLinker& linker, std::vector<uint32_t>& il,
                                       bool lastBeforeFragment) = 0;
  virtual void CollectUniformInfos(GLLinker& linker, std::span<GLStageCompiler* const> stages) = 0;
  virtual void CollectProgramInterfaces(GLLinker& linker, std::span<GLStageCompiler* const> stages) = 0;
};

// Link option word of a separable program: the stages' interface lists are
// collected while it is set.
inline constexpr size_t kLinkWordSeparable = 27;

// Per-stage columns of the uniform and image tables: hull, domain, geometry,
// fragment, vertex, compute.
inline constexpr int kStageColumns = 6;
// The column of a compiler stage code; -1 outside 0..5.
int StageColumn(int32_t stageCode);

struct UniformEntry {
  std::string name;
  uint32_t glType = 0;
  int32_t isArrayElement = 0;
  int32_t activeSize = 1;
  int32_t declaredSize = 1;
  std::optional<std::string> baseName;
  std::array<int32_t, kStageColumns> registers = {-1, -1, -1, -1, -1, -1};
  int32_t dynamicIndexing = 0;
  int32_t binding = 0;
};

struct ImageEntry {
  std::string name;
  uint32_t imageType = 0;
  int32_t isArrayElement = 0;
  int32_t activeSize = 1;
  int32_t declaredSize = 1;
  std::optional<std::string> baseName;
  std::array<uint8_t, kStageColumns> stages = {};
  uint8_t dynamicIndexing = 0;
  int32_t binding = 0;
  uint32_t format = 0;
  int32_t unit = 0;
};

// An entry of a stage's resource table: a symbol (one per array element) or
// a named value.
struct StageResourceEntry {
  std::string name;
  int32_t count = 1;
  std::optional<std::string> baseName;
  int32_t registerNumber = -1;  // -1 for stage codes above 4
  int32_t fromSymbol = 0;
  int32_t fromMap = 0;
  std::vector<int32_t> values;
};
inline constexpr int kStageResourceLists = 8;

struct AttributeEntry {
  std::string name;
  int32_t dataTypeCode = 0;
  int32_t registerNumber = 0;
  uint8_t isDouble = 0;
  int32_t location = -1;
};

struct VaryingEntry {
  std::string name;
  int32_t typeCode = 0;
  int32_t registerNumber = 0;
  int32_t ilUsage = 0;
  int32_t extra = 0;
};

struct FragmentOutputEntry {
  std::string name;
  int32_t first = 0;
  int32_t second = 0;
  uint32_t glType = 0;  // the output's GL type (the back end's symbol type)
};

// The first stage of `code` in list order; the search gives up (null) at
// the first stage whose ready flag is clear.
GLStageCompiler* FindStage(std::span<GLStageCompiler* const> stages, int32_t code);
// The uniform table's GL type of a symbol; the image table's image type and
// internal format of an image code and format code (0 outside the tables).
uint32_t UniformGLType(const GLSymbol& symbol);
uint32_t ImageGLType(int32_t imageCode);
uint32_t ImageFormatNumber(int32_t formatCode);

// The IL interpolation mode of element `element` of an interface block,
// from the class its member register list holds there; 0 for an element
// past the list.
int32_t BlockElementInterpolationMode(const GLSymbol& block, int32_t element, bool perSample);

class GLLinker final : public glsl::TLinker, public LinkServices {
 public:
  static constexpr int kStageILLists = 7;

  GLLinker();
  ~GLLinker() override;

  // The program's stage compilers, vertex first; true when every step
  // succeeded and success is still 1.
  bool Link(std::span<GLStageCompiler* const> stages);
  // Without stages there is nothing to link.
  bool Link() override { return false; }
  void SetSteps(LinkSteps* steps) { steps_ = steps; }

  // ---- diagnostics and interface checks (a: earlier stage, b: later)
  // Null arguments format as "" whatever their position.
  int Report(int number, const char* first = nullptr, const char* second = nullptr,
             const char* third = nullptr) override;
  bool CheckQualifierMatch(const _ShInterfaceMemberInfo& member, const GLSymbol& symbol) override;
  bool CheckInterpolationMatch(const GLSymbol& a, const GLSymbol& b) override;
  bool CheckPrecisionMatch(const GLSymbol& a, const GLSymbol& b) override;
  void WarnUsageMismatch(const GLSymbol& symbol, int32_t index) override;
  void ReportUsageMismatch(const GLSymbol& symbol, int32_t index) override;
  bool CompareMemberLists(GLSymbol& a, GLSymbol& b) override;
  // 0 failed, 1 a's array larger, 2 matched, 3 b's array larger.
  int LinkStageVariables(GLSymbol& a, GLSymbol& b) override;
  bool CompareUniformLists(SharedRef<RefCountedVecShStructElementInfo> listA,
                           SharedRef<RefCountedVecShStructElementInfo> listB, bool ignoreNames,
                           bool ignoreExtraValue, bool strict) override;

  // ---- the built-in varying registers of the resource-slot map
  void CollectBuiltInVaryingRegisters(std::span<GLStageCompiler* const> stages);

  // ---- uniform blocks
  // Gathers every stage's block members (303 for a packed member two
  // stages share, 304 for a member that differs) and lays the blocks out
  // into the stages' uniform positions; 305 for a block whose member counts
  // differ between stages.
  void CheckUniformBlocks(std::span<GLStageCompiler* const> stages);
  void CollectBlockMembers(GLStageCompiler& stage, int32_t flag);
  // Per block (or block instance "name[j]") name; per member full name
  // ("block.member", the block name for an instance) the first symbol seen.
  std::map<std::string, UniformBlockRecord> blockTables;
  std::map<std::string, GLSymbol*> blockMembers;
  // ---- tables
  void BuildUniformTables(std::span<GLStageCompiler* const> stages);
  void BuildImageTable(std::span<GLStageCompiler* const> stages);
  // The samplers the back end reads: per name (per element of an array) its
  // sampler type and, in each declaring stage's column, its final resource
  // number.
  void BuildSamplerTable(std::span<GLStageCompiler* const> stages);
  // The vertex stage's resources at their registers; a register outside the
  // table leaves its entry unfilled.
  void BuildVertexResourceTable(GLStageCompiler* vertex);
  // Stage codes 0, 2, 1, 4, 3 whose stage has resources.
  void BuildStageResourceTables(std::span<GLStageCompiler* const> stages);
  void BuildStageResourceTable(const StageResourceRecord& record, int32_t code);
  void BuildAttributeTable(GLStageCompiler* vertex);
  // The varying table of a vertex, geometry or domain stage (null: nothing).
  void BuildVaryingTable(std::vector<VaryingEntry>& list, GLStageCompiler* stage);
  void CopyFragmentOutputs(std::span<GLStageCompiler* const> stages);
  void FindFlatFragmentInput(std::span<GLStageCompiler* const> stages);
  void FindPrimitiveIdInput(std::span<GLStageCompiler* const> stages);
  void FindPointSizeOutput(std::span<GLStageCompiler* const> stages);
  // The hull program of a domain stage without a hull stage, into stage IL 4.
  void BuildDefaultHullProgram();
  // Whether a default hull factor declaration is written, and its usage.
  bool AdjustTessFactorDeclaration(uint32_t& word, int32_t index) const;

  std::vector<UniformEntry> uniforms;
  std::vector<UniformEntry> packedUniforms;
  std::vector<ImageEntry> images;
  std::vector<UniformEntry> samplers;
  std::vector<UniformEntry> vertexResources;
  std::array<std::vector<StageResourceEntry>, kStageResourceLists> stageResources;
  std::vector<AttributeEntry> attributes;
  std::vector<VaryingEntry> vertexVaryings;
  std::vector<VaryingEntry> geometryVaryings;
  std::vector<VaryingEntry> domainVaryings;
  std::vector<FragmentOutputEntry> fragmentOutputs;

  // ---- getters
  glsl::TMessageSink& Sink() override { return sink; }
  bool Succeeded() const override { return success == 1; }
  void ClearSuccess() override { success = 0; }
  int32_t ErrorCode() const override { return errorCode; }
  void SetErrorCode(int32_t code) override { errorCode = code; }
  int32_t OptionWord() const override { return linkWord; }
  const glsl::ImplementationLimits& Limits() const override { return limits; }
  UniformInfoList& UniformInfos() override { return uniformInfoList; }
  // Interface lists are collected while link option word 27 is set.
  int32_t InterfaceInfoOption() const override { return static_cast<int32_t>(CopyLinkOptions().words[kLinkWordSeparable]); }
  int32_t RegisterLocationOption() const override { return registerLocationOption; }
  InterfaceInfoList* InputInterfaceInfo() override { return &programInputs; }
  InterfaceInfoList* OutputInterfaceInfo() override { return &programOutputs; }
  // The IL tokens of a stage code; null outside 0..6.
  const std::vector<uint32_t>* GetStageILTokens(int32_t code) const;
  const backend::StageResourceMap& ResourceMap() const { return resourceMap; }

  glsl::TMessageSink sink;
  int32_t success = 1;
  int32_t errorCode = 0;
  // The limits of the linking context (the link driver copies them in).
  glsl::ImplementationLimits limits;
  UniformInfoList uniformInfoList;
  // The stages' inputs and outputs (interface-report stages only), and
  // whether their entries carry registers in place of explicit locations.
  InterfaceInfoList programInputs;
  InterfaceInfoList programOutputs;
  int32_t registerLocationOption = 0;
  int32_t inProgress = 1;
  int32_t linkWord = 1;
  backend::StageResourceMap resourceMap;
  int32_t hasFlatFragmentInput = 0;
  int32_t readsPrimitiveId = 0;
  int32_t writesPointSize = 0;
  int32_t fragmentStageValue = 0;
  std::array<std::vector<uint32_t>, kStageILLists> stageIL;
  // The stages' lastBeforeFragment answers of the last link, by list position.
  std::vector<bool> lastBeforeFragment;

  // Reports an error of the linker's own (not in the catalogue).
  void Fail(const std::string& text) override;

 private:
  LinkSteps* steps_ = nullptr;
};

}  // namespace orv::SCL
