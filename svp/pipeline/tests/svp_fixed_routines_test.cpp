// The fixed routines against scalar models of what each is to do: 64-bit
// records run natively, 32-bit records under the CPU emulator, on random
// index lists and flag words; every routine of both modes decodes cleanly.
#include <gtest/gtest.h>

#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/svp_fixed_routines.h"
#include "svp/pipeline/svp_register_file.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/x86/tests/objdump_text.h"

#ifdef ORV_HAVE_UNICORN
#include <unicorn/unicorn.h>
#endif

namespace orv::svp {
namespace {

using svptest::ClientScope;

// A generated-code record of one code mode.
struct Pipeline {
  // The client has to outlive the record, as the release in the destructor gives its blocks back
  // to it.
  ClientScope scope;
  SvpCompileRecord* record = nullptr;
  bool is64;
  // A failed compile is only recorded here, because a constructor cannot return early through an
  // ASSERT. The record may then be null, so users such as CheckAll test it before going on.
  explicit Pipeline(bool is64Code, bool secondPair = false) : is64(is64Code) {
    SvpCompileOptions o = svptest::ClientOptions(&scope.client, is64Code, secondPair);
    EXPECT_EQ(svpCompileDriver(&o), 0);
    record = o.result;
    EXPECT_TRUE(record && record->generatedCode);
  }
  // Releases first and counts afterwards, so each test that builds a Pipeline also checks for
  // leaks.
  ~Pipeline() {
    svpReleasePipeline(record);
    EXPECT_EQ(scope.client.Live(), 0u);
  }
  const SvpPipelineState& State() const { return record->pipeline; }
  // The routine's bytes: up to the next routine or the buffer's end.
  std::vector<uint8_t> Bytes(uint32_t slot) const {
    // All routines share one code buffer, and the end is the smallest start above this one. With
    // starts 0, 64 and 192 and a length of 300, the routine at 64 spans 64 to 192 and the last one
    // 192 to 300. Padding up to the next routine is included. The slot must be filled, since a
    // negative start would point before the buffer.
    const SvpPipelineState& s = State();
    const int32_t at = s.fixedRoutines[slot];
    size_t end = s.codeBuffer.length;
    // The signed comparison comes first and drops empty slots, whose -1 would turn into a huge
    // size_t.
    for (int32_t other : s.fixedRoutines)
      if (other > at && size_t(other) < end) end = size_t(other);
    return std::vector<uint8_t>(s.codeBuffer.data + at, s.codeBuffer.data + end);
  }
};

// Memory the routine sees: host memory for native runs, a mirror copied in
// and out of the emulator for 32-bit runs.
constexpr uint64_t kEmuCode = 0x100000, kEmuData = 0x1000000, kEmuStack = 0x3000000, kEmuReturn = 0x3800000;
// A multiple of the 4096-byte page, as the emulator requires for a mapping.
constexpr size_t kRegionBytes = 256 << 10;

// Data is named by offset, and Addr turns an offset into the address the routine will see: a host
// address for native runs, one in the emulated range otherwise. The vector must not be resized or
// the object copied, since base would still refer to the old storage.
struct Region {
  std::vector<uint8_t> bytes;
  uint64_t base;
  size_t used = 0;
  explicit Region(bool native) : bytes(kRegionBytes, 0) {
    base = native ? uint64_t(reinterpret_cast<uintptr_t>(bytes.data())) : kEmuData;
  }
  // Alignment applies to the offset, not to the host address. With 70 bytes used, the next block
  // starts at 128.
  size_t Alloc(size_t n, size_t align = 64) {
    used = (used + align - 1) / align * align;
    const size_t at = used;
    used += n;
    EXPECT_LE(used, bytes.size());
    return at;
  }
  uint64_t Addr(size_t offset) const { return base + offset; }
  uint8_t* Host(size_t offset) { return bytes.data() + offset; }
  // Places the data and fills the guard behind it with 0xAB, so a routine that writes too far
  // changes bytes the checks can compare. An empty vector still gets an offset and a guard.
  template <typename T>
  size_t Put(const std::vector<T>& v, size_t guard = 64) {
    const size_t at = Alloc(v.size() * sizeof(T) + guard);
    if (!v.empty()) std::memcpy(Host(at), v.data(), v.size() * sizeof(T));
    std::memset(Host(at + v.size() * sizeof(T)), 0xAB, guard);
    return at;
  }
  // Copies values out, which works at offsets that are not aligned for T.
  template <typename T>
  std::vector<T> Get(size_t at, size_t count) {
    std::vector<T> v(count);
    if (count) std::memcpy(v.data(), Host(at), count * sizeof(T));
    return v;
  }
};

// Runs slot's routine with the block at `block`; false when it cannot run.
bool Run(const Pipeline& p, uint32_t slot, Region& region, size_t block) {
  if (p.is64) {
    auto* fn = reinterpret_cast<void (*)(void*)>(svpFixedRoutineEntry(&p.State(), slot));
    if (!fn) return false;
    fn(region.Host(block));
    return true;
  }
#ifdef ORV_HAVE_UNICORN
  // The host must refuse to hand out an entry for 32-bit code; the emulator runs the bytes from
  // the code buffer instead.
  EXPECT_EQ(svpFixedRoutineEntry(&p.State(), slot), nullptr) << "32-bit code never runs in this process";
  const SvpPipelineState& s = p.State();
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) return false;
  // Mappings cover whole pages, so a code length of 5000 is rounded up to 8192.
  const size_t codeBytes = (s.codeBuffer.length + 0xFFF) & ~size_t{0xFFF};
  // Each step runs only if the ones before it succeeded, and the emulator is closed at the end in
  // either case.
  bool ok = uc_mem_map(uc, kEmuCode, codeBytes, UC_PROT_ALL) == UC_ERR_OK &&
            uc_mem_map(uc, kEmuData, kRegionBytes, UC_PROT_ALL) == UC_ERR_OK &&
            uc_mem_map(uc, kEmuStack, 0x100000, UC_PROT_ALL) == UC_ERR_OK &&
            uc_mem_map(uc, kEmuReturn, 0x1000, UC_PROT_ALL) == UC_ERR_OK;
  ok = ok && uc_mem_write(uc, kEmuCode, s.codeBuffer.data, s.codeBuffer.length) == UC_ERR_OK &&
       uc_mem_write(uc, kEmuData, region.bytes.data(), region.bytes.size()) == UC_ERR_OK;
  // Room for the return address is left below a 64-byte boundary: esp is 0x30FFFBC, and the slot
  // above it, 0x30FFFC0, is where the stack pointer stands after the return.
  const uint32_t esp = uint32_t(kEmuStack + 0x100000 - 64 - 4);  // 16-aligned after the call
  const uint32_t ret = uint32_t(kEmuReturn);
  ok = ok && uc_mem_write(uc, esp, &ret, 4) == UC_ERR_OK;
  // The 32-bit routines take the address of their block in ECX, not on the stack.
  int ecx = int(region.Addr(block)), sp = int(esp);
  ok = ok && uc_reg_write(uc, UC_X86_REG_ECX, &ecx) == UC_ERR_OK && uc_reg_write(uc, UC_X86_REG_ESP, &sp) == UC_ERR_OK;
  // Emulation stops on reaching the return address. There is no time limit, but a cap of 50
  // million instructions ends a routine that loops.
  ok = ok && uc_emu_start(uc, kEmuCode + uint64_t(s.fixedRoutines[slot]), kEmuReturn, 0, 50'000'000) == UC_ERR_OK;
  int eip = 0;
  // Reaching the instruction cap is not an error for the emulator, so the instruction pointer has
  // to show that the routine did return.
  ok = ok && uc_reg_read(uc, UC_X86_REG_EIP, &eip) == UC_ERR_OK && uint32_t(eip) == kEmuReturn;
  int espAfter = 0;
  // Exactly 4 bytes popped means that pushes and pops balance and that the return removes no
  // arguments.
  ok = ok && uc_reg_read(uc, UC_X86_REG_ESP, &espAfter) == UC_ERR_OK && uint32_t(espAfter) == esp + 4;
  // The whole region comes back, including the guards, so stray writes are visible to the checks
  // just as in a native run.
  ok = ok && uc_mem_read(uc, kEmuData, region.bytes.data(), region.bytes.size()) == UC_ERR_OK;
  uc_close(uc);
  return ok;
#else
  (void)region;
  (void)block;
  (void)slot;
  return false;
#endif
}

// 64-bit routines run directly, while 32-bit ones depend on the emulator being built in.
bool CanRun(bool is64) {
#ifdef ORV_HAVE_UNICORN
  return true;
#else
  return is64;
#endif
}

// Narrows an address to the pointer width of the block. The emulated data lies far below 4 GiB, so
// a 32-bit field loses nothing.
template <typename T>
T Cast(uint64_t address) {
  return T(address);
}

// ---- Scalar models -------------------------------------------------------------------
constexpr uint32_t kReject = 0x1F87E, kClip = 0x1FFE0;

// Starts from zero because a 2-byte index fills only the low half: bytes 0x34, 0x12 read as
// 0x1234.
uint32_t ReadIndex(const std::vector<uint8_t>& list, uint32_t size, size_t i) {
  uint32_t v = 0;
  std::memcpy(&v, list.data() + size * i, size);
  return v;
}
// Appends the low bytes of the value, so with size 2 the upper half is dropped.
void WriteIndex(std::vector<uint8_t>& out, uint32_t size, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, &v, size);
}

// What a model expects a routine to leave behind: the emitted indices, the flag words after
// marking, the kept primitive data and the two counts.
struct ListResult {
  std::vector<uint8_t> output;
  std::vector<uint32_t> flags;
  std::vector<uint8_t> dataOut;
  uint32_t clipCount = 0, outputCount = 0;
};

// Sign of the determinant of the (x, y, w) rows, in the routine's order of operations.
bool DeterminantSign(const float* a, const float* b, const float* c) {
  // The grouping of products and sums must stay as written, since another order rounds differently
  // and could flip the sign of a nearly flat triangle.
  const float x0 = a[0], y0 = a[1], w0 = a[3], x1 = b[0], y1 = b[1], w1 = b[3], x2 = c[0], y2 = c[1], w2 = c[3];
  const float p0 = (w0 * x1) * y2, p1 = (y0 * w1) * x2, p2 = (x0 * y1) * w2;
  const float q0 = (y0 * x1) * w2, q1 = (x0 * w1) * y2, q2 = (w0 * y1) * x2;
  // For (0,0), (1,0), (0,1), each with w = 1, the sum is 1 and the answer false; swapping the last
  // two points gives -1 and true. signbit also reports true for a sum of -0.0.
  const float sum = ((p0 - q0) + (p2 - q2)) + (p1 - q1);
  return std::signbit(sum);
}

// One random input, shared by the routine under test and its model, so both start from identical
// bytes.
struct Draw {
  std::vector<uint8_t> indices;
  std::vector<uint32_t> flags;
  std::vector<float> positions;
  std::vector<uint8_t> dataIn;
  uint32_t count, base, maxVertex, cullSense, indexSize;
};

// Follows one triangle through limiting, rejection, culling and output. A triangle dropped on the
// way changes neither flags nor counts, which is why marking comes last.
ListResult TriangleModel(const Draw& d, const SvpTriangleVariant& v) {
  ListResult r;
  r.flags = d.flags;
  for (uint32_t t = 0; t < d.count; ++t) {
    uint32_t i[3], f[3];
    for (uint32_t k = 0; k < 3; ++k) {
      // The base is added before the limit is applied: index 50 with base 2 and maximum 39 becomes
      // 39.
      i[k] = std::min(ReadIndex(d.indices, d.indexSize, 3 * t + k) + d.base, d.maxVertex);
      f[k] = r.flags[i[k]];
    }
    // Dropped only if all three corners share a reject bit. Flags 0x2, 0x2, 0x82 share 0x2 and go;
    // three corners with only 0x80 stay, because that bit is in the clip mask but not in the
    // reject mask.
    if (v.reject && (f[0] & f[1] & f[2] & kReject)) continue;
    if (v.cull) {
      const bool sign = DeterminantSign(&d.positions[4 * i[0]], &d.positions[4 * i[1]], &d.positions[4 * i[2]]);
      // Kept when the sign and the cull sense differ: a negative determinant survives with sense 0
      // and is dropped with sense 1.
      if (((sign ? 1u : 0u) ^ d.cullSense) & 1) {
      } else {
        continue;
      }
    }
    // The unchanged variants emit the index as read, without base or limit, although the flag
    // tests used the limited one.
    for (uint32_t k = 0; k < 3; ++k)
      WriteIndex(r.output, d.indexSize, v.unchanged ? ReadIndex(d.indices, d.indexSize, 3 * t + k) : i[k]);
    if (!v.unchanged) {
      // One corner with a clip bit is enough to count the triangle, and it is counted once however
      // many corners have one. Unchanged variants neither count nor mark.
      r.clipCount += ((f[0] | f[1] | f[2]) & kClip) != 0;
      if (v.mark)
        for (uint32_t k = 0; k < 3; ++k) r.flags[i[k]] |= 1;
    }
    ++r.outputCount;
    // A byte is kept for each emitted triangle, so the data stays in step with the output list.
    if (v.primitiveData) r.dataOut.push_back(d.dataIn[t]);
  }
  return r;
}

// Bit 0, which marking sets, lies in neither mask, so marks left by earlier lines cannot change
// how a later line is rejected or counted.
ListResult LineModel(const Draw& d, bool mark, bool count, bool reject) {
  ListResult r;
  r.flags = d.flags;
  for (uint32_t l = 0; l < d.count; ++l) {
    const uint32_t a = std::min(ReadIndex(d.indices, d.indexSize, 2 * l) + d.base, d.maxVertex);
    const uint32_t b = std::min(ReadIndex(d.indices, d.indexSize, 2 * l + 1) + d.base, d.maxVertex);
    const uint32_t fa = r.flags[a], fb = r.flags[b];
    if (reject && (fa & fb & kReject)) continue;
    if (mark) r.flags[a] |= 1, r.flags[b] |= 1;
    // Variants that do not count leave clipCount at 0, and the routine has to report that same 0.
    if (count && ((fa | fb) & kClip)) ++r.clipCount;
    WriteIndex(r.output, d.indexSize, a);
    WriteIndex(r.output, d.indexSize, b);
    ++r.outputCount;
  }
  return r;
}

// Indexed points use the flag word as a filter: a vertex with a nonzero word is skipped, and
// marking it makes the word nonzero, so a repeated index is emitted once. The list 3, 3, 5 gives
// 3, 5. Points without indices are numbered by position, ignore the base, and are tested against
// the clip mask only in the reject variants.
ListResult PointModel(const Draw& d, bool indexed, uint32_t e, bool reject) {
  ListResult r;
  r.flags = d.flags;
  for (uint32_t p = 0; p < d.count; ++p) {
    if (indexed) {
      const uint32_t v = std::min(ReadIndex(d.indices, e, p) + d.base, d.maxVertex);
      if (r.flags[v] != 0) continue;
      WriteIndex(r.output, e, v);
      r.flags[v] |= 1;
    } else {
      if (reject && (r.flags[p] & kClip)) continue;
      r.flags[p] |= 1;
      WriteIndex(r.output, e, p);
    }
    ++r.outputCount;
  }
  return r;
}

// Random draws: indices partly past the vertex count (limited to the maximum),
// flag words with reject and clip bits, positions of both winding senses.
Draw RandomDraw(std::mt19937& rng, uint32_t perPrimitive, uint32_t indexSize, uint32_t vertices) {
  Draw d;
  d.indexSize = indexSize;
  // Zero primitives is among the choices, which covers a routine entered with nothing to do.
  d.count = std::uniform_int_distribution<uint32_t>(0, 60)(rng);
  d.base = std::uniform_int_distribution<uint32_t>(0, 3)(rng);
  d.maxVertex = vertices - 1;
  d.cullSense = rng() & 1;
  // Reaches 7 past the last vertex even before the base is added, so the limit to the maximum is
  // exercised often.
  std::uniform_int_distribution<uint32_t> index(0, vertices + 6);
  for (uint32_t k = 0; k < d.count * perPrimitive; ++k) WriteIndex(d.indices, indexSize, index(rng));
  // Mixes words that only reject (0x2, 0x4), only clip (0x80) or do both (0x20, 0x40, 0x800), and
  // one that is already marked. The repeated zeros make plain vertices more frequent, so enough
  // primitives survive.
  static constexpr uint32_t kBits[] = {0, 0, 0, 0x2, 0x4, 0x20, 0x40, 0x80, 0x800, 0x1, 0x2 | 0x80};
  for (uint32_t v = 0; v < vertices; ++v) d.flags.push_back(kBits[rng() % std::size(kBits)]);
  std::uniform_real_distribution<float> coord(-4.0f, 4.0f);
  // The fourth coordinate falls between 0.5 and 4.5 and is therefore positive; the other three
  // range over both signs.
  for (uint32_t v = 0; v < vertices; ++v)
    for (uint32_t c = 0; c < 4; ++c) d.positions.push_back(c == 3 ? coord(rng) * 0.5f + 2.5f : coord(rng));
  for (uint32_t t = 0; t < d.count; ++t) d.dataIn.push_back(uint8_t(rng()));
  return d;
}

// Places a list draw in the region and fills the block of the code mode.
template <typename P>
struct ListRun {
  // Offsets into the region, kept so that Check can find the same areas again after the routine
  // has run.
  size_t indices, output, dataIn, dataOut, flags, positions, block;
  ListRun(Region& region, const Draw& d, uint32_t outBytes, uint32_t mark) {
    indices = region.Put(d.indices);
    // The output area starts as 0xCD, distinct from the 0xAB guard, so untouched space and the
    // guard can be told apart.
    output = region.Put(std::vector<uint8_t>(outBytes, 0xCD));
    dataIn = region.Put(d.dataIn);
    dataOut = region.Put(std::vector<uint8_t>(d.count, 0xCD));
    flags = region.Put(d.flags);
    positions = region.Put(d.positions);
    SvpPrimitiveBlockOf<P> b{};
    b.indexBase = d.base;
    b.indices = Cast<P>(region.Addr(indices));
    b.output = Cast<P>(region.Addr(output));
    b.primitiveDataIn = Cast<P>(region.Addr(dataIn));
    b.primitiveDataOut = Cast<P>(region.Addr(dataOut));
    b.flagWords = Cast<P>(region.Addr(flags));
    b.positions = Cast<P>(region.Addr(positions));
    b.maxVertex = d.maxVertex;
    b.cullSense = d.cullSense;
    b.primitiveCount = d.count;
    b.indexSize = d.indexSize;
    b.mark = mark;
    // Both counts start with a junk value, so a routine that fails to store one does not pass by
    // luck when the expected count is 0.
    b.clipCount = 0xDEAD;
    b.outputCount = 0xDEAD;
    // The block is placed last, after the offsets it refers to are known, and copied in as raw
    // bytes.
    block = region.Alloc(sizeof b);
    std::memcpy(region.Host(block), &b, sizeof b);
  }
  void Check(Region& region, const ListResult& want, const Draw& d, uint32_t outBytes, bool data,
             const std::string& what) {
    SvpPrimitiveBlockOf<P> b;
    std::memcpy(&b, region.Host(block), sizeof b);
    EXPECT_EQ(b.outputCount, want.outputCount) << what;
    EXPECT_EQ(b.clipCount, want.clipCount) << what;
    // The comparison covers the whole area. If one of two triangles with 2-byte indices survives,
    // the expected bytes are 6 of indices, 6 of 0xCD and 64 of 0xAB, so a routine may not scribble
    // on space it did not need.
    std::vector<uint8_t> out = region.Get<uint8_t>(output, outBytes + 64);
    std::vector<uint8_t> expect = want.output;
    expect.resize(outBytes, 0xCD);
    expect.resize(outBytes + 64, 0xAB);
    EXPECT_EQ(out, expect) << what << ": output, and nothing past it";
    EXPECT_EQ(region.Get<uint32_t>(flags, d.flags.size()), want.flags) << what << ": flag words";
    uint32_t guard;
    std::memcpy(&guard, region.Host(flags + 4 * d.flags.size()), 4);
    EXPECT_EQ(guard, 0xABABABABu) << what << ": nothing past the flag words";
    if (data) {
      std::vector<uint8_t> got = region.Get<uint8_t>(dataOut, want.dataOut.size() + 1);
      std::vector<uint8_t> expectData = want.dataOut;
      // One byte past the kept data is compared too. It is still 0xCD if a primitive was dropped,
      // and the first guard byte 0xAB if all were kept.
      expectData.push_back(want.dataOut.size() < d.count ? 0xCD : 0xAB);
      EXPECT_EQ(got, expectData) << what << ": primitive data";
    }
  }
};

// Goes through the triangle slots by number and first checks that slot and variant convert into
// each other, since the model is chosen from the variant while the routine is chosen from the
// slot.
template <typename P>
void CheckTriangles(const Pipeline& p, std::mt19937& rng) {
  for (uint32_t slot = kSvpSlotTriangles; slot < kSvpSlotLines; ++slot) {
    const SvpTriangleVariant v = svpTriangleVariantOf(slot);
    ASSERT_EQ(svpTriangleSlot(v), slot);
    for (int round = 0; round < 8; ++round) {
      Region region(p.is64);
      const Draw d = RandomDraw(rng, 3, v.indexSize, 1 + rng() % 40);
      // Sized for the case that no triangle is dropped.
      const uint32_t outBytes = d.count * 3 * v.indexSize;
      ListRun<P> run(region, d, outBytes, v.mark);
      ASSERT_TRUE(Run(p, slot, region, run.block)) << "slot " << slot;
      run.Check(region, TriangleModel(d, v), d, outBytes, v.primitiveData, "triangle slot " + std::to_string(slot));
    }
  }
}

// Covers the 16 combinations of index size, marking, counting and rejection with 8 random draws
// each. Lines carry no primitive data, so that comparison is switched off.
template <typename P>
void CheckLines(const Pipeline& p, std::mt19937& rng) {
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t mark = 0; mark < 2; ++mark)
      for (uint32_t count = 0; count < 2; ++count)
        for (uint32_t reject = 0; reject < 2; ++reject) {
          const uint32_t size = c ? 4 : 2, slot = svpLineSlot(size, mark, count, reject);
          for (int round = 0; round < 8; ++round) {
            Region region(p.is64);
            const Draw d = RandomDraw(rng, 2, size, 1 + rng() % 40);
            const uint32_t outBytes = d.count * 2 * size;
            ListRun<P> run(region, d, outBytes, mark);
            ASSERT_TRUE(Run(p, slot, region, run.block)) << "slot " << slot;
            run.Check(region, LineModel(d, mark, count, reject), d, outBytes, false,
                      "line slot " + std::to_string(slot));
          }
        }
}

// Uses its own block type, which has no clip count, and therefore does its comparisons here and
// not through ListRun.
template <typename P>
void CheckPoints(const Pipeline& p, std::mt19937& rng) {
  for (uint32_t indexed = 0; indexed < 2; ++indexed)
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t reject = 0; reject < 2; ++reject) {
        const uint32_t e = c ? 4 : 2, slot = svpPointSlot(indexed, e, reject);
        for (int round = 0; round < 8; ++round) {
          Region region(p.is64);
          const uint32_t vertices = 1 + rng() % 40;
          Draw d = RandomDraw(rng, 1, e, vertices);
          // Without indices the point number addresses the flag words directly, so the count may
          // not exceed the number of vertices.
          if (!indexed) d.count = std::min(d.count, vertices);
          // Clears the mark bit, so that marks found afterwards come from this draw.
          for (uint32_t& f : d.flags) f &= ~1u;
          const size_t indices = region.Put(d.indices);
          const size_t output = region.Put(std::vector<uint8_t>(d.count * e, 0xCD));
          const size_t flags = region.Put(d.flags);
          SvpPointBlockOf<P> b{};
          b.indices = Cast<P>(region.Addr(indices));
          b.output = Cast<P>(region.Addr(output));
          b.flagWords = Cast<P>(region.Addr(flags));
          b.indexBase = d.base;
          b.count = d.count;
          b.maxVertex = d.maxVertex;
          const size_t block = region.Alloc(sizeof b);
          std::memcpy(region.Host(block), &b, sizeof b);
          ASSERT_TRUE(Run(p, slot, region, block)) << "slot " << slot;
          const ListResult want = PointModel(d, indexed, e, reject);
          std::memcpy(&b, region.Host(block), sizeof b);
          const std::string what = "point slot " + std::to_string(slot);
          EXPECT_EQ(b.outputCount, want.outputCount) << what;
          EXPECT_EQ(region.Get<uint8_t>(output, want.output.size()), want.output) << what;
          // The first guard bytes after the full output area must be intact.
          EXPECT_EQ(region.Get<uint8_t>(output + d.count * e, 4), std::vector<uint8_t>(4, 0xAB)) << what;
          EXPECT_EQ(region.Get<uint32_t>(flags, d.flags.size()), want.flags) << what;
          EXPECT_EQ(region.Get<uint32_t>(flags + 4 * d.flags.size(), 1)[0], 0xABABABABu) << what;
        }
      }
}

template <typename P>
void CheckIndexRange(const Pipeline& p, std::mt19937& rng) {
  for (uint32_t size : {2u, 4u}) {
    const uint32_t slot = size == 4 ? kSvpSlotIndexRange4 : kSvpSlotIndexRange2;
    for (int round = 0; round < 40; ++round) {
      Region region(p.is64);
      // Lengths from 1 to 37 include many that are no multiple of 4, 8 or 16, so a routine that
      // works in groups also has to handle the remainder.
      const uint32_t count = 1 + rng() % 37;
      std::vector<uint32_t> values;
      for (uint32_t k = 0; k < count; ++k) {
        uint32_t v = rng();
        if (size == 2) v &= 0xFFFF;
        // Alternates the value ranges by round: one keeps the top bit clear, another sets it for
        // 4-byte indices. Values from 2^31 on would sort below the small ones under a signed
        // comparison.
        if (round % 4 == 1) v &= 0x7FFF;
        if (round % 4 == 2 && size == 4) v |= 0x80000000;  // from 2^31
        values.push_back(v);
      }
      // Places the largest possible index in the list, which equals the start value a minimum
      // search would use.
      if (round == 3 && size == 4) values[0] = 0xFFFFFFFF;
      std::vector<uint8_t> list;
      for (uint32_t v : values) WriteIndex(list, size, v);
      const size_t indices = region.Put(list);
      const size_t out = region.Alloc(8);
      SvpIndexRangeBlockOf<P> b{};
      b.minOut = Cast<P>(region.Addr(out));
      b.maxOut = Cast<P>(region.Addr(out + 4));
      b.indices = Cast<P>(region.Addr(indices));
      b.count = count;
      const size_t block = region.Alloc(sizeof b);
      std::memcpy(region.Host(block), &b, sizeof b);
      ASSERT_TRUE(Run(p, slot, region, block));
      const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
      const std::vector<uint32_t> got = region.Get<uint32_t>(out, 2);
      EXPECT_EQ(got[0], *lo) << "size " << size << ", count " << count;
      EXPECT_EQ(got[1], *hi) << "size " << size << ", count " << count;
    }
  }
}

// Comparing bits is stricter than comparing floats: it tells 0.0 from -0.0.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Tests the clipper's helper routines one after another on the same two random points, comparing
// each with the formula written out in place.
template <typename P>
void CheckClipperRoutines(const Pipeline& p, std::mt19937& rng) {
  std::uniform_real_distribution<float> coord(-3.0f, 3.0f);
  for (int round = 0; round < 30; ++round) {
    Region region(p.is64);
    float a[4], b[4], scale[4];
    for (float& v : a) v = coord(rng);
    for (float& v : b) v = coord(rng);
    for (float& v : scale) v = coord(rng);
    if (round == 0) std::memcpy(b, a, sizeof a);  // same distance: 0 / 0
    const size_t pa = region.Put(std::vector<float>(a, a + 4)), pb = region.Put(std::vector<float>(b, b + 4));
    const size_t ps = region.Put(std::vector<float>(scale, scale + 4)), pt = region.Alloc(4);
    // Clip parameters.
    for (uint32_t plane = 0; plane < 6; ++plane) {
      SvpClipParamBlockOf<P> blk{Cast<P>(region.Addr(pa)), Cast<P>(region.Addr(pb)), Cast<P>(region.Addr(ps)),
                                 Cast<P>(region.Addr(pt))};
      const size_t block = region.Alloc(sizeof blk);
      std::memcpy(region.Host(block), &blk, sizeof blk);
      ASSERT_TRUE(Run(p, kSvpSlotClipParam + plane, region, block));
      float da, db;
      // Planes 0 and 1 combine z with w directly; planes 2 to 5 first multiply w by their own
      // scale factor and then add or subtract x or y.
      switch (plane) {
        case 0: da = a[2] + a[3], db = b[2] + b[3]; break;
        case 1: da = a[2] - a[3], db = b[2] - b[3]; break;
        case 2: da = scale[0] * a[3] + a[0], db = scale[0] * b[3] + b[0]; break;
        case 3: da = scale[1] * a[3] - a[0], db = scale[1] * b[3] - b[0]; break;
        case 4: da = scale[2] * a[3] + a[1], db = scale[2] * b[3] + b[1]; break;
        default: da = scale[3] * a[3] - a[1], db = scale[3] * b[3] - b[1]; break;
      }
      // The share of the way from a to b at which the distance becomes zero: da = 1 and db = -3
      // give 1 / 4 = 0.25.
      const float want = da / (da - db);
      float got;
      std::memcpy(&got, region.Host(pt), 4);
      // The sign and payload of a NaN may differ between two computations, so only the fact that
      // it is one is compared.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << "plane " << plane;
      } else {
        EXPECT_EQ(Bits(got), Bits(want)) << "plane " << plane << " round " << round;
      }
    }
    // Vector interpolation.
    const float t = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    const size_t pr = region.Alloc(16);
    SvpLerpVectorBlockOf<P> lv{Cast<P>(region.Addr(pr)), Cast<P>(region.Addr(pa)), Cast<P>(region.Addr(pb)), t};
    size_t block = region.Alloc(sizeof lv);
    std::memcpy(region.Host(block), &lv, sizeof lv);
    ASSERT_TRUE(Run(p, kSvpSlotLerpVector, region, block));
    // The model has to keep the form a + (b - a) * t, because an equivalent formula could round to
    // different bits.
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(Bits(region.Get<float>(pr, 4)[c]), Bits(a[c] + (b[c] - a[c]) * t));
    // Colour interpolation, with t = 1.0 exactly among the factors.
    const uint32_t ca = rng(), cb = rng();
    // The factor counts in steps of 1/32768, so 32768 stands for 1.0. Rounds 1 and 2 force both
    // ends, which random values would seldom hit.
    const uint32_t t15 = round == 1 ? 32768 : round == 2 ? 0 : rng() % 32769;
    SvpLerpColourBlockOf<P> lc{ca, cb, t15, Cast<P>(region.Addr(pr))};
    block = region.Alloc(sizeof lc);
    std::memcpy(region.Host(block), &lc, sizeof lc);
    ASSERT_TRUE(Run(p, kSvpSlotLerpColour, region, block));
    uint32_t want = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      const int32_t x = int32_t((ca >> (8 * k)) & 0xFF), y = int32_t((cb >> (8 * k)) & 0xFF);
      // A factor of 1.0 is limited to 32767 steps. Going from 0 to 255 then gives 254.99, floored
      // to 254, while 10 to 20 at 16384 gives 15.
      const double exact = x + (y - x) * (double(std::min(t15, 32767u)) / 32768.0);
      const int32_t v = int32_t(std::floor(exact));
      want |= uint32_t(std::clamp(v, 0, 255)) << (8 * k);
    }
    const uint32_t got = region.Get<uint32_t>(pr, 1)[0];
    EXPECT_EQ(got, want) << std::hex << ca << " " << cb << " t " << std::dec << t15;
    // The limited factor and the floor can leave a channel one below b, hence the tolerance of 1.
    if (t15 == 32768) {
      for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_LE(std::abs(int32_t((got >> (8 * k)) & 0xFF) - int32_t((cb >> (8 * k)) & 0xFF)), 1)
            << "t = 1 ends at b, not mirrored past a";
      }
    }
    // Clip code of one position.
    alignas(16) float table[12] = {scale[0], scale[1], scale[2], scale[3], 0, 0, 0, 0};
    // Copied as bit patterns into the last four slots of the table, behind the scales and four
    // zeros.
    const uint32_t signs[4] = {0x80000000u, 0, 0x80000000u, 0};
    std::memcpy(table + 8, signs, 16);
    const size_t pT = region.Put(std::vector<float>(table, table + 12));
    // Starts with bit 0 set, because the routine has to add its bits to the word and keep what was
    // there.
    const uint32_t initial = 0x1;
    const size_t pf = region.Put(std::vector<uint32_t>{initial});
    SvpClipCodeBlockOf<P> cc{Cast<P>(region.Addr(pf)), Cast<P>(region.Addr(pa)), Cast<P>(region.Addr(pT))};
    block = region.Alloc(sizeof cc);
    std::memcpy(region.Host(block), &cc, sizeof cc);
    ASSERT_TRUE(Run(p, kSvpSlotClipCode, region, block));
    const float x = a[0], y = a[1], z = a[2], w = a[3];
    uint32_t code = initial;
    // Each test is independent, and with a negative w both sides can hold at once: x = 0, w = -1
    // sets 0x2 and 0x4. For the point (2, 0, 0, 1) with scales 1 and 0.25 for x, the result is 0x1
    // + 0x4 + 0x80 = 0x85.
    if (x < -w) code |= 0x2;
    if (x > w) code |= 0x4;
    if (y < -w) code |= 0x8;
    if (y > w) code |= 0x10;
    if (z > w) code |= 0x40;
    if (x * scale[0] > w) code |= 0x80;
    if (x * scale[1] > w) code |= 0x100;
    if (y * scale[2] > w) code |= 0x200;
    if (y * scale[3] > w) code |= 0x400;
    EXPECT_EQ(region.Get<uint32_t>(pf, 1)[0], code) << "round " << round;
  }
}

// The skip returns from this function, which is the whole test body. The seed is fixed per code
// mode and the generator is handed from check to check, so a failure repeats, but reordering the
// checks changes their inputs.
template <typename P>
void CheckAll(bool is64) {
  if (!CanRun(is64)) GTEST_SKIP() << "no CPU emulator for 32-bit code";
  Pipeline p(is64);
  ASSERT_NE(p.record, nullptr);
  std::mt19937 rng(is64 ? 64 : 32);
  CheckTriangles<P>(p, rng);
  CheckLines<P>(p, rng);
  CheckPoints<P>(p, rng);
  CheckIndexRange<P>(p, rng);
  CheckClipperRoutines<P>(p, rng);
}

TEST(SvpFixedRoutines, Native64BitAgainstModels) { CheckAll<uint64_t>(true); }
TEST(SvpFixedRoutines, Emulated32BitAgainstModels) { CheckAll<uint32_t>(false); }

// Every routine starts on 64 bytes and decodes without a bad instruction.
TEST(SvpFixedRoutines, EveryRoutineDecodes) {
  if (!x86test::HaveObjdump()) GTEST_SKIP() << "no objdump";
  for (bool is64 : {false, true}) {
    Pipeline p(is64);
    for (uint32_t slot = 0; slot < kSvpFixedRoutineCount; ++slot) {
      ASSERT_GE(p.State().fixedRoutines[slot], 0);
      // Checks the offset within the code buffer.
      EXPECT_EQ(p.State().fixedRoutines[slot] % 64, 0);
      const std::vector<uint8_t> bytes = p.Bytes(slot);
      const std::string text = x86test::ObjdumpText(bytes, is64);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.find("(bad)"), std::string::npos) << (is64 ? "64" : "32") << "-bit slot " << slot << "\n" << text;
      // A missing return would mean that the bytes were cut short or that the routine runs on into
      // the next one.
      EXPECT_NE(text.find("ret"), std::string::npos) << slot;
    }
  }
}

// The probe's answer is the host's FXSAVE image's bit 6 of the MXCSR mask,
// whichever code mode the record has.
__attribute__((target("fxsr"))) uint32_t OwnImageBit() {
  // Reads the image here instead of calling svpHostDenormalsAreZero, so the expected value does
  // not come from the code under test.
  alignas(16) uint8_t image[512] = {};
  _fxsave(image);
  uint32_t mask;
  std::memcpy(&mask, image + 28, 4);
  return (mask >> 6) & 1;
}

TEST(SvpFixedRoutines, DenormalsProbeMatchesTheHost) {
  const uint32_t host = OwnImageBit();
  for (bool is64 : {true, false}) {
    // The second constructor argument switches the exact-specials option, without which both the
    // emitter's flag and the probe must give 0. The 32-bit record cannot run its routine here, so
    // its answer comes from the host fallback.
    for (bool exact : {true, false}) {
      Pipeline p(is64, exact);
      EXPECT_EQ((p.record->emit.flags & kX86LevelDenormalsZero) != 0, exact && host) << is64 << exact;
      EXPECT_EQ(svpProbeDenormalsAreZero(&p.State()), exact ? host : 0u) << is64 << exact;
    }
  }
}

TEST(SvpFixedRoutines, EntriesFollowTheCodeBuffer) {
  Pipeline p(true);
  SvpPipelineState& s = p.record->pipeline;
  // An entry is the buffer's current address plus the stored offset, so a pointer obtained earlier
  // goes stale if the buffer moves.
  EXPECT_EQ(svpFixedRoutineEntry(&s, kSvpSlotClipCode), s.codeBuffer.data + s.fixedRoutines[kSvpSlotClipCode]);
  // The first number past the table must give null and not read beyond it.
  EXPECT_EQ(svpFixedRoutineEntry(&s, kSvpFixedRoutineCount), nullptr);
  const int32_t kept = s.fixedRoutines[kSvpSlotFxsave];
  // Empties the slot to see a null entry, then puts the offset back so the record is released in
  // its original state.
  s.fixedRoutines[kSvpSlotFxsave] = -1;
  EXPECT_EQ(svpFixedRoutineEntry(&s, kSvpSlotFxsave), nullptr);
  s.fixedRoutines[kSvpSlotFxsave] = kept;
  Pipeline q(false);
  EXPECT_EQ(svpFixedRoutineEntry(&q.State(), kSvpSlotClipCode), nullptr) << "32-bit code in a 64-bit process";
}

// The clipper's hooks: inside a scope they run the pipeline's routines,
// outside it the same formulas; both give the same answers.
TEST(SvpFixedRoutines, ClipperHooksAgreeWithAndWithoutTheRoutines) {
  Pipeline p(true);
  const SvpClipperRoutines& g = p.State().clipper.generated;
  // Stops here if a hook is missing, because the lambda below calls them without testing.
  for (uint32_t plane = 0; plane < 6; ++plane) ASSERT_NE(g.clipParam[plane], nullptr);
  ASSERT_NE(g.lerpColor, nullptr);
  ASSERT_NE(g.lerpVector, nullptr);
  ASSERT_NE(g.clipCode, nullptr);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> coord(-3.0f, 3.0f);
  // The interpolation parameters are stored as bits, which allows one memcmp over the six of them.
  struct Answers {
    uint32_t t[6], colour, code;
    float lerp[4];
  };
  for (int round = 0; round < 50; ++round) {
    float a[4], b[4], guard[8];
    for (float& v : a) v = coord(rng);
    for (float& v : b) v = coord(rng);
    for (float& v : guard) v = coord(rng);
    const uint32_t ca = rng(), cb = rng(), t15 = rng() % 32769;
    const float t = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    // Captures the round's inputs by reference, so the same call can be made outside and inside
    // the scope on identical values.
    auto answer = [&] {
      Answers out{};
      for (uint32_t plane = 0; plane < 6; ++plane) {
        float v;
        // The second half of guard supplies the four scale factors for the planes; the clip code
        // further down reads from the start of the array.
        g.clipParam[plane](a, b, guard + 4, &v);
        // Folds any NaN into one pattern, since the byte comparison would otherwise fail on
        // differing payloads.
        out.t[plane] = std::isnan(v) ? 0x7FC00000u : Bits(v);
      }
      g.lerpColor(ca, cb, t15, &out.colour);
      g.lerpVector(out.lerp, a, b, t);
      // Cleared first, because the hook adds bits to the existing word.
      out.code = 0;
      g.clipCode(&out.code, a, guard);
      return out;
    };
    const Answers plain = answer();
    Answers routed;
    {
      // The routines are in effect only while this object lives, so the plain answers are taken
      // before it and the routed ones inside the block.
      SvpRoutineScope scope(&p.State());
      routed = answer();
    }
    EXPECT_EQ(std::memcmp(plain.t, routed.t, sizeof plain.t), 0) << round;
    EXPECT_EQ(plain.colour, routed.colour) << round;
    EXPECT_EQ(plain.code, routed.code) << round;
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(Bits(plain.lerp[c]), Bits(routed.lerp[c])) << round;
  }
}

}  // namespace
}  // namespace orv::svp
