/*
 * Presents a compiled ARB program to the back end by turning its tables into the back end's own
 * parameter, symbol, sampler and slot types. The constructor converts the parameter table once,
 * while the plain queries read the borrowed program each time they are called. The symbol step
 * fills input tables and symbol records that stay in the object, and the slot step later hands
 * those input tables to IL emission, so the two steps share state and their order matters. Queries
 * that concern one stage give a neutral answer such as 0 or -1 for the other.
 */
#include "gl/program/arb_backend_program.h"

#include <algorithm>

namespace orv::SCL {
namespace {

using backend::ArbWord;

// The downcast holds only because the stage value tells the object's class. Callers use the null
// answer as their test for "not a vertex program".
const arb::ArbVertexProgram* AsVertex(const arb::ArbProgram& p) {
  return p.Stage() == arb::ArbStage::kVertex ? static_cast<const arb::ArbVertexProgram*>(&p) : nullptr;
}
const arb::ArbFragmentProgram* AsFragment(const arb::ArbProgram& p) {
  return p.Stage() == arb::ArbStage::kFragment ? static_cast<const arb::ArbFragmentProgram*>(&p) : nullptr;
}

// Saturates at INT32_MAX, so a huge size cannot wrap into a negative count.
int32_t Count(std::size_t n) { return static_cast<int32_t>(std::min<std::size_t>(n, INT32_MAX)); }

// The program field each word number stands for.
struct WordRow {
  ArbWord word;
  int32_t (*read)(const arb::ArbProgram&);
};
// Word searches these rows in order. The lambdas capture nothing, which lets them convert to plain
// function pointers in a constexpr table. Rows that concern one stage read 0 for a program of the
// other.
constexpr WordRow kWordRows[] = {
    {ArbWord::kInstructionCount, [](const arb::ArbProgram& p) { return Count(p.InstructionCount()); }},
    {ArbWord::kAluRecords, [](const arb::ArbProgram& p) { return Count(p.AluRecords()); }},
    {ArbWord::kTextureRecords, [](const arb::ArbProgram& p) { return Count(p.TextureRecords()); }},
    {ArbWord::kAttributeCount, [](const arb::ArbProgram& p) { return Count(p.Attributes().size()); }},
    {ArbWord::kParameterCount, [](const arb::ArbProgram& p) { return Count(p.Parameters().size()); }},
    {ArbWord::kTemporaryCount, [](const arb::ArbProgram& p) { return Count(p.Temporaries()); }},
    {ArbWord::kAddressRegisters,
     [](const arb::ArbProgram& p) { return AsVertex(p) ? Count(AsVertex(p)->AddressRegisters()) : 0; }},
    {ArbWord::kTextureIndirections,
     [](const arb::ArbProgram& p) { return AsFragment(p) ? Count(AsFragment(p)->TextureIndirections()) : 0; }},
};

// Matrix rows: codes base + row for each matrix kind, four rows each.
constexpr uint32_t kFirstMatrixCode = arb::kCodeMatrixModelview;
// Exclusive end: the + 4 takes in the four rows of the program matrix. ToParameter treats each
// code from the modelview base up to here as a matrix row.
constexpr uint32_t kMatrixCodeEnd = arb::kCodeMatrixProgram + 4;
constexpr uint32_t kMatrixRows = 4;

backend::ArbParameterBinding ToParameter(const arb::ArbProgram& program, const arb::ArbBinding& b, int32_t slot) {
  backend::ArbParameterBinding p;
  p.kind = static_cast<int32_t>(b.code);
  p.index = static_cast<int32_t>(b.index);
  p.subIndex = static_cast<int32_t>(b.subIndex);
  p.slot = slot;
  if (b.code >= kFirstMatrixCode && b.code < kMatrixCodeEnd) {
    // The matrix's block holds its four variants of four rows each.
    const uint32_t row = (b.code - kFirstMatrixCode) % kMatrixRows;
    // Splits a row code into its matrix and its row. Code base + 6 gives row 6 % 4 = 2, so kind
    // becomes base + 4, the first code of the second matrix, and 2 is added to the variant's
    // offset in subIndex.
    p.kind = static_cast<int32_t>(b.code - row);
    p.subIndex = static_cast<int32_t>(arb::ArbTextureTargetSize(b.subIndex) + row);
  } else if (b.code == arb::kCodeLiteral || b.code == arb::kCodeLoopConstant) {
    const std::vector<arb::ArbVector4>& constants = program.Constants();
    // The pointer is borrowed from the program's constants and holds only while they stay
    // unchanged. An index past the end gives null instead of a read out of range.
    p.value = b.index < constants.size() ? constants[b.index].data() : nullptr;
  }
  return p;
}

}  // namespace

ArbBackendProgram::ArbBackendProgram(arb::ArbProgram& program) : program_(program) {
  const std::vector<arb::ArbBinding>& table = program.Parameters();
  parameters_.reserve(table.size());
  for (std::size_t slot = 0; slot < table.size(); ++slot)
    parameters_.push_back(ToParameter(program, table[slot], static_cast<int32_t>(slot)));
}

std::span<const uint32_t> ArbBackendProgram::Tokens() const { return program_.Tokens().Tokens(); }

int32_t ArbBackendProgram::Word(ArbWord word) const {
  for (const WordRow& row : kWordRows)
    if (row.word == word) return row.read(program_);
  return 0;
}

uint8_t ArbBackendProgram::FlagByte() const {
  const arb::ArbVertexProgram* vertex = AsVertex(program_);
  return vertex && vertex->PointSizeWritten() ? 1 : 0;
}

std::array<int32_t, 3> ArbBackendProgram::InputNumbers() const {
  const arb::ArbVertexProgram* vertex = AsVertex(program_);
  if (!vertex) return {-1, -1, -1};
  // The IL names an input by its entry; the slot map gives its register.
  return {vertex->PositionEntry(), vertex->FogEntry(), vertex->AddedFogEntry()};
}

// Packs the free-register mask eight to a byte, lowest bit first: register 10 sets bit 2 of byte
// 1. The 32 bytes reach register 255, and higher ones are dropped. A `which` other than 0 answers
// all clear.
std::array<uint8_t, 32> ArbBackendProgram::FreeConstants(int which) const {
  std::array<uint8_t, 32> bits{};
  if (which != 0) return bits;
  const auto& mask = program_.FreeParameters();
  for (std::size_t r = 0; r < mask.size() && r / 8 < bits.size(); ++r)
    if (mask.test(r)) bits[r / 8] = static_cast<uint8_t>(bits[r / 8] | (1u << (r % 8)));
  return bits;
}

backend::ArbStepStatus ArbBackendProgram::AppendSymbols(std::vector<int32_t>& slotMap, std::span<int32_t> scratch,
                                                        std::vector<backend::BeiSymbol>& symbols,
                                                        const ResourceLimits* limits) {
  // Both members are cleared so that a repeated call starts afresh; the caller's `symbols`, by
  // contrast, is only appended to.
  inputs_ = arb::ArbInputTables{};
  records_.clear();
  // Null limits and a word of 0 or less all become 0, so a negative word never turns into a huge
  // unsigned limit.
  const int32_t limitWord = limits ? limits->words[ResourceLimits::kWordAttributes] : 0;
  const uint32_t attributeLimit = limitWord > 0 ? static_cast<uint32_t>(limitWord) : 0;
  const bool ok = program_.BuildSymbols(inputs_, records_, attributeLimit);
  // Either sign of failure is enough, and one without a code is reported as 1. Returning here
  // leaves the caller's slot map, scratch block and symbols untouched.
  if (!ok || program_.BackendError() != 0) {
    const int32_t code = program_.BackendError() != 0 ? program_.BackendError() : 1;
    return {code, code == backend::kArbStatusOutOfInputs ? kArbOutOfInputsText : program_.ErrorText()};
  }
  if (AsVertex(program_)) slotMap.assign(inputs_.registers.begin(), inputs_.registers.end());
  // Copies only what both sides can hold; scratch entries past n keep their old contents.
  const std::size_t n = std::min(scratch.size(), inputs_.indices.size());
  std::copy_n(inputs_.indices.begin(), n, scratch.begin());
  for (const arb::ArbSymbolRecord& r : records_) {
    backend::BeiSymbol s;
    s.symbolClass = r.semantic;
    s.dataType = r.kind;
    s.stageSlots[static_cast<uint32_t>(backend::StageColumn::kVertex)].binding = r.reg;
    symbols.push_back(s);
  }
  return {};
}

backend::ArbStepStatus ArbBackendProgram::FillSlots(std::vector<int32_t>&, std::span<int32_t>,
                                                    backend::StageResourceMap& map) {
  texcoords_ = arb::ArbTexcoordSlots{};
  if (!program_.EmitIL(inputs_, texcoords_)) {
    const std::string& text = program_.ErrorText();
    return {1, text.empty() ? std::string("internal error") : text};
  }
  const bool vertex = AsVertex(program_) != nullptr;
  std::vector<int32_t>* table =
      map.ArrayAt(vertex ? backend::mapword::kTexCoordArray : backend::mapword::kTexCoordInputArray);
  if (table) {
    // A negative register means none was reported for that coordinate, so the map's entry keeps
    // the value it had.
    const std::size_t n = std::min(table->size(), texcoords_.registers.size());
    for (std::size_t k = 0; k < n; ++k)
      if (texcoords_.registers[k] >= 0) (*table)[k] = texcoords_.registers[k];
  }
  return {};
}

void ArbBackendProgram::SetSamplerTypes(backend::SamplerTables& tables) {
  arb::ArbSamplerDescription d;
  program_.SetSamplerTypes(d);
  const std::size_t n = std::min(tables.dimension.size(), d.types.size());
  std::copy_n(d.types.begin(), n, tables.dimension.begin());
  tables.usedMask = d.usedMask;
  tables.shadowMask = d.shadowMask;
}

// Parameters answers an empty span from here on, and spans it gave out earlier must no longer be
// used.
void ArbBackendProgram::ReleaseOwnedArrays() {
  parameters_ = {};
  records_ = {};
}

}  // namespace orv::SCL
