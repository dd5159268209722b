/*
 * Feeds hand-built token streams to the disassembler and compares the printed text and the
 * reported outcome. Most cases are tables of instruction words and expected lines, run through
 * shared helpers that supply the header and version words; the others build whole streams to check
 * the sink calls, macros, line cutting, early stream ends and concurrent use. Because instructions
 * have no separators, a printer that reads too few or too many words garbles whatever follows, so
 * many cases put a further instruction or end behind the one under test.
 */
#include "analysis/il/il_disassembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "analysis/il/tests/il_test_streams.h"

namespace orv::il {
namespace {

using test::Body;
using test::Op;
using test::R;
using test::Reg;
using test::Stream;

// Flags to OR into an operand token. Each one promises a further word in the group, so a row that
// sets a flag must also supply the word at its place in the stream.
constexpr uint32_t kMod = kIlModifierFollows;
constexpr uint32_t kImm = kIlImmediateFollows;
constexpr uint32_t kDim = kIlDimensionFollows;
// The two values of the relative-mode field at bits 23 and 24. Mode 1 is followed by a packed
// address-register word, mode 2 by a complete operand token that may bring its own modifier.
constexpr uint32_t kRel1 = 1u << 23, kRel2 = 2u << 23;

TEST(IlDisassemblerWalk, MainBodyEndingWithoutEndIsRecognisable) {
  // The exports' fragment programs stop at endmain; tools accept that ending.
  const std::vector<uint32_t> words = {0, 0x00010200, kIlOpEndmain};
  // Only the end opcode sets reachedEnd, and truncated means the words ran out inside an
  // instruction. A stream that stops cleanly after endmain sets neither, so a caller has to look
  // at lastOpcode to recognise it.
  IlDisasmOutcome outcome;
  EXPECT_EQ(DisassembleIlText(words, &outcome), "il_ps_2_0\nendmain\n");
  EXPECT_FALSE(outcome.reachedEnd);
  EXPECT_FALSE(outcome.truncated);
  EXPECT_EQ(outcome.lastOpcode, kIlOpEndmain);
}

// The version word holds the shader type from bit 16, the major version in bits 8 to 15 and the
// minor in the low byte: 0x00010200 is ps 2.0 and 0x00050103 is ds 1.3. An unknown type such as 6
// still prints a version line.
TEST(IlDisassemblerWalk, VersionAndEnd) {
  const std::vector<uint32_t> words = {0, 0x00010200, 0x28};
  IlDisasmOutcome outcome;
  EXPECT_EQ(DisassembleIlText(words, &outcome), "il_ps_2_0\nend\n");
  EXPECT_TRUE(outcome.reachedEnd);
  EXPECT_FALSE(outcome.truncated);
  // The stop position counts the end token as consumed, so it is one past that token's index of 2.
  EXPECT_EQ(outcome.stopWord, 3u);

  // The trailing 71 would print as a mov without operands if the walk went on past end.
  EXPECT_EQ(DisassembleIlText(std::vector<uint32_t>{0, 0x00050103, 0x28, 71}),
            "il_ds_1_3\nend\n");  // nothing after end
  EXPECT_EQ(DisassembleIlText(std::vector<uint32_t>{0, 0x00060000}),
            "il_!!!invalidShaderType!!!_0_0\n");
}

TEST(IlDisassemblerWalk, SinkProtocolAndNullArguments) {
  // Holds the strings by value, so the checks after the walk do not depend on how long the sink's
  // pointers stay valid.
  struct Call {
    void* user;
    std::string prefix, text;
    int reserved;
  };
  std::vector<Call> calls;
  // The lambda captures nothing; the vector reaches it through the user pointer, which the walk
  // has to hand on unchanged.
  const IlDisasmSink sink{[](void* user, const char* prefix, const char* text, int reserved) {
    static_cast<std::vector<Call>*>(user)->push_back({user, prefix, text, reserved});
  }};
  // Sizes are passed in bytes, so these six words are given as 24.
  const uint32_t words[] = {0, 0x00000200, Op(71), R(0), R(1), 0x28};
  DisassembleIl(&calls, words, sizeof words, &sink);
  // Stops the test here on a wrong count, since the lines below index into the vector.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].text, "il_vs_2_0\n");
  EXPECT_EQ(calls[1].text, "mov r0, r1\n");
  EXPECT_EQ(calls[2].text, "end\n");
  EXPECT_EQ(calls[1].prefix, "");
  EXPECT_EQ(calls[1].reserved, 0);
  EXPECT_EQ(calls[1].user, &calls);

  // Null words, a zero size and a null sink each have to return without a single call, not even
  // one for a version line.
  calls.clear();
  DisassembleIl(&calls, nullptr, sizeof words, &sink);
  DisassembleIl(&calls, words, 0, &sink);
  DisassembleIl(&calls, words, sizeof words, nullptr);
  EXPECT_TRUE(calls.empty());

  // A size that is not a whole number of words: the partial word reads zero-padded.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
  std::vector<uint8_t> odd(bytes, bytes + 8 + 1);  // header, version, one byte of "end"
  // The copied ninth byte is the low byte of the mov token, so it is replaced by that of end.
  // Padded with zeros it reads as 0x00000028.
  odd[8] = 0x28;
  calls.clear();
  DisassembleIlTokens(&calls, reinterpret_cast<const uint32_t*>(odd.data()), 9, &sink);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].text, "end\n");

  // An unaligned buffer is read byte-exactly.
  std::vector<uint8_t> shifted(1 + sizeof words);
  // Starting one byte in puts the words at addresses that are not multiples of four, and the text
  // has to match the aligned run above.
  std::memcpy(shifted.data() + 1, words, sizeof words);
  calls.clear();
  DisassembleIlTokens(&calls, reinterpret_cast<const uint32_t*>(shifted.data() + 1), sizeof words,
                      &sink);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].text, "mov r0, r1\n");
}

// A destination modifier has two bits per component: 0xE4 gives x off, y on, z zero and w one,
// hence ._y01. Its clamp and shift flags print on the opcode name instead. A source modifier has a
// nibble per component, with the selector in the low three bits and negate in bit 3, so 0x3210 is
// the identity and prints nothing; printing stops at the first bad selector. The o register adds
// its number to the immediate, 2 + 7 giving o[r3+9], while x1 keeps the number as its array name.
TEST(IlDisassemblerOperands, DestinationAndSourceForms) {
  test::ExpectBodies({
      {{Op(71), R(0), R(1)}, "mov r0, r1\n"},
      {{Op(71), R(0) | kMod, 0x15, R(1)}, "mov r0.xyz_, r1\n"},
      {{Op(71), R(0) | kMod, 0xE4, R(1)}, "mov r0._y01, r1\n"},
      {{Op(71), R(0) | kMod, 0x55 | 1u << 8 | 1u << 9 | 1u << 13 | 1u << 16, R(1)},
       "mov_sat_x2_rte_fall r0, r1\n"},
      {{Op(71), R(0) | kMod, 0x55 | 7u << 9, R(1)}, "mov!!!invalidShift!!! r0, r1\n"},
      {{Op(71), R(0), R(1) | kMod, 0}, "mov r0, r1.x\n"},
      {{Op(71), R(0), R(1) | kMod, 0x3210}, "mov r0, r1\n"},
      {{Op(71), R(0), R(1) | kMod, 0x5555}, "mov r0, r1.1111\n"},
      {{Op(71), R(0), R(1) | kMod, 0x0123}, "mov r0, r1.wzyx\n"},
      {{Op(71), R(0), R(1) | kMod, 0x8888 | 0x3210}, "mov r0, r1_neg(xyzw)\n"},
      {{Op(71), R(0), R(1) | kMod, 0x3210 | 1u << 16 | 1u << 19 | 1u << 20 | 1u << 17 | 1u << 18 |
                                       2u << 21 | 1u << 24},
       "mov r0, r1_invert_sign_abs_bias_x2_divcomp(z)_clamp\n"},
      {{Op(71), R(0), R(1) | kMod, 0x3216}, "mov r0, r1.!!!invalidCompSel!!!\n"},
      {{Op(71), R(0), R(1) | kMod, 0x7210}, "mov r0, r1.xyz!!!invalidCompSel!!!\n"},
      {{Op(71), R(0), Reg(31, 0, kImm), 5}, "mov r0, cb0[5]\n"},
      {{Op(71), R(0), Reg(31, 0, kDim), Reg(0, 5)}, "mov r0, cb[0][5]\n"},
      {{Op(71), Reg(31, 0, kRel1 | kImm), 0, 4, R(1)}, "mov cb0[a0+4], r1\n"},
      {{Op(71), R(0), Reg(4, 2, kRel1), 0x10000}, "mov r0, r[al+2]\n"},
      {{Op(71), R(0), Reg(4, 0, kRel1), 3u << 17 | 1}, "mov r0, r[a1.w]\n"},
      {{Op(71), R(0), Reg(30, 1, kRel2 | kImm), R(3) | kMod, 0, 7},
       "mov r0, x1[r3.x+7]\n"},
      {{Op(71), Reg(34, 2, kRel2 | kImm), R(3), 7, R(1)}, "mov o[r3+9], r1\n"},
      {{Op(71), Reg(4, 2, kRel2), R(3), R(1)},
       "mov rError! Field relative_address == IL_ADDR_REG_RELATIVE not supported for this reg "
       "type., r1\n"},
      {{Op(71), Reg(33, 1, kDim | kMod), 0x15, Reg(0, 3), R(1)}, "mov v[1][3].xyz_, r1\n"},
      {{Op(71), R(0), Reg(35, 0, kImm), 12}, "mov r0, icb[12]\n"},
      {{Op(71), R(0), Reg(54, 3)}, "mov r0, this[3]\n"},
      {{Op(71), R(0), Reg(29, 0)}, "mov r0, !!!invalidRegType!!!0\n"},
      {{Op(71), R(0), Reg(63, 0)}, "mov r0, !!!invalidRegType!!!0\n"},
      {{Op(71), Reg(14, 0), R(1)}, "mov !!!invalidRegUsage(oPos)!!!0, r1\n"},
      {{Op(71), R(0), Reg(17, 2)}, "mov r0, vT2\n"},
      // The dimension token's modifier replaces the operand's.
      {{Op(71), R(0), Reg(31, 1, kDim | kMod), 0x3210, Reg(0, 2, kMod), 0x1111},
       "mov r0, cb[1][2].y\n"},
  });
  // Outside a pixel shader the output registers read as outputs.
  EXPECT_EQ(Body({Op(71), Reg(14, 0), R(1)}, nullptr, test::kVertexVersion), "mov oPos0, r1\n");
  // The same register type 17 reads as vT when it is a source in a pixel shader, as in the table
  // above.
  EXPECT_EQ(Body({Op(71), Reg(17, 2), R(1)}, nullptr, test::kVertexVersion), "mov oT2, r1\n");
}

// Every word of an operand group is consumed, printed or not, so the next
// operand and the next instruction start where the format says they do.
TEST(IlDisassemblerOperands, PrinterConsumesWhatTheDecoderReads) {
  // In the first two rows the r register shows neither the second index nor the immediate. Left
  // unread, that word would be printed as the mov source and r1 would be taken for the next
  // opcode. The closing end in each row shows that the walk is still in step.
  test::ExpectBodies({
      {{Op(71), Reg(4, 0, kDim), Reg(0, 9), R(1), Op(40)}, "mov r0, r1\nend\n"},
      {{Op(71), Reg(4, 0, kImm), 5, R(1), Op(40)}, "mov r0, r1\nend\n"},
      {{Op(71), Reg(4, 3, kRel1), 0x2, R(1), Op(40)}, "mov r[a2+3], r1\nend\n"},
      {{Op(71), R(0), Reg(31, 0, kDim), Reg(0, 2, kRel1), 0x1, Op(40)},
       "mov r0, cb[0][a1+2]\nend\n"},
      {{Op(71), R(0), Reg(31, 0, kDim), Reg(0, 0, kRel2 | kImm), R(4) | kMod, 0x1111, 3, Op(40)},
       "mov r0, cb[0][r4.y+3]\nend\n"},
      // An address operand is one token and its modifier; its own index bits are not followed.
      {{Op(71), R(0), Reg(30, 0, kRel2), R(4) | kImm | kMod, 0, Op(40)}, "mov r0, x0[r4.x]\nend\n"},
  });
}

// The modifier 0x7777 has four bad selectors but counts as one error, because printing the swizzle
// stops at the first. Register type 63 is the second. Errors do not stop the walk, which still
// reaches end.
TEST(IlDisassemblerOperands, ErrorsAreCounted) {
  IlDisasmOutcome outcome;
  Body({Op(71), R(0), R(1) | kMod, 0x7777, Op(71), R(0), Reg(63, 0), 0x28}, &outcome);
  EXPECT_EQ(outcome.errorCount, 2u);
  EXPECT_TRUE(outcome.reachedEnd);
}

TEST(IlDisassemblerInstructions, IndentationAndPrecision) {
  // The surplus endif checks that the indentation stays at zero instead of going negative. A
  // closing line is moved back before it prints, so it lines up with its opener.
  EXPECT_EQ(Body({Op(111), R(0), Op(71), R(0), R(1), Op(41), Op(41), Op(40)}),
            "if_logicalz r0\n    mov r0, r1\nendif\nendif\nend\n");
  EXPECT_EQ(Body({Op(62), Reg(2, 0), Op(111), R(0), Op(6), Op(41), Op(42)}),
            "loop i0\n    if_logicalz r0\n        break\n    endif\nendloop\n");
  // An else steps back, prints and indents again. With no open if it prints at column zero, yet
  // its body is still indented.
  EXPECT_EQ(Body({Op(39), Op(71), R(0), R(1), Op(41)}), "else\n    mov r0, r1\nendif\n");
  // Opcode 353 prints no line of its own. It leaves a component mask for the next instruction
  // only: 5 is binary 0101, hence xz on the first add and nothing on the second. A full mask of 15
  // prints without components.
  EXPECT_EQ(Body({Op(353, 5), Op(3), R(0), R(1), R(2), Op(3), R(0), R(1), R(2)}),
            "add_prec(xz) r0, r1, r2\nadd r0, r1, r2\n");
  EXPECT_EQ(Body({Op(353, 15), Op(3), R(0), R(1), R(2)}), "add_prec r0, r1, r2\n");
}

// The same token bit means different things per opcode. Bit 28 on 225 and 227 adds ext and one
// more operand, but on the arena forms 231 and 232 it only marks the access as cached. On 113 it
// makes the unroll count print as 0 despite a control of 0xFFF. Bit 31 on 244 brings no extension
// word; operands follow directly. An opcode without a usable name still gets a line, and 355 also
// prints its words.
TEST(IlDisassemblerInstructions, ClassControls) {
  test::ExpectBodies({
      {{Op(81, 3), R(0), R(1)}, "rcp_zeroop(inf_else_max) r0, r1\n"},
      {{Op(76, 7), R(0), R(1)}, "nrm_nrm4_zeroop(inf_else_max) r0, r1\n"},
      {{Op(37) | 1u << 23, R(0), R(1)}, "dsx_fine r0, r1\n"},
      {{Op(64, 1), R(0), R(1), R(2), R(3)}, "mad_ieee r0, r1, r2, r3\n"},
      {{Op(52, 1), R(0), R(1), Op(41)}, "ifc_relop(eq) r0, r1\nendif\n"},
      {{Op(52, 7), R(0), R(1)}, "ifc_relop(!!!invalid!!!) r0, r1\n"},
      {{Op(13, 1) | 3u << 22, R(0), R(1), R(2), R(3)}, "cmp_relop(eq)_cmpval(-0.5) r0, r1, r2, r3\n"},
      {{Op(69, 2), R(0), R(1), R(2)}, "mmul_matrix(3x4) r0, r1, r2\n"},
      {{Op(72, 1), Reg(3, 0), R(1)}, "mova_round a0, r1\n"},
      {{Op(62, 1), Reg(2, 0)}, "loop_rep i0\n"},
      {{Op(113, 5)}, "whileloop_unroll(5)\n"},
      {{Op(113, 0xFFF) | 1u << 28}, "whileloop_unroll(0)\n"},
      {{Op(349, 5)}, "dcl_global_flags refactoringAllowed | enableRawStructuredBuffers\n"},
      {{Op(8), 5}, "call 5\n"},
      {{Op(9), R(0), 5}, "callnz r0, 5\n"},
      {{Op(304, 4)}, "dcl_num_instances 4\n"},
      {{Op(225, 3), R(0), R(1)}, "uav_raw_load_id(3) r0, r1\n"},
      {{Op(225, 3) | 1u << 28 | 2u << 26 | 1u << 30, R(0), R(1), R(2)},
       "uav_raw_load_ext_id(3)_uncached_aligned r0, r1, r2\n"},
      {{Op(231, 2) | 1u << 28, R(0), R(1)}, "uav_arena_load_id(2)_cached_size(dword)_cached r0, r1\n"},
      {{Op(231, 2) | 3u << 26, R(0), R(1)}, "uav_arena_load_id(2)_size(!!invalid!!) r0, r1\n"},
      {{Op(244, 1) | 1u << 31, R(0), R(1), R(2)}, "uav_read_add_arena_id(1) r0, r1, r2\n"},
      {{Op(227, 4), R(1), R(2)}, "uav_store_id(4) r1, r2\n"},
      {{Op(227, 4) | 1u << 28, R(1), R(2), R(3)}, "uav_store_ext_id(4) r1, r2, r3\n"},
      {{Op(232, 4) | 1u << 28, R(1), R(2)}, "uav_arena_store_id(4)_size(dword)_cached r1, r2\n"},
      {{Op(265, 1), R(1), R(2)}, "lds_store_id(1) r1, r2\n"},
      {{Op(74)}, "missed: 74\n!!!unknownOpcode!!!\n"},
      {{Op(0)}, "!!!unknownOpcode!!!\n"},
      {{Op(600)}, "!!!unknownOpcode!!!\n"},
      {{Op(355, 1), 2, 3}, "!!!unknownOpName!!!_id(1) 2, 3\n"},
  });
}

// The control holds the resource id in the low byte and the sampler id in the next, so 0x201 is
// resource 1, sampler 2. Offset bytes are signed half steps: 0x0302FD gives -3, 2 and 3, printed
// as -1.5, 1.0 and 1.5. In the extension word bits 0 and 1 select the component and bits 2 and 3
// the coordinate type, where 3 is invalid. Bit 28 adds a resource type word and two operands.
// Declared formats take three bits each from bit 20.
TEST(IlDisassemblerInstructions, ResourceOperations) {
  test::ExpectBodies({
      {{Op(136, 0x201), R(0), R(1)}, "sample_resource(1)_sampler(2) r0, r1\n"},
      {{Op(136) | 1u << 29, 0xFF, R(0), R(1)},
       "sample_resource(0)_sampler(0)_aoffimmi(-0.5,0.0,0.0) r0, r1\n"},
      {{Op(136) | 1u << 29, 0x0302FD, R(0), R(1)},
       "sample_resource(0)_sampler(0)_aoffimmi(-1.5,1.0,1.5) r0, r1\n"},
      {{Op(136) | 1u << 28, 2, R(0), R(1), R(2), R(3)},
       "sample_ext_resource(0)_sampler(0)_resourcetype(2d) r0, r1, r2, r3\n"},
      {{Op(136) | 1u << 28, 14, R(0), R(1), R(2), R(3)},
       "sample_ext_resource(0)_sampler(0)_resourcetype(!!!invalid!!!) r0, r1, r2, r3\n"},
      {{Op(136) | 1u << 31, 0x1 | 0x8 | 0x20, R(0), R(1)},
       "sample_resource(0)_sampler(0)_compselect(y)_coordtype(unnormalized)_prt r0, r1\n"},
      {{Op(136) | 1u << 31, 0xC, R(0), R(1)},
       "sample_resource(0)_sampler(0)_coordtype(!!invalid coord type) r0, r1\n"},
      {{Op(135, 0x101), R(0), R(1)}, "resinfo_resource(1)_uint r0, r1\n"},
      {{Op(134, 3), R(0), R(1)}, "load_resource(3)_sampler(0) r0, r1\n"},
      {{Op(200) | 1u << 24, R(0)}, "sampleinfo_rasterizer r0\n"},
      {{Op(200, 2) | 1u << 26 | 1u << 25, 7, R(0), R(1), R(2)},
       "sampleinfo_ext_resource(2)_uint_resourcetype(buffer) r0, r1, r2\n"},
      {{Op(318, 4) | 1u << 28 | 1u << 31, 0x10, R(0), R(1), R(2)},
       "bufinfo_ext_resource(4)_uav r0, r1, r2\n"},
      {{Op(128, 0x201) | 1u << 31, 5u << 20 | 4u << 23 | 3u << 26 | 2u << 29},
       "dcl_resource_id(1)_type(2d,unnorm)_fmtx(float)_fmty(uint)_fmtz(sint)_fmtw(unorm)\n"},
      {{Op(128, 0xF00), 0}, "dcl_resource_id(0)_type(!!!invalid!!!)_fmtx(unknown)_fmty(unknown)"
                            "_fmtz(unknown)_fmtw(unknown)\n"},
  });
}

// Every opcode that prints by its syntax class, with that class's operands:
// the line starts with the opcode's name, nothing is invalid, and the walk
// stays in step to the final end.
TEST(IlDisassemblerInstructions, EveryClassRowPrintsInStep) {
  const int printed = test::ForEachClassRow(
      [](uint32_t op, const IlOpcodeNameRow& row, const std::vector<uint32_t>& words) {
        IlDisasmOutcome outcome;
        const std::string text = DisassembleIlText(words, &outcome);
        // Drops the version line, so that the text begins at the instruction under test.
        const std::string line = text.substr(text.find('\n') + 1);
        // Compares positions instead of testing for a prefix, so leading indentation is accepted.
        // A missing name yields npos and fails.
        EXPECT_EQ(line.find_first_not_of(' '), line.find(row.name)) << op << ": " << line;
        // Two marks are enough to catch both spellings of the invalid markers, !!invalid!! and
        // !!!invalid!!!.
        EXPECT_EQ(line.find("!!"), std::string::npos) << op << ": " << line;
        EXPECT_TRUE(outcome.reachedEnd) << op << ": " << text;
        EXPECT_EQ(outcome.errorCount, 0u) << op;
      });
  // Guards against the loop passing because it visited too few rows.
  EXPECT_EQ(printed, 476 - 10);
}

TEST(IlDisassemblerWalk, MacrosBeforeTheProgram) {
  const std::vector<uint32_t> words = {
      Op(345, 3), 0x00010102, Op(71), R(0), R(1), Op(346),  // macro 3
      Op(345, 4), 0x00000000, Op(346),                      // macro 4
      0, test::kPixelVersion, Op(347, 3), 0x00010002, R(0), R(1), R(2), Op(40)};
  // Macro definitions come ahead of the header word 0, so the version line prints only after the
  // last mend. In the call word 0x00010002 the upper half counts outputs and the lower half
  // inputs, which splits the three operands into (r0) and (r1,r2).
  EXPECT_EQ(DisassembleIlText(words),
            "mdef(3)_out(1)_in(2)_outline\nmov r0, r1\nmend\nmdef(4)_out(0)_in(0)\nmend\n"
            "il_ps_2_0\nmcall(3)( r0),(r1,r2)\nend\n");
}

TEST(IlDisassemblerWalk, LongLinesAreCut) {
  // A 600-character comment: the line is cut to 507 characters and "...\n".
  std::vector<uint32_t> words = Stream({});
  words.push_back(15);
  // The length covers 150 words of text, four characters each, plus the word of zeros that ends
  // it.
  words.push_back(151);
  for (int i = 0; i < 150; ++i) words.push_back(0x61616161);
  words.push_back(0);
  words.push_back(40);
  const std::string text = DisassembleIlText(words);
  const size_t first = text.find('\n') + 1;
  const std::string cut = text.substr(first, 511);
  // The semicolon counts towards the 507 characters kept, which leaves room for 506 letters; with
  // the dots and newline the piece is 511 long.
  EXPECT_EQ(cut, ";" + std::string(506, 'a') + "...\n");
  // The comment's own newline still follows the one in the cut marker, so an empty line appears
  // before end.
  EXPECT_EQ(text.substr(first + 511), "\nend\n");
}

// Text printed before the words ran out is kept and the marker is appended to it. instructionWord
// is the index where the unfinished instruction starts, 2 after header and version, or 0 when the
// version itself is missing. In the last case the mdef is complete and its body is what fails.
// Counts such as 0xFFFFFFFF must not carry the walk past the buffer, so stopWord has to equal the
// stream size.
TEST(IlDisassemblerWalk, DamagedStreamsStopInsideTheirText) {
  const struct {
    std::vector<uint32_t> words;
    const char* tail;  // last line
    size_t instructionWord;
  } cases[] = {
      {{0}, "!!!unexpectedEndOfStream!!!\n", 0},
      {{0, test::kPixelVersion, Op(71), R(0)}, "mov r0, !!!unexpectedEndOfStream!!!\n", 2},
      {{0, test::kPixelVersion, Op(71), R(0), Reg(31, 0, kDim)}, "mov r0, !!!unexpectedEndOfStream!!!\n", 2},
      {{0, test::kPixelVersion, Op(15), 100, 0x61}, ";!!!unexpectedEndOfStream!!!\n", 2},
      {{0, test::kPixelVersion, Op(118) | 1u << 31, 0x7FFFFFFF, 1},
       "!!!unexpectedEndOfStream!!!\n", 2},
      {{0, test::kPixelVersion, Op(314, 1), 0xFFFFFFFF, 1, 2},
       "dcl_function_table_id(1) = { 1, 2, !!!unexpectedEndOfStream!!!\n", 2},
      {{0, test::kPixelVersion, Op(347, 1), 0x3FFF0000, R(0)},
       "mcall(1)( r0,!!!unexpectedEndOfStream!!!\n", 2},
      {{0, test::kPixelVersion, Op(212, 0x3FFF), 8}, "dcl_num_thread_per_group 8, !!!unexpectedEndOfStream!!!\n", 2},
      {{Op(345, 1), 0}, "!!!unexpectedEndOfStream!!!\n", 2},
  };
  for (const auto& c : cases) {
    IlDisasmOutcome outcome;
    const std::string text = DisassembleIlText(c.words, &outcome);
    EXPECT_TRUE(outcome.truncated) << text;
    EXPECT_EQ(outcome.instructionWord, c.instructionWord) << text;
    EXPECT_EQ(outcome.stopWord, c.words.size()) << text;
    // The subtraction below is unsigned and would wrap on a text shorter than the tail, making
    // substr throw.
    ASSERT_GE(text.size(), std::string(c.tail).size());
    EXPECT_EQ(text.substr(text.size() - std::string(c.tail).size()), c.tail) << text;
  }
}

TEST(IlDisassemblerWalk, ConcurrentCallsShareTheNameTable) {
  const std::vector<uint32_t> words = Stream({Op(111), R(0), Op(172), R(0), R(1), R(2), Op(41), 40});
  // Computed on one thread first, as the reference for the parallel runs.
  const std::string expected = DisassembleIlText(words);
  EXPECT_EQ(expected, "il_ps_2_0\nif_logicalz r0\n    iand r0, r1, r2\nendif\nend\n");
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread assigns only its own element of a vector sized beforehand, so the results need
      // no lock. The repeats make the calls likely to overlap.
      for (int i = 0; i < 200; ++i) results[t] = DisassembleIlText(words);
    });
  // All threads have to finish before their strings are read below.
  for (auto& th : threads) th.join();
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace orv::il
