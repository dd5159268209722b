// Checks of a Zelvan ".text" section that do not trust the compiler's own
// view: the code is read by the test decoder (written from the hardware's
// bit layouts), register fields are held against the counts the stage
// record reports, branches must land on instruction starts inside the
// program, buffer loads from user registers read the constant-buffer
// descriptors the user-data entries place there, and the header's words must
// carry the output record's words.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sc/sv/tests/sv_word_decoder.h"

namespace orv::SCL::testing {

using sc::testing::DecodedFormat;
using sc::testing::DecodedInst;

inline uint32_t TextWord(const std::vector<uint8_t>& bytes, uint32_t byteOffset, uint32_t word) {
  uint32_t v = 0;
  const std::size_t at = std::size_t{byteOffset} + 4u * word;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Header words of every ".text" sub-record: where the code starts, its size,
// and the two register counts (out words 582 and 583, record bytes 2328 and
// 2332).
inline constexpr uint32_t kHeaderCodeStart = 0, kHeaderCodeStartAgain = 380, kHeaderCodeBytes = 383;
inline constexpr uint32_t kHeaderVectorRegisters = 449, kHeaderScalarRegisters = 450;
// The copy shader's sub-record inside the geometry header.
inline constexpr uint32_t kCopySubRecordByte = 1832;

// The common header against the output record: header word `header + i`
// carries out word `out + i`.
struct HeaderFromOut {
  uint32_t header, out, count;
};
inline constexpr HeaderFromOut kCommonHeaderWords[] = {
    {1, 1, 2},     {5, 5, 10},  {16, 16, 3},     {19, 21, 6},   {28, 30, 6},  {63, 81, 2},
    {81, 99, 32},  {114, 132, 1}, {371, 389, 1}, {372, 407, 8}, {383, 576, 1}, {384, 578, 1},
    {449, 582, 3}, {454, 587, 1},
};
// Header words the converter leaves 0.
inline constexpr HeaderFromOut kZeroHeaderWords[] = {{25, 0, 3}, {34, 0, 29}, {381, 0, 2}};

// Operand encodings of the scalar and 9-bit source fields.
inline constexpr uint32_t kFirstNonScalarRegister = 104, kVcc = 106, kM0 = 124, kExec = 126, kFirstInlineInt = 128,
                          kLastInlineInt = 208, kFirstInlineFloat = 240, kLastInlineFloat = 247, kVccz = 251,
                          kScc = 253, kLiteral = 255, kFirstVectorSource = 256;
// The scalar-program opcodes of the branches that carry a word offset, and
// s_endpgm.
inline constexpr uint32_t kSoppEndProgram = 1;
inline constexpr uint32_t kSoppBranches[] = {2, 4, 5, 6, 7, 8, 9};  // s_branch, s_cbranch_{scc0,scc1,vccz,vccnz,execz,execnz}
// The scalar destinations written by a vector instruction: v_readlane_b32
// (VOP2 1, VOP3 257), v_readfirstlane_b32 (VOP1 2, VOP3 386); VOP3 0-255 are
// compares into a scalar pair; the VOP3b carries (VOP3 293-298) and
// v_div_scale (365, 366) write their lane mask through SDST.
inline constexpr uint32_t kVop2ReadLane = 1, kVop2WriteLane = 2, kVop1ReadFirstLane = 2;
inline constexpr uint32_t kVop3FirstVop2 = 256, kVop3ReadLane = 257, kVop3ReadFirstLane = 386;
inline bool IsVop3b(uint32_t op) { return (op >= 293 && op <= 298) || op == 365 || op == 366; }
// Export targets 12-15 are the positions.
inline constexpr uint32_t kFirstPositionTarget = 12, kLastPositionTarget = 15;

struct CodeFacts {
  std::vector<DecodedInst> insts;
  uint32_t decodedWords = 0;
  bool endsInEndProgram = false;
  int lastPositionExport = -1;  // index in insts
};

// Reads one code image through and reports every violation in `errors`.
class CodeChecker {
 public:
  CodeChecker(uint32_t vectorRegisters, uint32_t scalarRegisters)
      : vgprs_(vectorRegisters), sgprs_(scalarRegisters) {}

  CodeFacts Check(const std::vector<uint32_t>& code, std::vector<std::string>& errors) {
    errors_ = &errors;
    CodeFacts f;
    f.insts = sc::testing::DecodeAll(code);
    for (std::size_t i = 0; i < f.insts.size(); ++i) {
      const DecodedInst& d = f.insts[i];
      if (d.format == DecodedFormat::Unknown) {
        Error(d, "word 0x" + Hex(d.position < code.size() ? code[d.position] : 0) + " does not decode");
        return f;
      }
      f.decodedWords += d.words;
      CheckRegisters(d);
      if (d.format == DecodedFormat::Sopp) CheckBranch(d, f.insts, static_cast<uint32_t>(code.size()));
      if (d.format == DecodedFormat::Exp && d["TGT"] >= kFirstPositionTarget && d["TGT"] <= kLastPositionTarget)
        f.lastPositionExport = static_cast<int>(i);
    }
    f.endsInEndProgram = !f.insts.empty() && f.insts.back().format == DecodedFormat::Sopp &&
                         f.insts.back()["OP"] == kSoppEndProgram;
    if (!f.endsInEndProgram) errors.push_back("the code does not end in s_endpgm");
    return f;
  }

 private:
  static std::string Hex(uint32_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
  }
  void Error(const DecodedInst& d, const std::string& what) {
    errors_->push_back("at word " + std::to_string(d.position) + ": " + what);
  }
  void Vector(const DecodedInst& d, const char* field) {
    if (d[field] >= vgprs_) Error(d, std::string(field) + " v" + std::to_string(d[field]) + " beyond the " +
                                         std::to_string(vgprs_) + " vector registers");
  }
  void ScalarNumber(const DecodedInst& d, const char* field, uint32_t reg) {
    if (reg >= sgprs_) Error(d, std::string(field) + " s" + std::to_string(reg) + " beyond the " +
                                    std::to_string(sgprs_) + " scalar registers");
  }
  // A 7-bit scalar destination or 8-bit scalar source.
  void Scalar(const DecodedInst& d, const char* field, bool source) {
    const uint32_t v = d[field];
    if (v < kFirstNonScalarRegister) return ScalarNumber(d, field, v);
    const bool special = v == kVcc || v == kVcc + 1 || v == kM0 || v == kExec || v == kExec + 1;
    const bool constant = source && ((v >= kFirstInlineInt && v <= kLastInlineInt) ||
                                     (v >= kFirstInlineFloat && v <= kLastInlineFloat) || v == kVccz ||
                                     v == kVccz + 1 || v == kScc || v == kLiteral);
    if (!special && !constant) Error(d, std::string(field) + " holds the unknown operand " + std::to_string(v));
  }
  // A 9-bit source: scalar operands below 256, vector registers above.
  void Source(const DecodedInst& d, const char* field) {
    const uint32_t v = d[field];
    if (v >= kFirstVectorSource) {
      if (v - kFirstVectorSource >= vgprs_)
        Error(d, std::string(field) + " v" + std::to_string(v - kFirstVectorSource) + " beyond the " +
                     std::to_string(vgprs_) + " vector registers");
      return;
    }
    Scalar(d, field, true);
  }
  void CheckRegisters(const DecodedInst& d) {
    switch (d.format) {
      case DecodedFormat::Sop2:
        Scalar(d, "SDST", false), Scalar(d, "SSRC0", true), Scalar(d, "SSRC1", true);
        break;
      case DecodedFormat::Sop1:
        Scalar(d, "SDST", false), Scalar(d, "SSRC0", true);
        break;
      case DecodedFormat::Sopc:
        Scalar(d, "SSRC0", true), Scalar(d, "SSRC1", true);
        break;
      case DecodedFormat::Sopk:
        Scalar(d, "SDST", false);
        break;
      case DecodedFormat::Vop2:
        Source(d, "SRC0");
        if (d["OP"] == kVop2ReadLane) {
          Scalar(d, "VDST", false), Scalar(d, "VSRC1", true);
        } else if (d["OP"] == kVop2WriteLane) {
          Vector(d, "VDST"), Scalar(d, "VSRC1", true);
        } else {
          Vector(d, "VDST"), Vector(d, "VSRC1");
        }
        break;
      case DecodedFormat::Vop1:
        Source(d, "SRC0");
        if (d["OP"] == kVop1ReadFirstLane) Scalar(d, "VDST", false);
        else Vector(d, "VDST");
        break;
      case DecodedFormat::Vopc:
        Source(d, "SRC0"), Vector(d, "VSRC1");
        break;
      case DecodedFormat::Vop3: {
        const uint32_t op = d["OP"];
        Source(d, "SRC0"), Source(d, "SRC1"), Source(d, "SRC2");
        if (op < kVop3FirstVop2 || op == kVop3ReadLane || op == kVop3ReadFirstLane) Scalar(d, "VDST", false);
        else Vector(d, "VDST");
        if (IsVop3b(op)) Scalar(d, "SDST", false);
        break;
      }
      case DecodedFormat::Vintrp:
        Vector(d, "VDST"), Vector(d, "VSRC");
        break;
      case DecodedFormat::Smrd:
        Scalar(d, "SDST", false);
        ScalarNumber(d, "SBASE", 2 * d["SBASE"]);
        if (d["IMM"] == 0) Scalar(d, "OFFSET", true);
        break;
      case DecodedFormat::Ds:
        Vector(d, "ADDR"), Vector(d, "DATA0"), Vector(d, "DATA1"), Vector(d, "VDST");
        break;
      case DecodedFormat::Mubuf:
      case DecodedFormat::Mtbuf:
        Vector(d, "VDATA"), Vector(d, "VADDR");
        ScalarNumber(d, "SRSRC", 4 * d["SRSRC"]);
        Scalar(d, "SOFFSET", true);
        break;
      case DecodedFormat::Mimg:
        Vector(d, "VDATA"), Vector(d, "VADDR");
        ScalarNumber(d, "SRSRC", 4 * d["SRSRC"]);
        ScalarNumber(d, "SSAMP", 4 * d["SSAMP"]);
        break;
      case DecodedFormat::Exp: {
        static constexpr const char* kSources[] = {"VSRC0", "VSRC1", "VSRC2", "VSRC3"};
        for (uint32_t c = 0; c < 4; ++c)
          if (d["EN"] >> c & 1u) Vector(d, kSources[c]);
        break;
      }
      default: break;
    }
  }
  void CheckBranch(const DecodedInst& d, const std::vector<DecodedInst>& insts, uint32_t codeWords) {
    bool branch = false;
    for (uint32_t op : kSoppBranches) branch |= d["OP"] == op;
    if (!branch) return;
    const int64_t target = int64_t{d.position} + 1 + static_cast<int16_t>(d["SIMM16"]);
    if (target < 0 || target >= codeWords || !sc::testing::IsInstructionStart(insts, static_cast<uint32_t>(target), codeWords))
      Error(d, "branch to word " + std::to_string(target) + ", no instruction start inside the program");
  }

  uint32_t vgprs_, sgprs_;
  std::vector<std::string>* errors_ = nullptr;
};

// The user-data entries the header carries (word 384 the count, 16-byte
// entries from word 385: type, identifier, first user register, size), as
// the driver reads them to load the stage's registers. Type 2 is a constant
// buffer's descriptor, four registers; buffer 0 is the constant file.
inline constexpr uint32_t kHeaderEntryCount = 384, kHeaderEntries = 385, kHeaderEntryWords = 4, kHeaderEntryCapacity = 16;
inline constexpr uint32_t kEntryConstantBuffer = 2, kConstantFileBuffer = 0, kDescriptorRegisters = 4;
// s_buffer_load_dword, _x2, _x4, _x8, _x16.
inline constexpr uint32_t kSmrdFirstBufferLoad = 8, kSmrdLastBufferLoad = 12;

// Every scalar buffer load whose base is a user register reads a constant
// buffer's descriptor from its first register (not a table address, a
// sampler or the middle of one); a vector buffer access (an indexed constant)
// that uses a constant buffer's registers starts at the descriptor too; and
// the constant file's descriptor, when the stage has one, is read.
inline void CheckUserDataEntries(const std::vector<uint8_t>& text, uint32_t headerByte, const CodeFacts& facts,
                                 std::vector<std::string>& errors) {
  struct Entry {
    uint32_t type, id, place, size;
  };
  std::vector<Entry> entries;
  const uint32_t count = TextWord(text, headerByte, kHeaderEntryCount);
  if (count > kHeaderEntryCapacity) errors.push_back(std::to_string(count) + " user-data entries, room for 16");
  for (uint32_t i = 0; i < count && i < kHeaderEntryCapacity; ++i) {
    const uint32_t at = kHeaderEntries + kHeaderEntryWords * i;
    entries.push_back({TextWord(text, headerByte, at), TextWord(text, headerByte, at + 1),
                       TextWord(text, headerByte, at + 2), TextWord(text, headerByte, at + 3)});
  }
  const Entry* constantFile = nullptr;
  for (const Entry& e : entries)
    if (e.type == kEntryConstantBuffer) {
      if (e.size != kDescriptorRegisters || e.place % kDescriptorRegisters != 0)
        errors.push_back("constant buffer " + std::to_string(e.id) + " has a descriptor of " + std::to_string(e.size) +
                         " registers at s" + std::to_string(e.place));
      if (e.id == kConstantFileBuffer) constantFile = &e;
    }
  bool constantFileRead = false;
  for (const DecodedInst& d : facts.insts) {
    const bool scalarLoad =
        d.format == DecodedFormat::Smrd && d["OP"] >= kSmrdFirstBufferLoad && d["OP"] <= kSmrdLastBufferLoad;
    const bool vectorAccess = d.format == DecodedFormat::Mubuf || d.format == DecodedFormat::Mtbuf;
    if (!scalarLoad && !vectorAccess) continue;
    const uint32_t base = scalarLoad ? 2 * d["SBASE"] : 4 * d["SRSRC"];
    for (const Entry& e : entries) {
      if (base < e.place || base >= e.place + e.size) continue;
      if ((scalarLoad || e.type == kEntryConstantBuffer) && (e.type != kEntryConstantBuffer || base != e.place))
        errors.push_back("at word " + std::to_string(d.position) + ": a buffer access through s" + std::to_string(base) +
                         ", inside the user-data entry of type " + std::to_string(e.type) + " at s" +
                         std::to_string(e.place));
      if (&e == constantFile) constantFileRead = true;
    }
  }
  if (constantFile && !constantFileRead)
    errors.push_back("the constant file's descriptor arrives in s" + std::to_string(constantFile->place) +
                     " but no buffer load reads it");
}

// One sub-record of a ".text" section: the header at `headerByte`, the code
// at `codeByte` (its size from header word 383). Every violation is added to
// `errors`; `positionDone` asks for the done bit on the last position export.
inline CodeFacts CheckSubRecord(const std::vector<uint8_t>& text, uint32_t headerByte, uint32_t codeByte,
                                bool positionExports, std::vector<std::string>& errors) {
  const uint32_t codeBytes = TextWord(text, headerByte, kHeaderCodeBytes);
  CodeFacts facts;
  if (codeBytes == 0 || codeBytes % 4 != 0 || std::size_t{codeByte} + codeBytes > text.size()) {
    errors.push_back("code size " + std::to_string(codeBytes) + " at byte " + std::to_string(codeByte) +
                     " does not fit the section of " + std::to_string(text.size()) + " bytes");
    return facts;
  }
  std::vector<uint32_t> code(codeBytes / 4);
  std::memcpy(code.data(), text.data() + codeByte, codeBytes);
  CodeChecker checker(TextWord(text, headerByte, kHeaderVectorRegisters), TextWord(text, headerByte, kHeaderScalarRegisters));
  facts = checker.Check(code, errors);
  if (facts.decodedWords * 4 != codeBytes)
    errors.push_back("decoded " + std::to_string(facts.decodedWords * 4) + " bytes of a code size of " +
                     std::to_string(codeBytes));
  CheckUserDataEntries(text, headerByte, facts, errors);
  if (positionExports) {
    if (facts.lastPositionExport < 0) errors.push_back("no position export");
    else if (facts.insts[static_cast<std::size_t>(facts.lastPositionExport)]["DONE"] != 1)
      errors.push_back("the last position export has no done bit");
  }
  return facts;
}

}  // namespace orv::SCL::testing
