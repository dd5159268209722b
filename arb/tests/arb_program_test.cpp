// The program object: what the transfer puts in it, the input registers and
// symbols it hands the back end, its sampler description, and the IL frame
// (header and declarations) checked through the disassembler and back
// through the assembler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arb/arb_bindings.h"
#include "arb/arb_il_words.h"
#include "arb/tests/arb_program_fixture.h"

namespace orv::arb {
namespace {

using test::AssembleBack;
using test::CompiledProgram;

// Compiles small vertex and fragment programs and checks what each later step makes of them: the
// transferred program object, the input registers and symbol records, the sampler description, and
// the IL declarations. Most cases build a CompiledProgram, assert ok, and then call BuildSymbols
// or Declarations, which must come after a successful compile. Token streams are checked in two
// ways, by searching or comparing words and by ExpectRoundTrip, which disassembles a stream,
// assembles the text again and compares the words.
std::size_t CountOf(const std::vector<std::uint32_t>& tokens, std::uint32_t token) {
  return static_cast<std::size_t>(std::count(tokens.begin(), tokens.end(), token));
}
// The IL text of a whole stream, one string.
std::string Text(const std::vector<std::uint32_t>& tokens) { return il::DisassembleIlText(tokens); }
// The assembler gives back the very tokens but what the text does not
// carry: the first word, and which of the two `v` types a source read.
bool SameBeyondText(std::uint32_t written, std::uint32_t assembled) {
  // Bits 16 to 21 hold the register type. With them masked out, the register number and all other
  // bits of the two words must still be equal.
  constexpr std::uint32_t kTypeMask = 0x3fu << 16;
  if (written == assembled) return true;
  return il::IlRegType(written) == kIlTypeInput && il::IlRegType(assembled) == kIlTypePixelInput &&
         (written & ~kTypeMask) == (assembled & ~kTypeMask);
}
void ExpectRoundTrip(const std::vector<std::uint32_t>& tokens) {
  const test::RoundTrip back = AssembleBack(tokens);
  EXPECT_EQ(back.error, "");
  ASSERT_FALSE(back.tokens.empty()) << back.text;
  // Starts at the second word, since the text does not carry the first.
  std::size_t at = 1;
  while (at < tokens.size() && at < back.tokens.size() && SameBeyondText(tokens[at], back.tokens[at])) ++at;
  // Both streams must end together. A stream that only matches as far as the shorter one goes is
  // still a failure.
  if (at == tokens.size() && at == back.tokens.size()) return;
  std::string words;
  // Prints the words around the mismatch: for word 10 these are 7 to 13. The test for more than 3
  // keeps the unsigned subtraction from wrapping near the start, and "-" marks a place past the
  // end of a stream.
  for (std::size_t k = at > 3 ? at - 3 : 0; k < at + 4; ++k)
    words += " " + (k < tokens.size() ? std::to_string(tokens[k]) : "-") + "/" +
             (k < back.tokens.size() ? std::to_string(back.tokens[k]) : "-");
  ADD_FAILURE() << "word " << at << " differs (written/assembled):" << words << "\n" << back.text;
}

// ---------------------------------------------------------------- transfer

TEST(ArbTransfer, VertexWithoutPositionGetsTheMvpRows) {
  // The body never writes result.position, so the transfer has to add the rows of the transform
  // itself.
  CompiledProgram p(vp, "PARAM c = program.env[0];\nMOV result.color, c;");
  ASSERT_TRUE(p.ok) << p.Log();
  const ArbVertexProgram& v = p.Vertex();
  EXPECT_TRUE(v.NeedsPositionTransform());
  EXPECT_FALSE(v.Empty());
  // One slot for c and four for the matrix rows. The declared parameter comes first, so c has slot
  // 0 and the rows have slots 1 to 4.
  ASSERT_EQ(v.Parameters().size(), 5u);
  for (std::uint32_t row = 0; row < 4; ++row) {
    const ArbBinding& b = v.MvpRows()[row];
    EXPECT_EQ(b.code, kCodeMatrixMvp + row);
    EXPECT_EQ(b.assigned, 1 + row);
    EXPECT_EQ(v.Parameters()[b.assigned].code, kCodeMatrixMvp + row);
    EXPECT_FALSE(v.FreeParameters().test(b.assigned));
  }
  // Slot 5 is the first one behind the rows and is still free, while the loop above found the bits
  // of the rows' slots cleared.
  EXPECT_TRUE(v.FreeParameters().test(5));
  // Only the MOV and the end marker are here. The position transform is recorded by the flag and
  // the rows, not as instructions in this list.
  ASSERT_EQ(v.Instructions().size(), 2u);
  EXPECT_EQ(v.Instructions()[0].opcode, kOpMov);
  EXPECT_EQ(v.Instructions()[1].opcode, kArbEndOpcode);

  // A program that uses the rows itself shares their slots.
  CompiledProgram shared(vp, "PARAM m[4] = { state.matrix.mvp };\nMOV result.color, m[1];");
  ASSERT_TRUE(shared.ok) << shared.Log();
  EXPECT_EQ(shared.Vertex().Parameters().size(), 4u);

  // A program that writes the position needs no transform, so no rows are added and the parameter
  // list stays empty.
  CompiledProgram written(vp, "MOV result.position, vertex.position;");
  ASSERT_TRUE(written.ok);
  EXPECT_FALSE(written.Vertex().NeedsPositionTransform());
  EXPECT_TRUE(written.Vertex().Parameters().empty());
}

TEST(ArbTransfer, MvpRowsCountAgainstTheParameterLimit) {
  // The body does not write the position, so four rows join the 253 array elements. That makes 257
  // parameters, and the program is refused although its own array is smaller. The message is read
  // from the parser's error, and the program object must not count as compiled.
  CompiledProgram p(vp, "PARAM c[253] = { program.env[0..252] };\nMOV result.color, c[252];");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.parser.Error().message, "too many program parameters");
  EXPECT_FALSE(p.Program().Compiled());
}

TEST(ArbTransfer, EmptyAndPositionInvariantPrograms) {
  CompiledProgram empty(vp, "");
  ASSERT_TRUE(empty.ok) << empty.Log();
  EXPECT_TRUE(empty.Vertex().Empty());
  // The end marker is in the instruction list but not in the count, so an empty program has a
  // count of 0 and a list of length 1.
  EXPECT_EQ(empty.Vertex().InstructionCount(), 0u);
  ASSERT_EQ(empty.Vertex().Instructions().size(), 1u);
  EXPECT_EQ(empty.Vertex().Instructions()[0].opcode, kArbEndOpcode);

  // There is no instruction here either, but the option asks for the position transform. The
  // program is therefore not empty and carries the four matrix rows as parameters.
  CompiledProgram invariant(vp, "OPTION ARB_position_invariant;");
  ASSERT_TRUE(invariant.ok) << invariant.Log();
  EXPECT_FALSE(invariant.Vertex().Empty());
  EXPECT_TRUE(invariant.Vertex().PositionInvariant());
  EXPECT_EQ(invariant.Vertex().Parameters().size(), 4u);
}

TEST(ArbTransfer, OperandsKeepTheirBindingsAndAddressing) {
  CompiledProgram p(vp,
                    "OPTION NV_vertex_program2;\nADDRESS A0;\nTEMP R0;\nPARAM c[4] = { program.env[0..3] };\n"
                    "ARL A0.y, R0.x;\nMAD R0.xz, -c[A0.y + 2], |R0.yyzw|, c[A0.y - 1];\n"
                    "MOV result.position, R0;");
  ASSERT_TRUE(p.ok) << p.Log();
  // Instruction 0 is the ARL, so the MAD is number 1. Its three sources cover a relative operand
  // with a positive offset, an absolute value with a swizzle, and a relative operand with a
  // negative offset.
  const ArbProgramInstruction& mad = p.Vertex().Instructions()[1];
  EXPECT_EQ(mad.opcode, kOpMad);
  EXPECT_EQ(mad.dst.binding.kind, ArbBindingKind::kTemp);
  EXPECT_EQ(mad.dst.writeMask, kMaskX | kMaskZ);
  const ArbProgramOperand& c0 = mad.src[0];
  EXPECT_TRUE(c0.hasVariable && c0.relative && c0.negate);
  EXPECT_EQ(c0.binding.kind, ArbBindingKind::kParam);
  // The offset of c[A0.y + 2] stays in the operand. Being positive it needs no literal, which
  // offsetLiteral shows with -1.
  EXPECT_EQ(c0.index, 2);
  EXPECT_EQ(c0.addressKind, ArbBindingKind::kAddress);
  EXPECT_EQ(c0.relativeComponents, (ArbSwizzle{kSelY, kSelY, kSelY, kSelY}));
  EXPECT_EQ(c0.offsetLiteral, -1);
  const ArbProgramOperand& r0 = mad.src[1];
  EXPECT_TRUE(r0.absolute && !r0.relative);
  EXPECT_EQ(r0.swizzle, (ArbSwizzle{kSelY, kSelY, kSelZ, kSelW}));
  // A negative offset reads its magnitude from a literal parameter.
  const ArbProgramOperand& c2 = mad.src[2];
  EXPECT_EQ(c2.index, -1);
  // Asserted before the cast below, since -1 would turn into a huge index.
  ASSERT_GE(c2.offsetLiteral, 0);
  const ArbBinding& literal = p.Vertex().Parameters()[static_cast<std::size_t>(c2.offsetLiteral)];
  EXPECT_EQ(literal.code, kCodeLiteral);
  std::uint32_t magnitude = 0;
  // Copies the bits without converting them. The magnitude is kept as the integer pattern 1,
  // whereas the float 1.0 would read back as 0x3f800000.
  std::memcpy(&magnitude, &p.Vertex().Constants()[literal.index][0], sizeof magnitude);
  EXPECT_EQ(magnitude, 1u);
}

TEST(ArbTransfer, FragmentUsageUnitsAndDrawBuffers) {
  CompiledProgram p(fp,
                    "OPTION ARB_draw_buffers;\nOPTION ARB_fog_exp2;\nTEMP R0;\n"
                    "TEX R0, fragment.texcoord[1], texture[3], 2D;\n"
                    "ADD R0, R0, fragment.color.secondary;\nADD R0, R0, fragment.position;\n"
                    "KIL R0;\nMOV result.color[2], R0;\nMOV result.depth.z, R0;");
  ASSERT_TRUE(p.ok) << p.Log();
  const ArbFragmentProgram& f = p.Fragment();
  // Each mask has one bit per unit or coordinate used: texture[3] gives 1 << 3 = 8 and texcoord[1]
  // gives 1 << 1 = 2. The two numbers differ in the source so that a mix-up of unit and coordinate
  // would show.
  EXPECT_EQ(f.TextureUnitMask(), 1u << 3);
  EXPECT_EQ(f.TexcoordMask(), 1u << 1);
  // For a TEX, source 0 is the coordinate, source 1 carries the texture unit and source 2 the
  // target.
  EXPECT_EQ(f.Instructions()[0].src[1].index, 3);
  EXPECT_EQ(f.Instructions()[0].src[2].index, kTarget2D);
  EXPECT_TRUE(f.SecondaryColorRead());
  EXPECT_TRUE(f.PositionRead());
  EXPECT_FALSE(f.FacingRead());
  EXPECT_TRUE(f.FogcoordRead());  // the fog option reads it
  EXPECT_EQ(f.FogMode(), 3u);
  EXPECT_TRUE(f.KillUsed());
  EXPECT_TRUE(f.DepthWritten());
  EXPECT_TRUE(f.DrawBuffersOption());
  // One entry for each of the six instructions, with the end marker left out. The fifth, at index
  // 4, writes result.color[2] and so holds 2; the depth write after it holds 0.
  EXPECT_EQ(f.DrawBuffers(), (std::vector<std::uint8_t>{0, 0, 0, 0, 2, 0}));
}

// The driver keeps the program after the parse is gone.
TEST(ArbTransfer, ProgramOutlivesTheParse) {
  // Declared outside the block, so that it is still alive once the parser, the compiler and the
  // source text have been destroyed.
  std::unique_ptr<ArbProgram> program;
  {
    CompiledProgram p(vp, "OPTION NV_vertex_program2;\nADDRESS A0;\nTEMP R0;\nPARAM c[2] = { program.env[0..1] };\n"
                          "ARL A0.x, R0.x;\nMOV result.texcoord[A0.x + 1], c[A0.x];\nMOV result.position, R0;");
    ASSERT_TRUE(p.ok) << p.Log();
    // Ownership passes to the caller here, while the compiler still exists.
    program = p.compiler.TakeProgram();
    EXPECT_EQ(p.compiler.DumpSlots().find("internals"), std::string::npos);
  }
  // A binding whose address is still set could point into what the parse owned and would dangle
  // after the block. Destinations, sources, parameters and vertex results are each checked for
  // this.
  const auto detached = [](const ArbBinding& b) { return b.address == nullptr; };
  for (const ArbProgramInstruction& r : program->Instructions()) {
    EXPECT_TRUE(detached(r.dst.binding));
    for (const ArbProgramOperand& o : r.src) EXPECT_TRUE(detached(o.binding));
  }
  EXPECT_TRUE(std::all_of(program->Parameters().begin(), program->Parameters().end(), detached));
  const auto& results = static_cast<const ArbVertexProgram&>(*program).Results();
  EXPECT_TRUE(std::all_of(results.begin(), results.end(), detached));
  ArbInputTables inputs;
  ArbTexcoordSlots texcoords;
  std::vector<ArbSymbolRecord> symbols;
  // The back end's calls run on the detached program with fresh tables, which shows that they need
  // nothing from the parse.
  ASSERT_TRUE(program->BuildSymbols(inputs, symbols, 16));
  ASSERT_TRUE(program->EmitDeclarations(inputs, texcoords));
  // Written relatively, every texture coordinate is an output.
  for (std::int32_t k = 0; k < 16; ++k) EXPECT_EQ(texcoords.registers[static_cast<std::size_t>(k)], 7 + k);
}

// Counts how often the capacity changes over 2^20 appends. Doubling from one word takes 21 growths
// and growing by half about 35, so both stay under 40. Growing by a fixed 1024 words would take
// 1024 and fail.
TEST(ArbTransfer, TokenVectorGrowsGeometrically) {
  ArbFragmentProgram program;
  std::size_t growths = 0, capacity = 0;
  constexpr std::uint32_t kTokens = 1u << 20;
  for (std::uint32_t i = 0; i < kTokens; ++i) {
    EXPECT_EQ(program.AppendToken(i), i);
    if (program.Tokens().Capacity() != capacity) ++growths;
    capacity = program.Tokens().Capacity();
  }
  EXPECT_LT(growths, 40u);
  EXPECT_EQ(program.Tokens()[kTokens - 1], kTokens - 1);
}

// ---------------------------------------------------------------- symbols

TEST(ArbSymbols, VertexInputAssignment) {
  struct Case {
    const char* name;
    std::string body;
    ArbCompileSwitches switches;
    // Each record ends in the input register. A generic attribute's first number is 25 plus its
    // index, so vertex.attrib[3] gives 28.
    std::vector<ArbSymbolRecord> symbols;  // after the constant-buffer record, if any
  };
  ArbCompileSwitches fixed;
  fixed.fixedAttributes = true;
  ArbCompileSwitches fog;
  fog.fogRequest = true;
  // Without fixed registers, conventional attributes take registers in the order they are first
  // read, and 0 is kept for the position. In the second case colour gets 1, normal 2 and texture
  // coordinate 3, and the position that nobody read is added last at 0. With fixed registers the
  // order of reading has no effect: the secondary colour has 11 and texture coordinate 1 has 4. A
  // requested fog coordinate is added behind the position, at the next register, even if the body
  // does not read it.
  const Case cases[] = {
      {"generic attribute", "MOV result.position, vertex.attrib[3];", {}, {{28, 11, 3}, {3, 11, 0}}},
      {"conventional ones from 1, position added at 0",
       "TEMP R0;\nMOV R0, vertex.color;\nADD R0, R0, vertex.normal;\nADD result.position, R0, vertex.texcoord[2];",
       {},
       {{5, 11, 1}, {4, 10, 2}, {11, 11, 3}, {3, 11, 0}}},
      {"position read keeps 0", "TEMP R0;\nMOV R0, vertex.fogcoord;\nADD result.position, R0, vertex.position;", {},
       {{7, 4, 1}, {3, 11, 0}}},
      {"fixed registers", "TEMP R0;\nMOV R0, vertex.color.secondary;\nADD result.position, R0, vertex.texcoord[1];",
       fixed, {{6, 11, 11}, {10, 11, 4}, {3, 11, 0}}},
      {"requested fog coordinate", "MOV result.position, vertex.normal;", fog, {{4, 10, 1}, {3, 11, 0}, {7, 4, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompiledProgram p(vp, c.body, c.switches);
    ASSERT_TRUE(p.ok) << p.Log();
    ASSERT_TRUE(p.BuildSymbols());
    EXPECT_EQ(p.symbols, c.symbols);
    EXPECT_EQ(p.Program().BackendError(), 0);
    // PositionEntry is an index into the input tables, not a register, and a negative value means
    // there is none. It has to be checked before it is used as an index; the register found there
    // is 0 in each case.
    EXPECT_GE(p.Vertex().PositionEntry(), 0);
    EXPECT_EQ(p.inputs.registers[static_cast<std::size_t>(p.Vertex().PositionEntry())], 0);
  }
}

TEST(ArbSymbols, EntriesAndIndices) {
  CompiledProgram p(vp, "OPTION NV_vertex_program2;\nTEMP R0;\nMOV R0, vertex.attrib[5];\n"
                        "ADD result.position, R0, vertex.attrib[0];",
                    {});
  ASSERT_TRUE(p.ok) << p.Log();
  ASSERT_TRUE(p.BuildSymbols());
  // Extended programs: attribute 5 is the fog coordinate (kind 4) and both
  // get their conventional semantic as a second record.
  // The extended set's literals make a constant buffer.
  EXPECT_EQ(p.symbols, (std::vector<ArbSymbolRecord>{{0, 11, 0}, {30, 4, 5}, {25, 11, 0}, {7, 4, 5}, {3, 11, 0}}));
  // Entries count the inputs in the order they are read: attribute 5 is entry 0 and attribute 0 is
  // entry 1. The constant buffer's record and the second records per input do not shift them, so
  // an entry is no index into symbols.
  EXPECT_EQ(p.Vertex().PositionEntry(), 1);
  EXPECT_EQ(p.Vertex().FogEntry(), 0);
  EXPECT_EQ(p.inputs.indices[0], 0);
  EXPECT_EQ(p.inputs.indices[1], 1);
  // An entry that no input took holds -1.
  EXPECT_EQ(p.inputs.registers[2], -1);
}

TEST(ArbSymbols, ConstantBufferRecordAndFragment) {
  CompiledProgram f(fp, "PARAM c = program.local[0];\nMOV result.color, c;");
  ASSERT_TRUE(f.ok) << f.Log();
  ASSERT_TRUE(f.BuildSymbols());
  // The local parameter needs a constant buffer, which gets a record of its own, the same {0, 11,
  // 0} that leads the list for the extended vertex program. The fragment program adds no records
  // for inputs.
  EXPECT_EQ(f.symbols, (std::vector<ArbSymbolRecord>{{0, 11, 0}}));
  ArbCompileSwitches constants;
  // With this switch the same program makes no constant buffer record, and as it has no other, the
  // list stays empty.
  constants.constantRegisters = true;
  CompiledProgram c(fp, "PARAM c = program.local[0];\nMOV result.color, c;", constants);
  ASSERT_TRUE(c.BuildSymbols());
  EXPECT_TRUE(c.symbols.empty());
}

// Running out of input registers fails with code 9 and never lets the IL
// read an input it did not declare.
TEST(ArbSymbols, OutOfInputRegistersFails) {
  ArbCompileSwitches fixed;
  fixed.fixedAttributes = true;
  struct Case {
    const char* name;
    std::string body;
    ArbCompileSwitches switches;
    std::uint32_t limit;
  };
  // In the first case a limit of 3 allows registers 0 to 2. The position holds 0, colour and
  // normal take 1 and 2, and the texture coordinate would need 3. In the second case one register
  // has to serve both the attribute and the position. The fixed cases fail by collision, not by
  // the limit: texture coordinate 1 is at register 4, so number 8 comes to 11, which is the
  // secondary colour's.
  const Case cases[] = {
      {"conventional attributes past the limit",
       "TEMP R0;\nMOV R0, vertex.color;\nADD R0, R0, vertex.normal;\nADD result.color, R0, vertex.texcoord[0];", {}, 3},
      {"no room for the position of the transform", "MOV result.color, vertex.attrib[1];", {}, 1},
      {"fixed texture coordinate 8 on the secondary colour's register",
       "MOV result.position, vertex.texcoord[8];", fixed, 16},
      {"fixed texture coordinate 9 on the fog's register", "MOV result.position, vertex.texcoord[9];", fixed, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompiledProgram p(vp, c.body, c.switches);
    // The parse and the compile both succeed. Registers are handed out only in BuildSymbols, so
    // that is where the failure must show.
    ASSERT_TRUE(p.ok) << p.Log();
    EXPECT_FALSE(p.BuildSymbols(c.limit));
    EXPECT_EQ(p.Program().BackendError(), kArbBackendOutOfInputs);
    EXPECT_FALSE(p.Program().EmitIL(p.inputs, p.texcoords));
    // An input without a register holds -1, which is 0xffff in 16 bits. This is the operand word
    // that would appear if such an input were written out unchecked.
    for (std::uint32_t t : p.Program().Tokens().Tokens()) EXPECT_NE(t, il::IlOperandToken(kIlTypeInput, 0xffff));
  }
}

TEST(ArbSymbols, SamplerTypesPerTarget) {
  CompiledProgram p(fp,
                    "OPTION ARB_fragment_program_shadow;\nTEMP R0;\n"
                    "TEX R0, R0, texture[0], 1D;\nTEX R0, R0, texture[1], 2D;\nTEX R0, R0, texture[2], 3D;\n"
                    "TEX R0, R0, texture[3], CUBE;\nTEX R0, R0, texture[4], RECT;\n"
                    "TEX R0, R0, texture[5], SHADOW1D;\nTEX R0, R0, texture[6], SHADOW2D;\n"
                    "TEX R0, R0, texture[7], SHADOWRECT;\nMOV result.color, R0;");
  ASSERT_TRUE(p.ok) << p.Log();
  ArbSamplerDescription samplers;
  // Every field starts with a wrong value, so the checks below fail if SetSamplerTypes leaves one
  // untouched.
  samplers.types.fill(-1);
  samplers.usedMask = samplers.shadowMask = 0xffffffffu;
  samplers.bufferWords.fill(7);
  p.Program().SetSamplerTypes(samplers);
  const std::vector<std::int32_t> types(samplers.types.begin(), samplers.types.begin() + 9);
  // A shadow target has the same type as its plain form: 1D is 0, 2D is 1 and RECT is 2 in both
  // groups, and only shadowMask tells them apart. The ninth entry belongs to a unit the program
  // does not use and must go from -1 to 0.
  EXPECT_EQ(types, (std::vector<std::int32_t>{0, 1, 3, 4, 2, 0, 1, 2, 0}));
  EXPECT_EQ(samplers.usedMask, 0xffu);
  // Units 5, 6 and 7 use shadow targets: 0x20 + 0x40 + 0x80 = 0xe0.
  EXPECT_EQ(samplers.shadowMask, 0xe0u);
  EXPECT_EQ(samplers.bufferWords, (std::array<std::int32_t, kArbBufferUnits>{}));
}

TEST(ArbSymbols, MatrixVariantWords) {
  struct Case {
    std::uint32_t variant, size, kind;
  };
  // Only variants 1 to 3 have a size and a kind. The value 0, the first one past the range and the
  // largest unsigned value all give 0 for both.
  constexpr Case kCases[] = {{0, 0, 0}, {1, 12, 1}, {2, 4, 2}, {3, 8, 3}, {4, 0, 0}, {0xffffffffu, 0, 0}};
  for (const Case& c : kCases) {
    EXPECT_EQ(ArbTextureTargetSize(c.variant), c.size) << c.variant;
    EXPECT_EQ(ArbTextureTargetKind(c.variant), c.kind) << c.variant;
  }
}

// ---------------------------------------------------------------- IL frame

TEST(ArbIlFrame, VertexDeclarations) {
  CompiledProgram p(vp,
                    "PARAM c = program.env[0];\nTEMP R0;\nADD R0, vertex.color, {0.5, 1, 2, 4};\n"
                    "MOV result.color, R0;\nMOV result.texcoord[2], c;\nMOV result.pointsize, c;");
  ASSERT_TRUE(p.ok) << p.Log();
  const std::vector<std::uint32_t> tokens = p.Declarations();
  ASSERT_GE(tokens.size(), 2u);
  // The header is two words long. FragmentInputs relies on this when it skips them.
  EXPECT_EQ(tokens[0], 1u);
  EXPECT_EQ(tokens[1], 0x200u);
  // The parameters' buffer: its token and the slot count.
  const auto cb = std::find(tokens.begin(), tokens.end(), 0x41f0000u);
  ASSERT_LT(cb + 1, tokens.end());
  // Six slots: c, the literal {0.5, 1, 2, 4} and the four matrix rows, which are needed because
  // the body does not write the position.
  EXPECT_EQ(cb[1], 6u);
  // The added transform shows in two places: v0 is declared for the position it reads, and o0 for
  // the position it writes, though the source names neither. Texture coordinate 2 goes to o9,
  // which is 7 + 2.
  EXPECT_EQ(Text(tokens),
            "il_vs_2_0\n"
            "dcl_literal l1, 0x3F000000, 0x3F800000, 0x40000000, 0x40800000\n"
            "dcl_cb cb0[6]\n"
            "dclv_elem(0) v0\n"
            "dclv_elem(1) v1\n"
            "dcl_output_generic o2\n"
            "dcl_output_generic o9\n"
            "dcl_output_pointsize o1\n"
            "dcl_output_position o0\n"
            "end\n");
  EXPECT_TRUE(p.Vertex().PointSizeWritten());
  EXPECT_EQ(p.texcoords.registers[2], 9);
  EXPECT_EQ(p.texcoords.registers[0], -1);
  ExpectRoundTrip(tokens);

  std::string comment;
  // The comment lists the outputs in the same order as the dcl_output lines above, with the names
  // the source uses.
  p.Program().DescribeDeclarations(comment);
  EXPECT_EQ(comment,
            "                              --- comment for dcl_output---\n\n"
            "o2 ----> result.color.primary\n"
            "o9 ----> result.texcoord[2]\n"
            "o1 ----> result.pointsize\n"
            "o0 ----> result.position\n"
            "\n");
}

TEST(ArbIlFrame, ClipDistancesShareOneOutput) {
  CompiledProgram p(vp, "MOV result.position, vertex.position;\nMOV result.clip[1], vertex.position;\n"
                        "MOV result.clip[2], vertex.position;\nMOV result.clip[5], vertex.position;");
  ASSERT_TRUE(p.ok) << p.Log();
  const std::vector<std::uint32_t> tokens = p.Declarations();
  // Four clip distances share a register: 1 and 2 both fall into o23 and 5 falls into o24. The
  // count of 1 shows that the second write into o23 does not declare it again.
  EXPECT_EQ(CountOf(tokens, il::IlOperandToken(kIlTypeOutput, 23)), 1u);
  EXPECT_EQ(CountOf(tokens, il::IlOperandToken(kIlTypeOutput, 24)), 1u);
  EXPECT_EQ(CountOf(tokens, il::IlOperandToken(kIlTypeOutput, 0)), 1u);
  ExpectRoundTrip(tokens);
  // The old text must be gone afterwards, since the call replaces the string and does not append
  // to it.
  std::string comment = "old text";
  p.Program().DescribeDeclarations(comment);
  EXPECT_EQ(comment,
            "                              --- comment for dcl_output---\n\n"
            "o0 ----> result.position\n"
            "o23 ----> result.clip[0..3]\n"
            "o24 ----> result.clip[4..7]\n"
            "\n");
}

TEST(ArbIlFrame, TextureAndBufferDeclarations) {
  CompiledProgram p(fp,
                    "OPTION ARB_fragment_program_shadow;\nOPTION ZEV_random_access_target;\nTEMP R0;\n"
                    "TEX R0, fragment.texcoord[0], texture[1], SHADOW2D;\nTEX R0, R0, texture[2], RECT;\n"
                    "BUF R0, R0, buffer[3];\nMOV result.color, R0;");
  ASSERT_TRUE(p.ok) << p.Log();
  const std::vector<std::uint32_t> tokens = p.Declarations();
  // dclpt: sampler in bits 16-23, 2d (2) in 24-26, normalized (1) / unnormalized (2) in 27-28.
  EXPECT_EQ(CountOf(tokens, kIlDclpt | 1u << 16 | 2u << 24 | 1u << 27), 1u);
  // The RECT target on unit 2 is declared as 2d like the other one, and differs in the
  // unnormalized coordinates.
  EXPECT_EQ(CountOf(tokens, kIlDclpt | 2u << 16 | 2u << 24 | 2u << 27), 1u);
  // buffer[3] is declared as resource 19, so it does not clash with the number of texture unit 3.
  const auto resource = std::find(tokens.begin(), tokens.end(), kIlOpDclResource | 19u << 16 | 7u << 24);
  ASSERT_NE(resource, tokens.end());
  EXPECT_EQ(resource[1], 0xb6d00000u);
  ExpectRoundTrip(tokens);

  ArbSamplerDescription samplers;
  p.Program().SetSamplerTypes(samplers);
  // Only the SHADOW2D read on unit 1 sets a bit; the RECT read and the buffer read do not.
  EXPECT_EQ(samplers.shadowMask, 1u << 1);
  EXPECT_EQ(samplers.types[1], 1);
}

TEST(ArbIlFrame, FragmentInputs) {
  struct Case {
    const char* name;
    std::string body;
    bool generation0;
    std::vector<std::uint32_t> inputs;  // the declarations after the header
  };
  const std::uint32_t v2 = il::IlOperandToken(kIlTypePixelInput, 2);
  const std::string tail = "MOV result.color, R0;";
  // Each list begins with v2, the primary colour, even where the body does not read it. The other
  // inputs follow in declaration order, each as a declaration word and an operand word. The fog
  // coordinate is v6 and texture coordinate 3 is v10; after facing, the fog coordinate's
  // declaration word changes from 0x6007e to 0x26007e.
  const Case cases[] = {
      {"primary colour, linear", "TEMP R0;\n" + tail, false, {0x46007e, v2}},
      {"primary colour, generation 0", "TEMP R0;\n" + tail, true, {0x26007e, v2}},
      {"secondary colour and fog",
       "TEMP R0;\nADD R0, fragment.color.secondary, fragment.fogcoord;\n" + tail,
       false,
       {0x46007e, v2, 0x46007e, il::IlOperandToken(kIlTypePixelInput, 3), 0x6007e, il::IlOperandToken(kIlTypePixelInput, 6)}},
      {"window position, upper left",
       "OPTION ARB_fragment_coord_origin_upper_left;\nTEMP R0;\nMOV R0, fragment.position;\n" + tail,
       false,
       {0x46007e, v2, kIlOpDclpi | 0x3ffu << 16, il::IlOperandToken(kIlTypeWinCoord, 0)}},
      {"window position, integer centres",
       "OPTION ARB_fragment_coord_pixel_center_integer;\nTEMP R0;\nMOV R0, fragment.position;\n" + tail,
       false,
       {0x46007e, v2, kIlOpDclpi | 0xfffu << 16, il::IlOperandToken(kIlTypeWinCoord, 0)}},
      {"facing: the generic inputs after it interpolate constantly",
       "TEMP R0;\nADD R0, fragment.facing, fragment.fogcoord;\n" + tail,
       false,
       {0x46007e, v2, 0x2c007e, il::IlOperandToken(kIlTypePixelInput, 31), 0x26007e, il::IlOperandToken(kIlTypePixelInput, 6)}},
      {"point coordinate", "TEMP R0;\nMOV R0, fragment.pointcoord;\n" + tail, false,
       {0x46007e, v2, kIlOpDclpi | 0x7ffu << 16, il::IlOperandToken(kIlTypeSpriteCoord, 0)}},
      {"texture coordinate 3",
       "TEMP R0;\nMOV R0, fragment.texcoord[3];\n" + tail,
       false,
       {0x46007e, v2, 0x6007e, il::IlOperandToken(kIlTypePixelInput, 10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompiledProgram p(fp, c.body, {}, c.generation0);
    ASSERT_TRUE(p.ok) << p.Log();
    std::vector<std::uint32_t> tokens = p.Declarations();
    // Must run before the end word is removed, because the disassembler reports an error for a
    // stream that does not reach its end.
    ExpectRoundTrip(tokens);
    tokens.pop_back();
    // With the end word gone and the two header words skipped, only the input declarations are
    // left to compare.
    EXPECT_EQ(std::vector<std::uint32_t>(tokens.begin() + 2, tokens.end()), c.inputs);
  }
  CompiledProgram p(fp, "TEMP R0;\nADD R0, fragment.color.secondary, fragment.texcoord[3];\n" + tail);
  p.Declarations();
  std::string comment;
  p.Program().DescribeDeclarations(comment);
  EXPECT_EQ(comment,
            "                              --- comment for dcl_input---\n\n"
            "v2 ----> fragment.color.primary\n"
            "v3 ----> fragment.color.secondary\n"
            "v10 ----> fragment.texcoord[3]\n"
            "\n");
  EXPECT_EQ(p.texcoords.registers[3], 10);
}

// A fragment program writing no result outputs black: mov oC0, r0.0000.
TEST(ArbIlFrame, EmptyFragmentProgramWritesBlack) {
  CompiledProgram p(fp, "");
  ASSERT_TRUE(p.ok) << p.Log();
  ASSERT_TRUE(p.BuildSymbols());
  // Uses EmitIL rather than Declarations, because the black output is an instruction and comes
  // after the declarations. EmitIL also writes the end word itself.
  ASSERT_TRUE(p.Program().EmitIL(p.inputs, p.texcoords)) << p.Program().ErrorText();
  const std::vector<std::uint32_t>& tokens = p.Program().Tokens().Tokens();
  const std::string text = Text(tokens);
  EXPECT_EQ(text, "il_ps_2_0\ndcl_input_generic_interp(linear) v2\nmov oC0, r0.0000\nend\n");
  // The assembler leaves the full write mask out: compare as text.
  EXPECT_EQ(Text(AssembleBack(tokens).tokens), text);
}

TEST(ArbIlFrame, UavDeclarationsPerAccessor) {
  CompiledProgram p(fp,
                    "OPTION ZEV_random_access_target;\nTEMP R0, R1;\nUAV_LOAD R0, R1, accessor[3], 2D;\n"
                    "UAV_STORE R0, R1, accessor[1], 1D;\nUAV_LOAD R1, R0, accessor[3], 2D;\nMOV result.color, R0;");
  ASSERT_TRUE(p.ok) << p.Log();
  const std::vector<std::uint32_t> tokens = p.Declarations();
  EXPECT_EQ(CountOf(tokens, kIlOpDclUav | 1u << 16 | 0x2500000u), 1u);
  // accessor[3] is loaded from twice but declared once.
  EXPECT_EQ(CountOf(tokens, kIlOpDclUav | 3u << 16 | 0x2500000u), 1u);
  // Counts by the opcode in the low 16 bits alone, so a further declaration with other upper bits
  // would be noticed too.
  EXPECT_EQ(std::count_if(tokens.begin(), tokens.end(), [](std::uint32_t t) { return (t & 0xffff) == kIlOpDclUav; }),
            2);
  ExpectRoundTrip(tokens);

  CompiledProgram none(fp, "TEMP R0;\nMOV result.color, R0;");
  const std::vector<std::uint32_t> plain = none.Declarations();
  EXPECT_EQ(std::count_if(plain.begin(), plain.end(), [](std::uint32_t t) { return (t & 0xffff) == kIlOpDclUav; }), 0);
}

TEST(ArbIlFrame, IndexedArrayCopies) {
  // Extended vertex programs reading attributes relatively copy v0-v15
  // into the indexed array.
  CompiledProgram v(vp, "OPTION NV_vertex_program2;\nADDRESS A0;\nTEMP R0;\nARL A0.x, R0.x;\n"
                        "MOV result.position, vertex.attrib[A0.x + 1];");
  ASSERT_TRUE(v.ok) << v.Log();
  // The element read depends on A0.x, which is known only when the program runs. All 16 attributes
  // therefore have to be declared and copied, although the source names just one expression.
  const std::vector<std::uint32_t> tokens = v.Declarations();
  const std::string text = Text(tokens);
  EXPECT_NE(text.find("dcl_indexed_temp_array x0[16]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mov x0[15], v15\n"), std::string::npos) << text;
  // Every copied input is declared, and none twice.
  for (std::uint32_t k = 0; k < 16; ++k)
    EXPECT_NE(text.find("dclv_elem(" + std::to_string(k) + ") v" + std::to_string(k) + "\n"), std::string::npos) << k;
  std::vector<std::int32_t> registers(v.inputs.registers.begin(), v.inputs.registers.begin() + 16);
  // adjacent_find sees only equal neighbours, so the copy is sorted first. If two inputs shared a
  // register, they would end up side by side.
  std::sort(registers.begin(), registers.end());
  EXPECT_EQ(std::adjacent_find(registers.begin(), registers.end()), registers.end());
  EXPECT_EQ(v.Vertex().AttributeBase(), 0u);
  // The loop counters are the last temporaries, so their base plus their number is the total.
  EXPECT_EQ(v.Program().Temporaries(), v.Program().LoopCounterBase() + kArbLoopCounters);
  ExpectRoundTrip(tokens);
}

}  // namespace
}  // namespace orv::arb
