// The VLIW disassembler object: decoders from raw words to normalised records,
// the walk over a program (CF program, subroutines, ALU/fetch clauses) and the
// line-oriented text output handed to an output callback.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "analysis/vliw/checks.h"
#include "analysis/vliw/opcode_maps.h"
#include "analysis/vliw/output_callback.h"
#include "analysis/vliw/vliw_formats.h"

namespace orv::vliw {

// Base of the disassembler and the statistics analyzer: the three text
// operations and the decoding state both share.
class TovanShaderProcessor {
 public:
  TovanShaderProcessor() = default;
  virtual ~TovanShaderProcessor() = default;
  TovanShaderProcessor(const TovanShaderProcessor&) = delete;
  TovanShaderProcessor& operator=(const TovanShaderProcessor&) = delete;

  // Appends a piece to the current line (dropped whole if it does not fit).
  virtual void Write(std::string_view piece) = 0;
  // Appends a piece and "\n", then hands the line on.
  virtual void WriteLine(std::string_view piece) = 0;
  // Puts a message on a line of its own and hands it on.
  virtual void WriteError(std::string_view message) = 0;

  // printf-style forms of the three; each formats into 256 bytes first.
  void Writef(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void WriteLinef(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void WriteErrorf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Writes "NAME(value) " as one piece.
  void WriteField(std::string_view name, std::int64_t value);

  bool HasError() const { return error_; }

 protected:
  // Reports a fault on its own line and marks the run failed.
  void Fail(std::string_view message) {
    WriteError(message);
    error_ = true;
  }

  const std::uint8_t* code_ = nullptr;
  std::uint32_t size_ = 0;
  bool error_ = false;
  bool extPending_ = false;
  std::uint8_t extBankIndexMode_[4] = {};
};

// Stage kinds the printers pass to the walk.
enum StageKind : std::uint8_t { kStageVertex = 0, kStagePixel = 1, kStageGeometry = 2, kStageCompute = 3 };

class TovanDisassembler : public TovanShaderProcessor {
 public:
  static constexpr int kMaxGroupSlots = 25;
  static constexpr int kLineMax = 255;
  static constexpr int kLdsQueueSize = 7;

  TovanDisassembler() = default;

  void Write(std::string_view piece) override;
  void WriteLine(std::string_view piece) override;
  void WriteError(std::string_view message) override;
  virtual void FlushLine();

  // Set-up by the printers.
  void SetTarget(DisasmTarget t) { target_ = t; }
  void SetRegisterCounts(std::uint32_t gprCount, std::uint32_t clauseTemps) {
    gprCount_ = gprCount;
    clauseTemps_ = clauseTemps;
  }
  void SetStage(StageKind s) { stage_ = s; }
  void SetOutput(const OutputCallback* cb, void* user) {
    output_ = cb;
    user_ = user;
  }
  DisasmTarget target() const { return target_; }

  // Decoders: each clears the record, fills it, and on failure writes its
  // message and sets the error flag.
  void ConvertCfRawBitsToCfNormalStruct(const std::uint32_t* w, CfNormalStruct* out, DisasmTarget t);
  void ConvertCfRawBitsToCfAluStruct(const std::uint32_t* w, CfAluStruct* out, DisasmTarget t);
  void ConvertCfRawBitsToCfExpStruct(const std::uint32_t* w, CfExpStruct* out, DisasmTarget t);
  void ConvertCfRawBitsToJumpTableStruct(const std::uint32_t* w, JumpTableStruct* out, DisasmTarget t);
  void ConvertCfRawBitsToGwsOpStruct(const std::uint32_t* w, GwsOpStruct* out, DisasmTarget t);
  void ConvertAluRawBitsToAluStruct(const std::uint32_t* w, AluStruct* out, DisasmTarget t);
  void ConvertTexRawBitsToTexStruct(const std::uint32_t* w, TexStruct* out, DisasmTarget t);
  void ConvertVtxRawBitsToVtxStruct(const std::uint32_t* w, VtxStruct* out, DisasmTarget t);
  void ConvertMemRdRawBitsToMemRdStruct(const std::uint32_t* w, MemRdStruct* out, DisasmTarget t);
  void ConvertMemDsrRawBitsToMemDsrStruct(const std::uint32_t* w, MemDsrStruct* out, DisasmTarget t);
  void ConvertMemDswRawBitsToMemDswStruct(const std::uint32_t* w, MemDswStruct* out, DisasmTarget t);
  void ConvertGdsOpRawBitsToGdsOpStruct(const std::uint32_t* w, GdsOpStruct* out, DisasmTarget t);

  // Walk.
  void ResetWalk();
  bool WalkProgram(const std::uint8_t* code, std::uint32_t sizeBytes, const char* title);
  bool HandleCfInstruction(const std::uint32_t* w);
  // Handles the CF instruction after cfIndex_, failing when it lies past the code.
  bool HandleNextCf();
  bool WalkSubroutines(std::uint32_t nextIndex);
  bool WalkAluClause(std::uint32_t addr, std::uint32_t count);
  bool WalkTexClause(std::uint32_t addr, std::uint32_t count);
  bool WalkVtxClause(std::uint32_t addr, std::uint32_t count);
  bool WalkGdsClause(std::uint32_t addr, std::uint32_t count);
  // Hands each 16-byte slot of a fetch-type clause to printSlot in turn; stops
  // when it returns false or an error is set.
  template <class PrintSlot>
  bool WalkFetchSlots(std::uint32_t addr, std::uint32_t count, PrintSlot printSlot);
  // False (with the range message) when the clause reaches past the code.
  bool CheckClauseRange(std::uint32_t addr, std::uint32_t count, std::uint32_t slotSize);

  // Source count and literal kind of an ALU instruction. With report set, an
  // unknown count is noted on the current line.
  struct SourceCount {
    int sources;
    LiteralKind kind;
  };
  SourceCount CountAluSources(const AluStruct& a, bool report = false);
  // Number of literal words after the current group (0, 2 or 4); copies them
  // from byte offset litOffset when they lie inside the code, else returns -1.
  int CountGroupLiterals(int groupSlots, std::uint64_t litOffset);
  void ResetGroupState();

  // Walk results other components read.
  int cfIndex() const { return cfIndex_; }
  int groupCounter() const { return groupCounter_; }
  bool endOfProgramSeen() const { return eopSeen_; }
  int highestCallTarget() const { return static_cast<int>(highestCall_); }
  bool sawUavOrScatterRead() const { return uavRead_; }
  bool sawUnmarkedUavWrite() const { return unmarkedUavWrite_; }
  bool sawUnmarkedScratchWrite() const { return unmarkedScratchWrite_; }
  bool sawUnmarkedAckWrite() const { return unmarkedAckWrite_; }
  const AluStruct& groupSlot(int i) const { return group_[i]; }
  int groupSlotCount() const { return groupSlots_; }
  std::uint32_t literal(int i) const { return literals_[i]; }

 protected:
  // Unit placement of one slot as it is read; returns the unit (0-3 vector,
  // 4 transcendental) or -1 when the slot could not be placed.
  int PlaceSlotUnit(int slotIndex, const AluStruct& a);

  // Printing (one line kind each).
  bool PrintCfNormal(const CfNormalStruct& cf, const std::uint32_t* w);
  bool PrintCfJumpTable(const std::uint32_t* w);
  bool PrintCfWaveSync(const std::uint32_t* w);
  void WriteCfHead(const char* text);  // indent, "%02d " with the CF index, text
  void WriteCfPart(std::uint8_t part, const CfNormalStruct& cf);
  void WriteNumber(const char* pre, std::int64_t v, const char* post);
  bool PrintCfAlu(const CfAluStruct& cf);
  bool PrintExport(const CfExpStruct& e);
  void PrintAluSlot(int slot);
  void PrintAluDest(const AluStruct& a);
  void PrintAluSource(const AluStruct& a, int n, LiteralKind kind);
  void PrintAluModifiers(const AluStruct& a);
  void PrintTex(const TexStruct& t);
  void PrintVtx(const VtxStruct& v);
  void PrintMemRead(const MemRdStruct& m);
  void PrintDsRead(const MemDsrStruct& m);
  void PrintDsWrite(const MemDswStruct& m);
  void PrintGds(const GdsOpStruct& g);
  void WriteFetchDest(const FetchReg& r);
  void WriteFetchSource(const FetchReg& r);
  void WriteRegister(unsigned gpr, unsigned rel);
  char DstSelLetter(unsigned sel);
  // ".xyzw" of a destination select unless it is the identity, then the
  // suffix, as one piece; a bad select's message comes before it.
  void WriteDstSel(const std::uint8_t* sel, std::string_view suffix = {});
  void WriteCondition(unsigned cond);
  void WriteLineStart();  // indent and "%7d  " with the group counter
  void AfterGroup();      // PV/PS and LDS queue bookkeeping after a group
  std::string_view Indent() const;

  // Hardware issue rules (checks.cpp). Each writes its message and, for most
  // rules, sets the error flag; a false result ends the slot or line.
  bool CheckFirstSlotPvPs(const AluStruct& a);
  void CheckGroupIssue(std::uint64_t clauseBytes);  // clause bytes up to this group's literals
  void CheckSlotIssue(int slot);                    // units, bank swizzles and read ports
  bool CheckVectorReadPorts(const AluStruct& a);
  bool CheckTransReadPorts(const AluStruct& a);
  bool TakeConstPort(unsigned sel, unsigned chan);
  bool CheckDestAddressing(const AluStruct& a);  // false: the channel is not printed
  void CheckSourceAddressing(const AluStruct& a, int n);
  void CheckLdsIndexSlot(const AluStruct& a);
  void NoteSlotPrinted(int slot);
  void CheckAfterGroup(bool lastInClause);
  void CheckClauseEnd();
  void CheckWaitAck();
  bool CheckDoneExport(const CfExpStruct& e);
  void CheckRatExport(const CfExpStruct& e);
  bool CheckProgramEnd();

  DisasmTarget target_ = DisasmTarget::TovanA;
  std::uint32_t gprCount_ = 128;
  std::uint32_t clauseTemps_ = 0;
  static constexpr std::uint32_t kRegisterFileSize = 128;
  StageKind stage_ = kStageVertex;
  const OutputCallback* output_ = nullptr;
  void* user_ = nullptr;

  int cfIndex_ = -1;
  int groupCounter_ = 0;
  bool eopSeen_ = false;
  bool returnSeen_ = false;
  std::int64_t highestCall_ = -1;
  std::uint32_t nextCf_ = 0;  // index of the next CF instruction to read

  // Current ALU clause and group.
  CfAluStruct clauseCf_ = {};
  AluStruct group_[kMaxGroupSlots] = {};
  int groupSlots_ = 0;
  int slotUnit_[kMaxGroupSlots] = {};
  int unitSlot_[5] = {-1, -1, -1, -1, -1};
  std::uint32_t literals_[4] = {};
  int literalCount_ = 0;
  int pvGroup_[4] = {-1, -1, -1, -1};
  int psGroup_ = -1;
  bool groupPops_ = false;

  // LDS queue of the clause.
  struct LdsEntry {
    bool a;
    bool b;
    int group;
  };
  LdsEntry ldsQueue_[kLdsQueueSize] = {};
  int ldsHead_ = 0;
  int ldsCount_ = 0;

  // Export and fetch bookkeeping for the end-of-program rules.
  bool uavRead_ = false;
  bool unmarkedUavWrite_ = false;
  bool unmarkedScratchWrite_ = false;
  bool unmarkedAckWrite_ = false;

  IssueCheckState chk_ = [] {
    IssueCheckState c{};
    c.ResetProgram();
    return c;
  }();

  // Line buffer and indent.
  char line_[kLineMax + 2] = {};  // text, the closing newline, NUL
  int lineLen_ = 0;
  int indentDepth_ = 0;
  int indentStep_ = 4;
};

// Reads the two, three or four words of an instruction at byte offset off.
inline void LoadWords(const std::uint8_t* code, std::uint64_t off, std::uint32_t* w, int n) {
  for (int i = 0; i < n; ++i) w[i] = LoadWord(code, off + 4u * static_cast<unsigned>(i));
}

}  // namespace orv::vliw
