// Fetch clauses (vertex and constant-buffer fetches, texture samples and
// queries, gradients, scratch reads) and the export-class words (exports,
// scratch and ring writes, scratch reads of the first Kivo encodings).
#include <array>
#include <cmath>
#include <cstring>

#include "analysis/vliw/names.h"
#include "tests/eval/op_semantics.h"
#include "tests/eval/procedural_texture.h"
#include "tests/vliwexec/machine.h"

namespace orv::vliwexec {

using namespace orv::vliw;
namespace ev = orv::eval;

namespace {

// The bit pattern of 1.0f. Registers hold raw words, so a constant one has to be written as bits
// unless the format asks for integer 1.
constexpr std::uint32_t kFloatOne = 0x3f800000u;

// Extends the low n bits of v, for n of at least 1: flipping the sign bit and subtracting its
// weight turns 0x1F with n = 5 into (31 ^ 16) - 16 = -1, and 0x10 into -16. Higher bits of v are
// masked off first.
int SignExtend(unsigned v, unsigned n) {
  // Without this exit a width of 32 would shift a 32-bit value by its full width, which is
  // undefined in C++.
  if (n >= 32) return static_cast<int>(v);  // a full word: nothing to extend
  const int m = 1 << (n - 1);
  return static_cast<int>((v & ((1u << n) - 1)) ^ static_cast<unsigned>(m)) - m;
}

// Vertex data formats by their number (names as the disassembler has them).
struct DataFormatRow {
  std::uint8_t format;
  std::uint8_t components;
  // Width of one component, not of the whole element.
  std::uint8_t bits;
  bool isFloat;
};
// Components of a row share one width and lie back to back, which lets Vertex find component c at
// c * bits / 8 bytes: 32_32_32 has them at 0, 4 and 8. A format with mixed widths would not fit
// this table.
constexpr DataFormatRow kDataFormats[] = {
    {1, 1, 8, false},    // 8
    {5, 1, 16, false},   // 16
    {6, 1, 16, true},    // 16_FLOAT
    {7, 2, 8, false},    // 8_8
    {13, 1, 32, false},  // 32
    {14, 1, 32, true},   // 32_FLOAT
    {15, 2, 16, false},  // 16_16
    {16, 2, 16, true},   // 16_16_FLOAT
    {26, 4, 8, false},   // 8_8_8_8
    {29, 2, 32, false},  // 32_32
    {30, 2, 32, true},   // 32_32_FLOAT
    {31, 4, 16, false},  // 16_16_16_16
    {32, 4, 16, true},   // 16_16_16_16_FLOAT
    {34, 4, 32, false},  // 32_32_32_32
    {35, 4, 32, true},   // 32_32_32_32_FLOAT
    {44, 3, 8, false},   // 8_8_8
    {45, 3, 16, false},  // 16_16_16
    {46, 3, 16, true},   // 16_16_16_FLOAT
    {47, 3, 32, false},  // 32_32_32
    {48, 3, 32, true},   // 32_32_32_FLOAT
};

// Returns null for a number without a row, so a caller that takes the number from an instruction
// or a resource has to check the result.
const DataFormatRow* FindFormat(unsigned f) {
  for (const DataFormatRow& r : kDataFormats)
    if (r.format == f) return &r;
  return nullptr;
}

// Gathers n bytes (at most 4) in little-endian order, so a value may straddle two words: byte = 3,
// n = 2 takes the top byte of word 0 as the low byte and the bottom byte of word 1 as the high
// one. Bytes past the end read as zero rather than failing.
std::uint32_t ReadBytes(const std::vector<std::uint32_t>& words, std::uint64_t byte, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    const std::uint64_t b = byte + i;
    const std::uint32_t w = (b / 4 < words.size()) ? words[b / 4] : 0;
    v |= ((w >> (8 * (b % 4))) & 0xffu) << (8 * i);
  }
  return v;
}

// The cast carries the number over unchanged, so both enums must number their dimensions alike.
// The asserts below stop the build when D2MsArray or UInt moves in one enum alone; the same holds
// for the format cast in Texture.
constexpr ev::TexDim ToEval(TextureDim d) { return static_cast<ev::TexDim>(d); }
static_assert(static_cast<int>(ev::TexDim::D2MsArray) == static_cast<int>(TextureDim::D2MsArray));
static_assert(static_cast<int>(ev::TexFormat::UInt) == static_cast<int>(TextureFormat::UInt));

// Texture opcodes (normalised, names as the disassembler has them).
enum TexOp : std::uint8_t {
  kTexLd = 3, kTexResInfo = 4, kTexGetGradH = 7, kTexGetGradV = 8, kTexSetGradH = 11, kTexSetGradV = 12,
  kTexSample = 16, kTexSampleL = 17, kTexSampleLb = 18, kTexSampleLz = 19, kTexSampleG = 20,
  kTexSampleC = 24, kTexSampleCL = 25, kTexSampleCLb = 26, kTexSampleCLz = 27, kTexSampleCG = 28,
};

// The compare forms: the reference in w, or in z where w holds the level
// or the bias.
constexpr bool IsCompare(unsigned op) { return op >= kTexSampleC && op <= kTexSampleCG; }
// For example, kTexSampleC compares against src[3], while kTexSampleCL needs src[3] for the level
// and takes src[2].
constexpr int CompareChannel(unsigned op) { return op == kTexSampleCL || op == kTexSampleCLb ? 2 : 3; }

}  // namespace

// Executes one fetch clause or one export word against a Machine. Run decodes each fetch and hands
// it to Vertex, ScratchRead or Texture, which loop over the live lanes, read sources, compute four
// components and pass them to WriteFetchDest. Export works apart from that path. Registers,
// scratch and gradients live in the Machine, so they outlast the runner. A false return means the
// execution must stop; writes made before the failure stay in place.
class FetchRunner {
 public:
  explicit FetchRunner(Machine& m) : m_(m) {}
  bool Run(const CfNormalStruct& cf, bool texClause);
  bool Export(const CfExpStruct& e);

 private:
  bool Vertex(const VtxStruct& v);
  bool ScratchRead(const MemRdStruct& r);
  bool Texture(const TexStruct& t);
  bool Gradients(const TexStruct& t, bool vertical);
  bool ReadFetchSource(std::uint32_t lane, const FetchReg& r, std::uint32_t* src, const char* what);
  bool WriteFetchDest(std::uint32_t lane, const FetchReg& r, const std::uint32_t* comps, std::uint32_t one);
  bool Fail(const char* what) { return m_.Fail("fetch %u (%s): %s", slot_, name_, what); }

  Machine& m_;
  // Index of the fetch within its clause, kept for the failure messages of Fail.
  std::uint32_t slot_ = 0;
  // Not owned: it must point to text that lives as long as the fetch is being executed.
  const char* name_ = "";
};

// Fills src through the four selects: 0-3 pick a component of the register, 4 gives zero and 5
// gives 1.0. The relative offset is worked out once per lane and moves the register, not the
// component.
bool FetchRunner::ReadFetchSource(std::uint32_t lane, const FetchReg& r, std::uint32_t* src, const char* what) {
  std::int64_t off;
  if (!m_.RelativeIndex(lane, r.rel, &off)) return false;
  for (int i = 0; i < 4; ++i) {
    const unsigned s = r.sel[i];
    if (s < 4) {
      if (!m_.ReadGpr(lane, std::int64_t{r.gpr} + off, s, &src[i], what)) return false;
    } else if (s == 4) {
      src[i] = 0;
    } else if (s == 5) {
      src[i] = kFloatOne;
    } else {
      return Fail("source select 6 or 7");
    }
  }
  return true;
}

// Here the selects run the other way: sel[i] says which fetched component goes to destination
// component i. With sel = {2, 1, 0, 5} the register receives z, y, x and one. The caller supplies
// one because integer results need 1 and float results need 0x3f800000.
bool FetchRunner::WriteFetchDest(std::uint32_t lane, const FetchReg& r, const std::uint32_t* comps, std::uint32_t one) {
  std::int64_t off;
  if (!m_.RelativeIndex(lane, r.rel, &off)) return false;
  for (int i = 0; i < 4; ++i) {
    const unsigned s = r.sel[i];
    std::uint32_t v;
    if (s < 4)
      v = comps[s];
    else if (s == 4)
      v = 0;
    else if (s == 5)
      v = one;
    else if (s == 7)
      continue;
    else
      return Fail("destination select 6");
    if (!m_.WriteGpr(lane, std::int64_t{r.gpr} + off, i, v)) return false;
  }
  return true;
}

// The clause address counts 64-bit words and the count is stored less one, so addr = 10 and count
// = 1 mean two fetches from byte 80 up to byte 112. Each fetch fills a 16-byte slot, of which the
// first three words are decoded.
bool FetchRunner::Run(const CfNormalStruct& cf, bool texClause) {
  const std::uint64_t base = std::uint64_t{cf.addr} * 8;
  const std::uint64_t count = std::uint64_t{cf.count} + 1;
  // The whole clause is checked before the first load, in 64-bit arithmetic, so the LoadWords
  // calls below need no check of their own.
  if (base + count * 16 > m_.program_.size) return m_.Fail("clause at word %u lies past the code", cf.addr);
  const DisasmTarget t = m_.program_.target;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!m_.Step()) return false;
    slot_ = static_cast<std::uint32_t>(i);
    std::uint32_t w[3];
    LoadWords(m_.program_.code, base + i * 16, w, 3);
    std::string fault;
    TexStruct tex;
    // The texture decoding comes first in either kind of clause because its opcode field decides
    // which layout the words really have; vertex and memory reads are then decoded again from the
    // same words.
    m_.dec_.ConvertTexRawBitsToTexStruct(w, &tex, t);
    if (m_.dec_.TakeFault(&fault)) return m_.Fail("fetch %u: %s", slot_, fault.c_str());
    // A texture clause may also hold vertex fetches, so the opcode counts there, whereas a vertex
    // clause takes the vertex path whatever the opcode.
    const bool vertexForm = !texClause || tex.opcode == kVtxFetch || tex.opcode == kVtxSemantic || tex.opcode == kVtxMem;
    if (vertexForm && tex.opcode == kVtxMem) {
      MemRdStruct r;
      m_.dec_.ConvertMemRdRawBitsToMemRdStruct(w, &r, t);
      // Set before the fault is taken so that a failure message already names the operation.
      name_ = MemOpName(r.memOp);
      if (m_.dec_.TakeFault(&fault)) return Fail(fault.c_str());
      if (r.memOp != kMemRdScratch) return Fail("memory read not modelled");
      if (!ScratchRead(r)) return false;
    } else if (vertexForm) {
      VtxStruct v;
      m_.dec_.ConvertVtxRawBitsToVtxStruct(w, &v, t);
      name_ = v.opcode == kVtxFetch ? "VFETCH" : v.opcode == kVtxSemantic ? "VSEMANTIC" : "VTX";
      if (m_.dec_.TakeFault(&fault)) return Fail(fault.c_str());
      if (v.opcode != kVtxFetch) return Fail("vertex-clause opcode not modelled");
      if (!Vertex(v)) return false;
    } else {
      name_ = TexOpName(tex.opcode);
      if (!Texture(tex)) return false;
    }
  }
  return true;
}

// Reads one element per live lane from a constant buffer or a vertex buffer and converts it to
// four register words. Source, stride and format are settled once, before the lane loop, since
// they are the same for all lanes.
bool FetchRunner::Vertex(const VtxStruct& v) {
  const ExecEnvironment& env = m_.env_;
  const std::vector<std::uint32_t>* words = nullptr;
  // Backing store for words in the constant-buffer case; it is declared out here because the
  // pointer is used until the end of the method.
  std::vector<std::uint32_t> cbWords;
  std::uint32_t stride = 16;
  DataFormatRow fmt{};
  unsigned numFormat = 0;
  bool isSigned = false;
  // The comparison guards the subtraction: an unsigned id below the base would wrap to a huge key.
  // An id that matches a constant buffer takes precedence over an entry in env.buffers.
  const auto cb = v.bufferId >= env.constantBufferResourceBase
                      ? env.constantBuffers.find(v.bufferId - env.constantBufferResourceBase)
                      : env.constantBuffers.end();
  if (cb != env.constantBuffers.end()) {
    cbWords.reserve(cb->second.size() * 4);
    for (const Vec4& r : cb->second) cbWords.insert(cbWords.end(), r.begin(), r.end());
    words = &cbWords;
    // The dereference relies on row 35 staying in kDataFormats. Constant buffers are read as four
    // floats with the default stride of 16 bytes.
    fmt = *FindFormat(35);
  } else {
    const auto b = env.buffers.find(v.bufferId);
    if (b == env.buffers.end()) {
      const std::string msg = "fetch resource " + std::to_string(v.bufferId) + " not supplied";
      return Fail(msg.c_str());
    }
    words = &b->second.words;
    stride = b->second.stride;
    // With useConstFields set, format, number format and sign come from the resource; otherwise
    // the instruction carries them.
    const DataFormatRow* f = FindFormat(v.useConstFields ? b->second.dataFormat : v.dataFormat);
    if (f == nullptr) return Fail("data format not modelled");
    fmt = *f;
    numFormat = v.useConstFields ? b->second.numFormat : v.numFormat;
    isSigned = v.useConstFields ? b->second.formatSigned : v.formatComp;
  }
  if (!v.useConstFields && cb != m_.env_.constantBuffers.end() && v.dataFormat != 35)
    return Fail("constant-buffer fetch with a format other than 32_32_32_32_FLOAT");
  if (v.endianSwap != 0) return Fail("endian swap not modelled");
  if (v.constBufNoStride) return Fail("CONST_BUF_NO_STRIDE not modelled");
  // Number format 0 means normalised, 1 integer and 2 integer converted to float, as the
  // conversion below applies them.
  if (fmt.bits == 32 && !fmt.isFloat && numFormat == 0) return Fail("32-bit normalised format not modelled");
  if (numFormat == 3) return Fail("num format 3");

  const std::uint64_t live = m_.Live();
  for (std::uint32_t l = 0; l < m_.laneCount(); ++l) {
    // Lanes whose bit is clear are skipped entirely: they read nothing and their registers keep
    // their values. The 64-bit mask allows for at most 64 lanes.
    if (!((live >> l) & 1u)) continue;
    std::int64_t off;
    if (!m_.RelativeIndex(l, v.src.rel, &off)) return false;
    std::uint32_t index;
    if (!m_.ReadGpr(l, std::int64_t{v.src.gpr} + off, v.src.sel[0] & 3, &index, "vertex fetch index")) return false;
    // Computed in 64 bits so that a large index cannot wrap back into the buffer; it ends past the
    // words and reads as zero. Index 3 with stride 20 and offset 12 gives byte 72.
    const std::uint64_t byte = std::uint64_t{index} * stride + v.offset;
    const bool intForm = numFormat == 1;
    // Components the format lacks keep these defaults: a 16_16_FLOAT fetch yields (x, y, 0, 1.0).
    std::uint32_t comps[4] = {0, 0, 0, intForm ? 1u : kFloatOne};
    for (unsigned c = 0; c < fmt.components; ++c) {
      const unsigned bytes = fmt.bits / 8;
      std::uint32_t raw = ReadBytes(*words, byte + c * bytes, bytes);
      if (fmt.isFloat) {
        comps[c] = fmt.bits == 16 ? ev::HalfToFloat(raw) : raw;
        continue;
      }
      // Held in 64 bits so that an unsigned 32-bit value above 0x7fffffff stays positive in the
      // float conversion.
      const std::int64_t sv = isSigned ? SignExtend(raw, fmt.bits) : static_cast<std::int64_t>(raw);
      // The integer form returns raw itself, so the extended bits must go back into it: a signed
      // 8-bit 0xFE becomes 0xFFFFFFFE.
      if (fmt.bits < 32 && isSigned) raw = static_cast<std::uint32_t>(sv);
      if (numFormat == 1) {
        comps[c] = raw;
      } else if (numFormat == 2) {
        comps[c] = ev::Bits(static_cast<float>(sv));
      } else {
        // Signed values divide by 2^(bits-1) - 1 and unsigned ones by 2^bits - 1, so 127 and 255
        // both give 1.0 for 8 bits. The lower limit matters for the most negative value alone:
        // -128 / 127 would fall just below -1.
        const double maxv = isSigned ? std::ldexp(1.0, fmt.bits - 1) - 1 : std::ldexp(1.0, fmt.bits) - 1;
        comps[c] = ev::Bits(static_cast<float>(std::max(-1.0, static_cast<double>(sv) / maxv)));
      }
    }
    if (!WriteFetchDest(l, v.dst, comps, intForm ? 1u : kFloatOne)) return false;
  }
  return true;
}

// Copies burstCount + 1 consecutive scratch elements into consecutive registers. With arrayBase 4,
// an index of -1 and burstCount 2, elements 3, 4 and 5 go to dst, dst + 1 and dst + 2.
bool FetchRunner::ScratchRead(const MemRdStruct& r) {
  // The element size is stored less one, so 3 stands for four words.
  if (r.elemSize != 3) return Fail("scratch element size other than four words");
  const std::uint64_t live = m_.Live();
  for (std::uint32_t l = 0; l < m_.laneCount(); ++l) {
    if (!((live >> l) & 1u)) continue;
    std::int64_t element = r.arrayBase;
    if (r.indexed) {
      std::int64_t off;
      if (!m_.RelativeIndex(l, r.src.rel, &off)) return false;
      std::uint32_t idx;
      if (!m_.ReadGpr(l, std::int64_t{r.src.gpr} + off, r.src.sel[0] & 3, &idx, "scratch read index")) return false;
      // The index is signed, so the sum may be negative; the range check below therefore tests
      // both ends.
      element += static_cast<std::int32_t>(idx);
    }
    for (unsigned b = 0; b <= r.burstCount; ++b) {
      const std::int64_t e = element + b;
      if (e < 0 || e >= static_cast<std::int64_t>(m_.lane(l).scratch.size()))
        return m_.Fail("fetch %u (RD_SCRATCH): element %lld outside the %zu scratch elements (lane %u)", slot_,
                       static_cast<long long>(e), m_.lane(l).scratch.size(), l);
      FetchReg dst = r.dst;
      dst.gpr = static_cast<std::uint16_t>(dst.gpr + b);
      if (!WriteFetchDest(l, dst, m_.lane(l).scratch[e].data(), kFloatOne)) return false;
    }
  }
  return true;
}

// Takes differences within each quad of four consecutive lanes. Reading and writing are separate
// passes because the destination may be the source register: writing lane 0 at once would change
// what lane 1 subtracts.
bool FetchRunner::Gradients(const TexStruct& t, bool vertical) {
  const std::uint32_t lanes = m_.laneCount();
  const std::uint64_t live = m_.Live();
  // Every lane's source first: the quad's helpers included.
  std::vector<std::array<std::uint32_t, 4>> src(lanes);
  for (std::uint32_t l = 0; l < lanes; ++l) {
    for (int i = 0; i < 4; ++i) {
      const unsigned s = t.src.sel[i];
      std::int64_t off = 0;
      if (!m_.RelativeIndex(l, t.src.rel, &off)) return false;
      const std::int64_t g = std::int64_t{t.src.gpr} + off;
      // The register array is indexed directly here, so the range has to be checked by hand before
      // the access.
      if (g < 0 || g >= kGprCount) return Fail("source register outside the register file");
      src[l][i] = s < 4 ? m_.lane(l).gpr[g][s] : s == 5 ? kFloatOne : 0;
    }
  }
  for (std::uint32_t l = 0; l < lanes; ++l) {
    if (!((live >> l) & 1u)) continue;
    // Lanes 0 and 1 of a quad form the upper row, 2 and 3 the lower. Lane 7 has q = 4 and p = 3:
    // horizontally it gets lane 7 minus lane 6, vertically lane 7 minus lane 5. Both lanes of a
    // row, or of a column, thus get the same difference.
    const std::uint32_t q = l & ~3u, p = l & 3u;
    const std::uint32_t a = vertical ? q + (p & 1u) : q + (p & 2u);
    const std::uint32_t b = vertical ? a + 2 : a + 1;
    std::uint32_t comps[4];
    for (int i = 0; i < 4; ++i) {
      // A quad cut off by the lane count reads its absent lanes as zero.
      const std::uint32_t va = a < lanes ? src[a][i] : 0, vb = b < lanes ? src[b][i] : 0;
      comps[i] = ev::FSub(vb, va);
    }
    if (!WriteFetchDest(l, t.dst, comps, kFloatOne)) return false;
  }
  return true;
}

bool FetchRunner::Texture(const TexStruct& t) {
  const unsigned op = t.opcode;
  // Gradient reads work on registers alone, so they branch off before a texture resource is
  // demanded.
  if (op == kTexGetGradH || op == kTexGetGradV) return Gradients(t, op == kTexGetGradV);
  const auto tx = m_.env_.textures.find(t.resourceId);
  if (tx == m_.env_.textures.end()) {
    const std::string msg = "texture resource " + std::to_string(t.resourceId) + " not supplied";
    return Fail(msg.c_str());
  }
  const ev::TexDim dim = ToEval(tx->second.dim);
  const ev::TexFormat format = static_cast<ev::TexFormat>(tx->second.format);
  const bool sample = (op >= kTexSample && op <= kTexSampleG) || IsCompare(op);
  if (!sample && op != kTexLd && op != kTexResInfo && op != kTexSetGradH && op != kTexSetGradV)
    return Fail("texture opcode not modelled");
  // With the level or bias in w, the reference occupies z. That is free only where the texture
  // needs no third coordinate; a cube, for instance, has its face there.
  if (IsCompare(op) && CompareChannel(op) == 2 && dim != ev::TexDim::D1 && dim != ev::TexDim::D2 &&
      dim != ev::TexDim::Rect)
    return Fail("compare with a level or bias on this texture dimension not modelled");
  if (sample && (dim == ev::TexDim::CubeArray || dim == ev::TexDim::Buffer || dim == ev::TexDim::D2Ms ||
                 dim == ev::TexDim::D2MsArray))
    return Fail("sample of this texture dimension not modelled");

  const ev::TexSize size0 = ev::TextureSize(t.resourceId, dim, 0);
  // Level 0 size, used further down to convert between texel and normalised coordinates.
  const std::uint32_t extent[3] = {size0.width, size0.height, size0.depth};
  const std::uint64_t live = m_.Live();
  for (std::uint32_t l = 0; l < m_.laneCount(); ++l) {
    if (!((live >> l) & 1u)) continue;
    std::uint32_t src[4];
    if (!ReadFetchSource(l, t.src, src, name_)) return false;
    LaneState& ls = m_.lane(l);
    // The gradients stay in the lane until a later kTexSampleG or kTexSampleCG uses them, so both
    // set operations must run before that sample. No destination register is written.
    if (op == kTexSetGradH || op == kTexSetGradV) {
      float* g = op == kTexSetGradH ? ls.gradH : ls.gradV;
      for (int i = 0; i < 3; ++i) g[i] = ev::AsFloat(src[i]);
      continue;
    }
    ev::Word4 out{};
    if (op == kTexResInfo) {
      const ev::TexSize s = ev::TextureSize(t.resourceId, dim, src[0]);
      // src[0] is the level asked for. A 1D array reports depth in the second component, in place
      // of height.
      out = {s.width, dim == ev::TexDim::D1Array ? s.depth : s.height, s.depth, s.levels};
    } else if (op == kTexLd) {
      std::int32_t c[4];
      // Loads take integer coordinates: the register bits are reinterpreted as signed, not
      // converted from float.
      for (int i = 0; i < 4; ++i) c[i] = static_cast<std::int32_t>(src[i]);
      float offsets[3];
      // Offsets are 5-bit signed counts of half texels, from -8 to 7.5: a field of 0x1E is -2,
      // hence -1.0 texel.
      for (int i = 0; i < 3; ++i) offsets[i] = static_cast<float>(SignExtend(t.offset[i], 5)) / 2.0f;
      // Multisample forms take the sample number where the others take the level.
      const bool ms = dim == ev::TexDim::D2Ms || dim == ev::TexDim::D2MsArray;
      const std::int32_t w = static_cast<std::int32_t>(src[3]);
      out = ev::Texel(t.resourceId, dim, c, ms ? 0 : w, format, ms ? w : 0, offsets);
    } else {
      ev::SampleRequest rq;
      rq.format = format;
      for (int i = 0; i < 4; ++i) rq.coords[i] = ev::AsFloat(src[i]);
      if (dim == ev::TexDim::Cube) {
        // (s, t) in [1, 2] on the face in z, as the cube-coordinate code leaves them.
        const float a = 2.0f * rq.coords[0] - 3.0f, b = 2.0f * rq.coords[1] - 3.0f;
        const int face = static_cast<int>(std::lround(rq.coords[2]));
        static constexpr float kFace[6][3][3] = {
            // direction = a * A + b * B + C, per face
            {{0, 0, -1}, {0, -1, 0}, {1, 0, 0}},  {{0, 0, 1}, {0, -1, 0}, {-1, 0, 0}},
            {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},    {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
            {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}},   {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
        };
        // Must come before the table lookup, which the face number indexes.
        if (face < 0 || face > 5) return Fail("cube face outside 0-5");
        // On face 0 the centre a = b = 0 gives (1, 0, 0), and a = 1, b = 0 gives (1, 0, -1). The
        // result is not scaled to unit length.
        for (int i = 0; i < 3; ++i)
          rq.coords[i] = a * kFace[face][0][i] + b * kFace[face][1][i] + kFace[face][2][i];
      } else {
        // Counts the coordinates that are positions on the texture. The layer of an array is left
        // out, so it is neither offset nor scaled.
        const int spatial = dim == ev::TexDim::D1 || dim == ev::TexDim::D1Array ? 1
                            : dim == ev::TexDim::D3                            ? 3
                                                                               : 2;
        for (int i = 0; i < spatial; ++i) {
          rq.offsets[i] = static_cast<float>(SignExtend(t.offset[i], 5)) / 2.0f;
          // Rect textures are sampled in texels and the others in normalised coordinates, so the
          // flag calls for opposite conversions: with an extent of 256, a 2D coordinate of 64
          // texels becomes 0.25, and a normalised Rect coordinate of 0.25 becomes 64.
          if (dim == ev::TexDim::Rect) {
            if (t.coordNormalised[i]) rq.coords[i] *= static_cast<float>(extent[i]);
          } else if (!t.coordNormalised[i]) {
            rq.coords[i] /= static_cast<float>(extent[i]);
          }
        }
      }
      // The bias is a 7-bit signed count of sixteenths, from -4 to 3.9375: 0x78 is -8, hence -0.5.
      rq.bias = static_cast<float>(SignExtend(t.lodBias, 7)) / 16.0f;
      switch (op) {
        case kTexSampleL: case kTexSampleCL: rq.mode = ev::LodMode::Explicit; rq.lod = ev::AsFloat(src[3]); break;
        // The register's bias adds to the one in the instruction and does not replace it.
        case kTexSampleLb: case kTexSampleCLb: rq.bias += ev::AsFloat(src[3]); break;
        case kTexSampleLz: case kTexSampleCLz: rq.mode = ev::LodMode::Explicit; rq.lod = 0; break;
        case kTexSampleG: case kTexSampleCG:
          rq.mode = ev::LodMode::Gradient;
          std::memcpy(rq.dx, ls.gradH, sizeof rq.dx);
          std::memcpy(rq.dy, ls.gradV, sizeof rq.dy);
          break;
        default: break;
      }
      // The reference is passed as the raw register word, separately from the coordinates in rq.
      out = IsCompare(op) ? ev::SampleCompare(t.resourceId, dim, rq, src[CompareChannel(op)])
                          : ev::Sample(t.resourceId, dim, rq);
    }
    if (!WriteFetchDest(l, t.dst, out.data(), format == ev::TexFormat::Float ? kFloatOne : 1u)) return false;
  }
  return true;
}

// Handles three kinds of word: exports, which become records in the lane's result; ring writes,
// which also go to the result; and scratch accesses, which work on the lane's own scratch.
// Failures go straight to the machine because slot_ and name_ are set in Run alone.
bool FetchRunner::Export(const CfExpStruct& e) {
  const std::uint64_t live = m_.Live();
  const unsigned op = e.opcode;
  // Wyran's last export says that END follows; it exports as EXP_DONE does.
  const bool exportForm =
      IsExportForm(op) && (op != kExpExportDoneEndIsNext || m_.program_.target == DisasmTarget::Wyran);
  if (exportForm) {
    if (e.type > 2) return m_.Fail("export type 3 (unknown target)");
    for (std::uint32_t l = 0; l < m_.laneCount(); ++l) {
      if (!((live >> l) & 1u)) continue;
      std::int64_t off = 0;
      if (e.rwRel && !m_.RelativeIndex(l, 5, &off)) return false;
      for (unsigned b = 0; b <= e.burstCount; ++b) {
        ExportRecord rec;
        rec.kind = static_cast<ExportKind>(e.type);
        // Each register of a burst gets a record of its own: arrayBase 60 with burstCount 1 gives
        // records 60 and 61, from rwGpr and rwGpr + 1.
        rec.arrayBase = e.arrayBase + b;
        for (int c = 0; c < 4; ++c) {
          const unsigned s = e.sel[c];
          // A masked component leaves its bit in writtenMask clear, which tells it apart from an
          // exported zero: sel = {0, 1, 7, 5} gives the mask 0xB.
          if (s == 7) continue;
          if (s == 6) return m_.Fail("export select 6");
          rec.writtenMask |= static_cast<std::uint8_t>(1u << c);
          if (s == 4) {
            rec.value[c] = 0;
          } else if (s == 5) {
            rec.value[c] = kFloatOne;
          } else if (!m_.ReadGpr(l, std::int64_t{e.rwGpr} + off + b, s, &rec.value[c], "export")) {
            return false;
          }
        }
        m_.result_.lanes[l].exports.push_back(rec);
      }
    }
    return true;
  }
  if (op != kExpMemScratch && op != 38 /*MEM_RING*/) return m_.Fail("memory export not modelled");
  const bool ring = op == 38;
  // Bit 1 of the type selects a read on Tovan targets alone; elsewhere types 2 and 3 write like 0
  // and 1. Bit 0 adds the index register on every target.
  const bool read = !ring && e.type >= 2 && IsTovanTarget(m_.program_.target);
  const bool indexed = (e.type & 1) != 0;
  if (!ring && e.elemSize != 3) return m_.Fail("scratch element size other than four words");
  if (ring && read) return m_.Fail("ring read");
  for (std::uint32_t l = 0; l < m_.laneCount(); ++l) {
    if (!((live >> l) & 1u)) continue;
    std::int64_t index = 0;
    if (indexed) {
      std::uint32_t v;
      if (!m_.ReadGpr(l, e.indexGpr, 0, &v, "memory export index")) return false;
      index = static_cast<std::int32_t>(v);
    }
    std::int64_t off = 0;
    if (e.rwRel && !m_.RelativeIndex(l, 5, &off)) return false;
    for (unsigned b = 0; b <= e.burstCount; ++b) {
      const std::int64_t gpr = std::int64_t{e.rwGpr} + off + b;
      if (ring) {
        // Ring addresses count words: the base in words, the index in elements.
        const std::int64_t words = e.elemSize + 1;
        // With elemSize 1 an element has two words, so arrayBase 4 and index 3 give word 10,
        // stored in r[2][2].
        const std::int64_t at = e.arrayBase + (index + b) * words;
        auto& r = m_.result_.lanes[l].ring;
        // The ring is sized on a lane's first write, so a lane that writes nothing here does not
        // get one allocated.
        if (r.size() < m_.env_.ringElements) r.resize(m_.env_.ringElements);
        for (int c = 0; c < 4; ++c) {
          if (!((e.compMask >> c) & 1u)) continue;
          const std::int64_t w = at + c;
          // Checked before the division and remainder below, which would give wrong subscripts for
          // a negative word.
          if (w < 0 || w >= static_cast<std::int64_t>(r.size()) * 4)
            return m_.Fail("ring word %lld outside the ring (lane %u)", static_cast<long long>(w), l);
          if (!m_.ReadGpr(l, gpr, c, &r[w / 4][w % 4], "ring write")) return false;
        }
        continue;
      }
      // Unlike the ring, scratch counts its base in whole elements, so base, index and burst step
      // add up directly.
      const std::int64_t element = e.arrayBase + index + b;
      auto& s = m_.lane(l).scratch;
      if (element < 0 || element >= static_cast<std::int64_t>(s.size()))
        return m_.Fail("scratch element %lld outside the %zu scratch elements (lane %u)",
                       static_cast<long long>(element), s.size(), l);
      for (int c = 0; c < 4; ++c) {
        // A read fills all four components; compMask applies to writes, where a clear bit leaves
        // the stored word as it was.
        if (read) {
          if (!m_.WriteGpr(l, gpr, c, s[element][c])) return false;
        } else if ((e.compMask >> c) & 1u) {
          if (!m_.ReadGpr(l, gpr, c, &s[element][c], "scratch write")) return false;
        }
      }
    }
  }
  return true;
}

// A new runner for each clause starts slot_ and name_ afresh; whatever must last between clauses
// is kept in the Machine.
bool Machine::RunFetchClause(const CfNormalStruct& cf, bool texClause) {
  FetchRunner r(*this);
  return r.Run(cf, texClause);
}

bool Machine::RunExport(const CfExpStruct& e) {
  FetchRunner r(*this);
  return r.Export(e);
}

}  // namespace orv::vliwexec
