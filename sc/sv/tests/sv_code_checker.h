// Checks of scalar/vector machine code that do not trust the compiler's
// own view: the code is read by the test decoder (written from the
// hardware's bit layouts), register fields are held against the counts the
// stage record reports, branches must land on instruction starts inside the
// program, wait counts keep to their fields, and the code ends in s_endpgm.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "sc/sv/tests/sv_word_decoder.h"

namespace orv::sc::testing {

// Operand encodings of the scalar and 9-bit source fields.
inline constexpr uint32_t kFirstNonScalarRegister = 104, kVcc = 106, kM0 = 124, kExec = 126, kFirstInlineInt = 128,
                          kLastInlineInt = 208, kFirstInlineFloat = 240, kLastInlineFloat = 247, kVccz = 251,
                          kScc = 253, kLiteral = 255, kFirstVectorSource = 256;
// The scalar-program opcodes of the branches that carry a word offset, and
// s_endpgm.
inline constexpr uint32_t kSoppEndProgram = 1, kSoppWaitCount = 12;
// s_waitcnt's three counts (bits 3-0, 6-4 and 12-8, at most 15, 7 and 31);
// no other bit of its immediate is set.
inline constexpr uint32_t kWaitCountFields = 0x0F | 0x70 | 0x1F00;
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
  int lastExport = -1;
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
      if (d.format == DecodedFormat::Sopp && d["OP"] == kSoppWaitCount && (d["SIMM16"] & ~kWaitCountFields))
        Error(d, "s_waitcnt 0x" + Hex(d["SIMM16"]) + " sets bits outside its counts");
      if (d.format == DecodedFormat::Exp) f.lastExport = static_cast<int>(i);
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

}  // namespace orv::sc::testing
