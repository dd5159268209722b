// The IL reader: owns every access to a shader's binary IL tokens. It fetches
// tokens from the program or from a push-back stack of tokens it made itself,
// decodes one instruction at a time into a 128-word buffer, and splits it
// into a destination group and source groups (matrix forms widened to one
// group per register). `NextInstruction` is the flow pre-pass in front of the
// translator (il_flow.cpp): calls inlined, compound control rewritten,
// constant conditions decided, switch cases re-delivered so each ends in a
// break, equal hull phases merged.
//
// Contract on bad input: the reader never reads outside the program's token
// count, never writes outside its buffers and does bounded work. Damaged or
// unbalanced programs fail the compile through Compiler::Fail with status 13
// (kStatusInternal) and the word offset (from the leading word) of the
// instruction at fault. `mcall` fails with 28 and its control value; a call
// of an undefined function with 26, a function defined twice with 27.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/target/hw_limits.h"

namespace orv::sc {

class Compiler;
struct SCCompileInput;

inline constexpr int32_t kStatusMacroCall = 28;
inline constexpr int32_t kStatusUnknownFunction = 26;
inline constexpr int32_t kStatusFunctionRedefined = 27;

// Instructions the reader may decode for one shader, re-reads of inlined
// functions and switch cases included. Past it the compile fails with 13.
inline constexpr uint32_t kIlDecodeBudget = 8'000'000;

// What the compile driver receives per compile request.
struct ShaderProgramDescriptor {
  void* owner = nullptr;
  uint32_t stageBit = 0;
  uint32_t programCount = 0;
  const uint32_t* program0 = nullptr;
  const uint32_t* program1 = nullptr;
  const uint32_t** furtherPrograms = nullptr;
};
// Stage bit from byte 2 of the version token (words[1]): 0 -> 2, 1 -> 4, 2 -> 16,
// 3 -> 64, 4 -> 256, 5 -> 128, others 0. A program of fewer than two words has none.
ShaderProgramDescriptor MakeProgramDescriptor(const uint32_t* tokens, uint32_t tokenCount, void* owner);
void ReleaseProgramDescriptor(ShaderProgramDescriptor& descriptor);

// Writes the IL shader type into the current CFG's stage kind and makes the
// holder's model of that stage the compiler's chip model (0, 4, 5 vertex,
// 1 pixel, 2 geometry, 3 compute; above 5 only the stage kind changes).
void SelectStageChipModel(uint32_t versionToken, Compiler* compiler);

// Opcode-class tests on an opcode token, shared with the pre-pass.
bool IlIsIfOpcode(uint32_t token);
bool IlIsBlockCloseOpcode(uint32_t token);
bool IlIsBlockOpenOpcode(uint32_t token);

class ILReader;

// Records the client's constants of the compile input in the reader, before
// the first NextInstruction: constant set 1 for pixel and compute shaders
// (stage kinds 1 and 3), set 0 for the others. Boolean and integer constant i
// under key i, each float constant under the register number of its entry.
void LoadClientConstants(int32_t stageKind, const SCCompileInput& input, ILReader& reader);

class ILReader {
 public:
  static constexpr uint32_t kBufferWords = 128;
  static constexpr uint32_t kGroupEntries = 24;  // six groups x four registers
  static constexpr uint32_t kMaxSources = 6;
  static constexpr uint32_t kCopyWords = 16;  // room for one copied group
  // Words the push-back stack may hold; only damaged programs come near it.
  static constexpr uint32_t kPushBackLimit = 1u << 16;

  // Reads `tokenCount` words (the compile input's program word): the leading
  // word, the version token, then the instructions. Selects the stage's chip model from the version token. A
  // null array or fewer than two words leaves nothing to read.
  ILReader(const uint32_t* tokens, uint32_t tokenCount, Compiler* compiler);
  ILReader(const ILReader&) = delete;
  ILReader& operator=(const ILReader&) = delete;

  // A second program read after this one (its `endmain` ends the first).
  void SetFollowingProgram(const uint32_t* tokens, uint32_t tokenCount);
  void SetDecodeBudget(uint32_t budget) { decodeBudget_ = budget; }

  // ---- token reader -------------------------------------------------------
  // Fetches one token into buffer word i; false at the end of the program.
  bool IlTokenFetch(uint32_t i);
  // Decodes one instruction from buffer word *tokenIndex on; false when
  // nothing more is to be read.
  bool DecodeInstruction(uint32_t* tokenIndex);

  // ---- flow pre-pass (il_flow.cpp) -----------------------------------------
  // Leaves the next instruction for the translator in the buffer and the
  // group tables; false when the program is finished.
  bool NextInstruction();
  // Records the client's constants: boolean, integer and float constant sets.
  void AddBoolConstant(int32_t key, uint8_t value);
  void AddIntConstant(int32_t key, const int32_t values[4]);
  void AddFloatConstant(int32_t key, const float values[4]);
  // Value byte of the first record of the key, -1 when there is none.
  int32_t FindBoolConstant(int32_t key) const;
  // The constant as the source modifier word (0 when none) makes it; false
  // when the key is absent or the modifier uses selector 6/7 or divide 4.
  bool FindFloatConstant(int32_t key, float out[4], uint32_t modifier) const;
  bool FindIntConstant(int32_t key, int32_t out[4]) const;

  // ---- queries of the translator --------------------------------------------
  uint32_t CurrentOpcode() const { return buffer_[0] & 0xFFFF; }
  uint32_t* TokenAt(uint32_t i) { return i < kBufferWords ? &buffer_[i] : nullptr; }
  const uint32_t* SourceGroup(uint32_t i) const { return i < kGroupEntries ? srcGroups_[i] : nullptr; }
  const uint32_t* DestinationGroup(uint32_t i) const { return i < kGroupEntries ? dstGroups_[i] : nullptr; }
  // The source group for the translator to rewrite in place (a source moved
  // into a temporary is read from there afterwards).
  uint32_t* MutableSourceGroup(uint32_t i) { return i < kGroupEntries ? srcGroups_[i] : nullptr; }
  // The destination group for the translator to rewrite in place.
  uint32_t* MutableDestinationGroup(uint32_t i) { return i < kGroupEntries ? dstGroups_[i] : nullptr; }
  // The program word that trailing word i names (an offset from the leading
  // word); null when it lies outside the program.
  const uint32_t* TrailingDataPointer(uint32_t i) const;
  uint32_t TokenIndex() const { return tokenIndex_; }
  void SetTokenIndex(uint32_t i) { tokenIndex_ = i; }
  uint32_t OperandEnd() const { return operandEnd_; }
  uint32_t TrailingCount() const { return trailingCount_; }
  // The current sampling or load opcode carried a texel-offset word (bit 29).
  bool HasOffsetWord() const { return bit29_; }
  bool IsRestartPending() const { return state_ == kStateRestart; }
  uint32_t InnermostConstruct() const { return constructs_.empty() ? 554 : constructs_.back().opcode; }
  // Word offset (from the leading word) of the current instruction's start,
  // and of the stream position.
  uint32_t InstructionOffset() const { return instructionStart_; }
  uint32_t StreamPosition() const { return position_; }
  uint32_t DeliveredCount() const { return delivered_; }
  uint32_t DecodedCount() const { return decoded_; }
  const uint32_t* VersionToken() const { return version_; }

  // Fails the compile with status 13 and the current instruction's offset.
  [[noreturn]] void FailDamaged() const;

 private:
  enum State : int32_t { kStateStream = 0, kStatePushBack = 1, kStateEnd = 2, kStateRestart = 3 };
  enum Mode : int32_t {
    kModeNormal = 0,
    kModeScanFunctions = 1,
    kModeSkipThen = 2,
    kModeSkipElse = 3,
    kModeSkipToCase = 4,
    kModeSkipToEndSwitch = 5,
    // After a break that ends a case: code up to the next label never runs.
    kModeSkipToLabel = 6,
  };
  static constexpr uint32_t kNoPosition = 0xFFFFFFFF;

  struct Construct {
    uint32_t opcode = 0;
    bool inCase = false;
    uint32_t pending = kNoPosition;
    int32_t openIfs = 0;
    uint32_t defaultPosition = kNoPosition;
    bool defaultPass = false;
    bool caseDelivered = false;
    bool restDead = false;  // the default, with no case around it, ended in a continue
    size_t ifDepth = 0;     // if-stack depth when the construct opened
  };
  struct FloatConstant {
    float v[4];
  };
  struct IntConstant {
    int32_t v[4];
  };

  // ---- decode helpers (il_reader.cpp) ----
  void Fetch(uint32_t* t);
  void Insert(uint32_t* t, uint32_t word);
  void FetchDestination(uint32_t* t, uint32_t opcode);
  void FetchSource(uint32_t* t);
  void FetchIndexPart(uint32_t* t, bool first);
  void FetchRelativeAndImmediate(uint32_t* t, uint32_t token);
  void MakeCopies(bool destination, uint32_t groupIndex, const uint32_t* group, uint32_t words, uint32_t extra);
  bool DecodeImmediateBlock(uint32_t* t);
  void DecodeValueList(uint32_t* t);
  bool CallsInlined() const;
  uint32_t ProgramOffset() const;

  // ---- pre-pass helpers (il_flow.cpp) ----
  void PushWord(uint32_t word);
  void PushContext(uint32_t offset, int32_t state, int32_t mode);
  void PushCurrentContext();
  void PushTokens(const uint32_t* words, uint32_t count);
  void PushIfRewrite(uint32_t ifOpcode, uint32_t tokenIndex, uint32_t innerOpcode);
  void PushIfCallRewrite(uint32_t ifOpcode, uint32_t tokenIndex, uint32_t innerOpcode, uint32_t lastToken);
  void PushAfter(uint32_t opcode, uint32_t tokenIndex, uint32_t innerOpcode);
  void PushSharedRegisterLoop();
  bool ReturnFromInline();
  bool HandleModes(uint32_t opcode, int32_t& nesting, bool& handled);
  bool HandleInstruction(uint32_t opcode);
  bool InlineCall();
  bool FoldIfc();
  bool FoldIfnz();
  void OpenDeliveredIf();
  bool HandleCase();
  bool HandleDefault();
  bool HandleEndSwitch();
  bool HandleDynamicReturn();
  bool InCaseBody() const;
  void EndCaseAfter(uint32_t opcode);
  bool HandleEndPhase();
  void RecordLiteral(uint32_t opcode);
  void SaveMode(int32_t newMode);
  void RestoreMode();
  Construct& InnermostSwitch();
  int32_t PopIf();
  void PopSavedCounters();
  void SetTrailingWord(uint32_t value);
  void StartFollowingProgram();
  void CheckBalancedAtEnd() const;
  void PushConstruct(uint32_t opcode);
  void CloseFoldedIfs(const Construct& c);

  Compiler* compiler_;
  // The program being read: the leading word is program_[0].
  const uint32_t* program_ = nullptr;
  uint32_t count_ = 0;
  const uint32_t* version_ = nullptr;
  uint32_t firstInstruction_ = 0;
  const uint32_t* following_ = nullptr;
  uint32_t followingCount_ = 0;

  uint32_t delivered_ = 0;
  uint32_t decoded_ = 0;
  uint32_t decodeBudget_ = kIlDecodeBudget;
  bool skipRest_ = false;
  std::vector<int32_t> ifStack_;
  std::vector<Construct> constructs_;
  std::vector<int32_t> savedCounters_;
  std::vector<int32_t> savedModes_;
  int32_t openIfs_ = 0;
  int32_t openLoops_ = 0;
  bool returnSeen_ = false;
  int32_t inlineDepth_ = 0;
  bool functionBodiesDeclared_ = false;
  bool callDelivered_ = false;
  bool inHullPhase_ = false;
  uint32_t hullPhaseOpcode_ = 0;
  uint32_t hullPhaseControl_ = 0;
  bool returnDelivered_ = false;

  // Function number -> stream position after its `func`; made at the first inlined call.
  bool functionMapMade_ = false;
  std::unordered_map<uint32_t, uint32_t> functions_;
  uint32_t searchedFunction_ = 0;
  uint32_t foundFunction_ = kNoPosition;

  std::unordered_map<int32_t, uint8_t> boolConstants_;
  std::unordered_map<int32_t, IntConstant> intConstants_;
  std::unordered_map<int32_t, FloatConstant> floatConstants_;

  uint32_t operandEnd_ = 0;
  uint32_t trailingCount_ = 0;
  bool bit29_ = false;
  uint32_t groupsSet_ = 0;  // source entries the current instruction set
  bool groupsCopied_ = false;
  uint32_t* dstGroups_[kGroupEntries] = {};
  uint32_t* srcGroups_[kGroupEntries] = {};
  uint32_t dstCopies_[3][kCopyWords] = {};
  uint32_t srcCopies_[3][kMaxSources][kCopyWords] = {};

  uint32_t position_ = 0;  // word index into program_
  uint32_t instructionStart_ = 0;
  int32_t state_ = kStateStream;
  int32_t mode_ = kModeNormal;
  bool endReached_ = false;
  std::vector<uint32_t> pushBack_;
  uint32_t buffer_[kBufferWords] = {};
  uint32_t tokenIndex_ = 0;
};

}  // namespace orv::sc
