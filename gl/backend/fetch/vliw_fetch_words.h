// Machine words of the VLIW fetch subroutines: control-flow words, 64-bit
// ALU slots and 128-bit vertex-fetch instructions, written directly without
// the hardware compiler. Generation indices: 0 and 1 Tovan, 2 Ulvan,
// 3 Vexan, 4 Wyran. The first three share the ALU opcode numbers; word 1 of
// an ALU slot moves its opcode field from generation 2 on.
//
// Encoders append whole slots to a word vector and answer the number of
// 64-bit slots they used, literal slots included; the last instruction of
// every group they write carries the last bit.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::backend::vliwfetch {

inline constexpr int kLastVliwGeneration = 4;
inline bool IsTovanGeneration(int generation) { return generation <= 2; }

// ---- ALU
enum class AluOp : uint8_t {
  kAdd,
  kMul,
  kMov,
  kPredE,
  kAddInt,
  kSubInt,
  kSetGeUint,
  kIToF,
  kUToF,
  kFToU,
  kMulloUint,
  kMulhiUint,
  kRcpUint,
  kAshr,
  kCndeInt,  // three sources: src0 == 0 ? src1 : src2
};

struct AluOpInfo {
  uint16_t tovanCode;  // generations 0-2
  uint16_t vexanCode;  // generations 3-4
  uint8_t sources;     // 3: the three-source form
  bool scalarOnly;     // alone in the scalar unit on generations 0-3
};
inline constexpr AluOpInfo kAluOps[] = {
    {0x00, 0x00, 2, false},  // ADD
    {0x01, 0x01, 2, false},  // MUL
    {0x19, 0x19, 1, false},  // MOV
    {0x20, 0x20, 2, false},  // PREDE
    {0x34, 0x34, 2, false},  // ADD_INT
    {0x35, 0x35, 2, false},  // SUB_INT
    {0x3F, 0x3F, 2, false},  // SETGE_UINT
    {0x6C, 0x9B, 1, true},   // I_TO_F
    {0x6D, 0x9C, 1, false},  // U_TO_F
    {0x79, 0x9A, 1, false},  // F_TO_U
    {0x75, 0x91, 2, false},  // MULLO_UINT
    {0x76, 0x92, 2, false},  // MULHI_UINT
    {0x78, 0x94, 1, false},  // RCP_UINT
    {0x70, 0x15, 2, true},   // ASHR
    {0x1C, 0x1C, 3, false},  // CNDE_INT
};
inline const AluOpInfo& Info(AluOp op) { return kAluOps[static_cast<int>(op)]; }
uint32_t AluOpCode(int generation, AluOp op);
bool IsTovanScalarOnlyOp(AluOp op);
bool IsVexanScalarOnlyOp(int generation, AluOp op);

// Source selectors besides the general registers 0-127.
enum Selector : uint32_t {
  kSelConstZero = 248,
  kSelIntOne = 250,  // the inline integer 1
  kSelLiteral = 253,
  kSelPrevVector = 254,  // the previous group's vector result, same channel as named
  kSelPrevScalar = 255,  // the previous group's scalar result
};
inline constexpr uint32_t kClauseTemporary = 124;

enum Channel : uint32_t { kX = 0, kY = 1, kZ = 2, kW = 3 };
inline constexpr uint32_t kPredOff = 0;

struct AluSource {
  uint32_t sel = kSelConstZero;
  uint32_t chan = kX;
  bool negate = false;
};

struct AluInst {
  AluOp op = AluOp::kMov;
  uint32_t dstGpr = 0;
  uint32_t dstChan = kX;
  AluSource src[3];
  bool write = true;
  bool updatePredicate = false;
  uint32_t predSelect = kPredOff;
  uint32_t outputModifier = 0;
};

// One instruction group and the literal slots after it: one slot holding
// literals x and y, two when channel z or w is read.
uint32_t EncodeAluGroup(int generation, const AluInst* insts, uint32_t count, const uint32_t* literal,
                        std::vector<uint32_t>& out);

// Per-channel encoders: one instruction per bit of `mask` (x first), with
// destination channel and source channel table[c]. The instructions share a
// group unless the opcode is scalar-only there (then one group each).
struct ChannelSource {
  uint32_t sel;
  uint8_t table[4];
  bool negate = false;
};
inline constexpr ChannelSource Swizzle(uint32_t sel, uint8_t x, uint8_t y, uint8_t z, uint8_t w) {
  return {sel, {x, y, z, w}, false};
}
inline constexpr ChannelSource Identity(uint32_t sel) { return Swizzle(sel, 0, 1, 2, 3); }

uint32_t EncodeAluOp(int generation, AluOp op, uint32_t mask, uint32_t dst, const ChannelSource& src0,
                     const ChannelSource& src1, const uint32_t* literal, std::vector<uint32_t>& out);
uint32_t EncodeMov(int generation, uint32_t mask, uint32_t dst, const ChannelSource& src, std::vector<uint32_t>& out);
// MOV dst.c = literal.c.
uint32_t EncodeMovLiteral(int generation, uint32_t mask, uint32_t dst, const uint32_t literal[4],
                          std::vector<uint32_t>& out);
// Four ADD_INT dst.c = R0.c + 0.
uint32_t EncodeRegisterCopy(int generation, uint32_t dst, std::vector<uint32_t>& out);

// ---- control flow (two words each)
struct CfWords {
  uint32_t w0;
  uint32_t w1;
};
CfWords AluClauseWords(uint32_t byteOffset, uint32_t slots);
// fetchOpcode: the clause opcode of generations 0-2 (2 or 3); ignored later.
CfWords FetchClauseWords(int generation, uint32_t byteOffset, uint32_t count, bool barrier, uint32_t fetchOpcode);
CfWords ReturnWords(int generation);
inline constexpr uint32_t kMaxAluClauseSlots = 128;

// ---- vertex fetch (16 bytes)
enum FetchInstruction : uint32_t { kFetchToRegister = 0, kFetchSemantic = 1 };
enum FetchType : uint32_t { kVertexData = 0, kInstanceData = 1 };
inline constexpr uint32_t kSelectUnwritten = 7;
inline constexpr uint32_t kTovanBufferBase = 160;

struct VertexFetch {
  uint32_t instruction = kFetchSemantic;
  uint32_t fetchType = kVertexData;
  uint32_t bufferId = 0;
  uint32_t indexGpr = 0;
  uint32_t indexChan = kX;
  uint32_t megaFetchCount = 0;
  uint32_t target = 0;  // semantic identifier or destination register
  uint32_t dstSelect[4] = {0, 1, 2, 3};
  uint32_t dataFormat = 0;
  uint32_t numberFormat = 0;
  uint32_t isSigned = 0;
  uint32_t signRepresentation = 0;
  uint32_t offset = 0;
  bool megaFetch = false;
};
void EncodeVertexFetch(const VertexFetch& fetch, uint32_t out[4]);

// Data format and element bytes of an element type (0 for unknown types).
struct ElementFormat {
  uint32_t dataFormat;
  uint32_t bytes;
};
ElementFormat FetchElementFormat(int generation, uint32_t elementType);
// The sign-representation bit of a template's representation index.
uint32_t SignRepresentationBit(uint32_t index);

}  // namespace orv::backend::vliwfetch
