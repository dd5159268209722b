/*
 * Connects the back end to a hardware shader compiler through a replaceable table of entry points,
 * and turns what a compile leaves behind into data the back end can use. A compile starts from a
 * client record of callbacks, with request words chosen per chip and stage. It fills a zeroed
 * output record, which is then copied into an image with the client's word numbering. The same
 * output supplies register usage masks and literal tables, from which constant lists are built and
 * uniforms the code never reads are unbound. The installed client and the pool of released blocks
 * are process-wide state; the rest works on what the caller passes in.
 */
#include "gl/backend/hw_compiler_glue.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/stage_output_record.h"
#include "sc/core/zelvan_stage_record.h"

namespace orv::backend {

// ---- client table
HwCompilerClient ProductHwCompilerClient() {
  return {&SCCreateCompiler, &SCCompileShader, &SCDestroyCompiler, &CollectCompiledStage};
}

// ---- the stage output record
namespace {
// Where the stage block sits behind the head; the same for every stage.
constexpr std::size_t kHostBlockOffset = offsetof(sc::PixelOutputRecord, stage);
// StageBlockBytes adds one offset without knowing the stage, so every record type must place its
// block at the same spot. A head change that moves one of them has to stop the build here.
static_assert(offsetof(sc::VertexOutputRecord, stage) == kHostBlockOffset);
static_assert(offsetof(sc::GeometryOutputRecord, stage) == kHostBlockOffset);
static_assert(offsetof(sc::ComputeOutputRecord, stage) == kHostBlockOffset);
static_assert(offsetof(sc::ZelvanStageRecord<sc::ZelvanPixelBlock>, stage) == kHostBlockOffset);
static_assert(offsetof(sc::ZelvanStageRecord<sc::ZelvanGeometryBlock>, stage) == kHostBlockOffset);
static_assert(sc::kZelvanBlockOffset == sc::kStageBlockOffset);
constexpr std::size_t kOutputAlignment = alignof(sc::VertexOutputRecord);

// The scalar/vector chips' records keep the code size in word 576: their
// stage block starts at word 578.
bool IsZelvanRecordSize(uint32_t clientBytes) {
  // The record size is the only thing that tells the record types apart, so a new record type
  // needs its size listed here or in HasStageBlock. Otherwise it is handled as a head-only output.
  return clientBytes == sc::kZelvanPixelRecordSize || clientBytes == sc::kZelvanVertexRecordSize ||
         clientBytes == sc::kZelvanGeometryRecordSize || clientBytes == sc::kZelvanHullRecordSize ||
         clientBytes == sc::kZelvanComputeRecordSize;
}
bool HasStageBlock(uint32_t clientBytes) {
  return IsZelvanRecordSize(clientBytes) || clientBytes == sc::kVertexRecordSize || clientBytes == sc::kPixelRecordSize ||
         clientBytes == sc::kGeometryRecordSize || clientBytes == sc::kComputeRecordSize ||
         clientBytes == kVexanVertexOutputBytes || clientBytes == kVexanFragmentOutputBytes ||
         clientBytes == kVexanGeometryOutputBytes || clientBytes == kVexanComputeOutputBytes;
}
// Only the head differs in size between client and host, so the block's length is the client size
// less the client's head, and the host head goes in front of it. Sizes that are not recognized get
// a bare SCCompileOutput.
std::size_t HostBytes(uint32_t clientBytes) {
  return HasStageBlock(clientBytes) ? kHostBlockOffset + (clientBytes - sc::kStageBlockOffset)
                                    : sizeof(sc::SCCompileOutput);
}

// Head words of the client numbering the compiler fills.
enum ClientHeadWord : uint32_t {
  kClientSize = 0,
  kClientOccupancySecond = 9,
  kClientOccupancyFirst = 10,
  kClientListCapacities = 21,
  kClientListCounts = 24,
  kClientTableCapacities = 30,
  kClientTableCounts = 33,
  kClientCodeSize = 578,
  kZelvanCodeSize = 576,
};
// Pairs a client word number with the host field it comes from, so the image never depends on how
// the host lays out its struct.
struct HeadWord {
  uint32_t word;
  uint32_t (*read)(const sc::SCCompileOutput&);
};
constexpr HeadWord kHeadWords[] = {
    {kClientSize, [](const sc::SCCompileOutput& o) { return o.size; }},
    {kClientOccupancySecond, [](const sc::SCCompileOutput& o) { return o.occupancySecondCount; }},
    {kClientOccupancyFirst, [](const sc::SCCompileOutput& o) { return o.occupancyFirstCount; }},
    {kClientListCapacities + 0, [](const sc::SCCompileOutput& o) { return o.listCapacity[0]; }},
    {kClientListCapacities + 1, [](const sc::SCCompileOutput& o) { return o.listCapacity[1]; }},
    {kClientListCapacities + 2, [](const sc::SCCompileOutput& o) { return o.listCapacity[2]; }},
    {kClientListCounts + 0, [](const sc::SCCompileOutput& o) { return o.listCount[0]; }},
    {kClientListCounts + 1, [](const sc::SCCompileOutput& o) { return o.listCount[1]; }},
    {kClientListCounts + 2, [](const sc::SCCompileOutput& o) { return o.listCount[2]; }},
    {kClientTableCapacities + 0, [](const sc::SCCompileOutput& o) { return o.tableCapacity[0]; }},
    {kClientTableCapacities + 1, [](const sc::SCCompileOutput& o) { return o.tableCapacity[1]; }},
    {kClientTableCapacities + 2, [](const sc::SCCompileOutput& o) { return o.tableCapacity[2]; }},
    {kClientTableCounts + 0, [](const sc::SCCompileOutput& o) { return o.tableCount[0]; }},
    {kClientTableCounts + 1, [](const sc::SCCompileOutput& o) { return o.tableCount[1]; }},
    {kClientTableCounts + 2, [](const sc::SCCompileOutput& o) { return o.tableCount[2]; }},
    {kClientCodeSize, [](const sc::SCCompileOutput& o) { return o.codeBytes; }},
};

// Stores the value low byte first whatever the host's byte order, matching how
// StageOutputImage::Word reads it back. Word 578 lands at bytes 2312 to 2315; a word that does not
// fit whole in the image is dropped.
void PutWord(std::vector<uint8_t>& bytes, uint32_t word, uint32_t value) {
  const std::size_t at = std::size_t{word} * 4;
  if (at + 4 > bytes.size()) return;
  for (uint32_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
}  // namespace

// The alignment must equal the one NewStageOutput allocated with, as aligned new and delete have
// to match. Only the record's memory goes: the code buffers it points to are given back by
// ReleaseStageCode, which has to run first.
void StageOutputDeleter::operator()(sc::SCCompileOutput* output) const {
  ::operator delete(static_cast<void*>(output), std::align_val_t{kOutputAlignment});
}

// Allocates raw memory large enough for head and stage block together, which is why the pointer is
// paired with its own deleter. Zeroing makes every pointer null and every count zero, so the
// collectors below find nothing in fields the compiler leaves alone.
StageOutputPtr NewStageOutput(uint32_t clientBytes) {
  const std::size_t bytes = HostBytes(clientBytes);
  void* block = ::operator new(bytes, std::align_val_t{kOutputAlignment});
  std::memset(block, 0, bytes);
  auto* output = static_cast<sc::SCCompileOutput*>(block);
  // This is the client's size, not the host allocation's, since it becomes word 0 of the image.
  // The two can differ.
  output->size = clientBytes;
  return StageOutputPtr(output);
}

// Gives null for a head-only output, so callers must test the result. The size has to be the one
// passed to NewStageOutput, as the record was allocated to match it.
uint8_t* StageBlockBytes(sc::SCCompileOutput& output, uint32_t clientBytes) {
  return HasStageBlock(clientBytes) ? reinterpret_cast<uint8_t*>(&output) + kHostBlockOffset : nullptr;
}
const uint8_t* StageBlockBytes(const sc::SCCompileOutput& output, uint32_t clientBytes) {
  return HasStageBlock(clientBytes) ? reinterpret_cast<const uint8_t*>(&output) + kHostBlockOffset : nullptr;
}

std::vector<uint8_t> ClientRecordImage(const sc::SCCompileOutput& output, uint32_t clientBytes) {
  // Head-only outputs still get the code-size word.
  std::vector<uint8_t> image(std::max<std::size_t>(clientBytes, sc::kStageBlockOffset + 8), 0);
  if (const uint8_t* block = StageBlockBytes(output, clientBytes))
    std::memcpy(image.data() + sc::kStageBlockOffset, block, clientBytes - sc::kStageBlockOffset);
  // The head words go in after the block copy, so a head word whose place lies inside the copied
  // range wins. The code size moves to word 576 for the scalar/vector records because 578 is
  // already the first word of their block.
  for (const HeadWord& h : kHeadWords) {
    if (h.word == kClientCodeSize && IsZelvanRecordSize(clientBytes))
      PutWord(image, kZelvanCodeSize, h.read(output));
    else
      PutWord(image, h.word, h.read(output));
  }
  return image;
}

// Copies everything out, so the image stays valid after the compiler's buffers are released. With
// no code it returns false and leaves the image as it was.
bool CollectCompiledStage(sc::SCHandle*, const sc::SCCompileOutput* output, uint32_t recordSize,
                          StageOutputImage& image) {
  if (!output || !output->code || output->codeBytes == 0) return false;
  image.code.assign(output->code, output->code + output->codeBytes);
  // An image may be reused, so the old copy shader is cleared even when this compile produced
  // none.
  image.copyCode.clear();
  if (output->copyShaderCode && output->copyShaderCodeBytes)
    image.copyCode.assign(output->copyShaderCode, output->copyShaderCode + output->copyShaderCodeBytes);
  image.record = ClientRecordImage(*output, recordSize);
  return true;
}

// The byte offset n * 4 wraps at 32 bits: n = 1 << 30 would give offset 0 and read the first word.
// The second test turns such numbers away. Words past the end of the record read as 0.
uint32_t StageOutputImage::Word(uint32_t n) const {
  const uint8_t* p = Bytes(n * 4u, 4);
  if (!p || n >= (1u << 30)) return 0;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The size is compared by subtraction because offset + count could wrap and pass. For a 100-byte
// record, offset 96 with count 4 is accepted and offset 97 with count 4 gives null.
const uint8_t* StageOutputImage::Bytes(uint32_t offset, uint32_t count) const {
  if (offset > record.size() || count > record.size() - offset) return nullptr;
  return record.data() + offset;
}

namespace {
// Built on first use, so code that runs during static initialization already finds the product
// client. Access takes no lock, so a swap must not overlap with other use of the table.
HwCompilerClient& InstalledClient() {
  static HwCompilerClient client = ProductHwCompilerClient();
  return client;
}

// The compiler's arena takes hundreds of equal blocks per compile and gives
// them all back at its end. Handed straight to the C heap, they make it
// shrink its top and grow it again on the next compile (system calls, page
// faults and TLB flushes that cost more than the compile itself), so small
// released blocks wait here for reuse, up to a bound. Every block carries
// its size in a header in front of it.
// Under the address sanitizer nothing is kept, so a use after release stays
// visible to it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif
#else
constexpr bool kKeepBlocks = true;
#endif
// A header of the strictest fundamental alignment keeps the bytes behind it as well aligned as the
// C heap's own block. It must also have room for the size_t stored in it.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);
// When blocks are not kept the bound is 0. ClientAlloc raises every size to at least 1, so no
// block then passes the test and all go to the heap.
constexpr std::size_t kMaxKeptBlockBytes = kKeepBlocks ? std::size_t{64} << 10 : 0;
constexpr std::size_t kMaxKeptBytes = std::size_t{4} << 20;

// Released blocks grouped by exact requested size, so a hit needs no splitting and its header
// already holds the right size. The byte total counts requested sizes without headers, and both it
// and the map are touched only under the mutex.
struct KeptBlocks {
  std::mutex mutex;
  std::unordered_map<std::size_t, std::vector<void*>> bySize;  // raw blocks, header included
  std::size_t bytes = 0;
  ~KeptBlocks();
};
// A plain bool has no destructor, so it can still be read after the pool itself has been destroyed
// at exit.
constinit bool g_keptBlocksGone = false;  // late releases after exit go to the heap
KeptBlocks& Kept() {
  static KeptBlocks kept;
  return kept;
}
KeptBlocks::~KeptBlocks() {
  for (auto& [size, blocks] : bySize)
    for (void* raw : blocks) std::free(raw);
  g_keptBlocksGone = true;
}

// Returns zeroed memory, or null when the heap has none. On a platform with 16-byte maximum
// alignment, a request for 100 bytes takes 116 from the heap, stores 100 at the start and returns
// the address 16 bytes in. ClientRelease relies on exactly that layout.
void* ClientAlloc(void*, std::size_t size) {
  if (size == 0) size = 1;
  // Adding the header to a size near SIZE_MAX would wrap and allocate a tiny block.
  if (size > SIZE_MAX - kBlockHeader) return nullptr;
  void* raw = nullptr;
  if (size <= kMaxKeptBlockBytes && !g_keptBlocksGone) {
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.mutex);
    auto found = kept.bySize.find(size);
    if (found != kept.bySize.end() && !found->second.empty()) {
      raw = found->second.back();
      found->second.pop_back();
      kept.bytes -= size;
    }
  }
  if (raw) {
    // A reused block still holds its former contents, while a new one comes zeroed from calloc.
    // Clearing it here keeps both paths alike, and the header is left alone because its size is
    // unchanged.
    std::memset(static_cast<char*>(raw) + kBlockHeader, 0, size);
  } else {
    raw = std::calloc(size + kBlockHeader, 1);
    if (!raw) return nullptr;
    std::memcpy(raw, &size, sizeof size);
  }
  return static_cast<char*>(raw) + kBlockHeader;
}

// Steps back to the header to learn the size, so the pointer must be one that ClientAlloc
// returned. Null is accepted and ignored.
int ClientRelease(void*, void* block) {
  if (!block) return 0;
  void* raw = static_cast<char*>(block) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, raw, sizeof size);
  if (size <= kMaxKeptBlockBytes && !g_keptBlocksGone) {
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.mutex);
    // The bound is on the total: with 4190000 bytes waiting, a block of 4304 still fits in the
    // 4194304 allowed, while one of 4305 goes back to the heap.
    if (kept.bytes + size <= kMaxKeptBytes) {
      kept.bySize[size].push_back(raw);
      kept.bytes += size;
      return 0;
    }
  }
  std::free(raw);
  return 0;
}
}  // namespace

// Both buffers go straight to ClientRelease and not through the installed client, so they must
// have come from ClientAlloc. Clearing the pointers and sizes lets it be called twice, and
// CollectCompiledStage then reports no code, so collect first.
void ReleaseStageCode(sc::SCCompileOutput& output) {
  ClientRelease(nullptr, output.code);
  ClientRelease(nullptr, output.copyShaderCode);
  output.code = output.copyShaderCode = nullptr;
  output.codeBytes = output.copyShaderCodeBytes = 0;
}

namespace {
// Answers each query with the value 0 and reports 0, whatever was asked.
int ClientQuery(void*, uint32_t, uint32_t* value) {
  if (value) *value = 0;
  return 0;
}
// The compiler's messages are dropped: the back end keeps no compiler log.
// The message is laid out behind its prefix in a bounded buffer; the
// argument list is not read, since nothing ever sees the text.
void ClientPrint(void*, const char* prefix, const char* format, void*) {
  char buffer[256] = {};
  std::size_t used = 0;
  for (const char* part : {prefix, format}) {
    if (!part) continue;
    // One byte is held back so the text stays terminated. With 200 bytes used, a part of 100 is
    // cut to 55, filling 255 of the 256.
    const std::size_t n = std::min(std::strlen(part), sizeof buffer - 1 - used);
    std::memcpy(buffer + used, part, n);
    used += n;
  }
}
// The mode indexes the table, so it must be checked first: 0 has no mode string and anything above
// 3 lies past the end. A failed open also gives null.
void* ClientFileOpen(void*, const char* path, uint32_t mode) {
  static constexpr const char* kModes[4] = {nullptr, "r", "w", "r+"};
  if (!path || mode == 0 || mode > 3) return nullptr;
  return std::fopen(path, kModes[mode]);
}
// Unlike fclose, 1 means success; a null file or a failed close gives 0.
int ClientFileClose(void*, void* file) { return file && std::fclose(static_cast<FILE*>(file)) == 0 ? 1 : 0; }
// With an element size of 1 the result is a byte count, so a short write shows up as a smaller
// number. Reading works the same way.
uint32_t ClientFileWrite(void*, void* file, const void* buffer, uint32_t count, uint32_t) {
  if (!file || !buffer) return 0;
  return static_cast<uint32_t>(std::fwrite(buffer, 1, count, static_cast<FILE*>(file)));
}
uint32_t ClientFileRead(void*, void* file, void* buffer, uint32_t count) {
  if (!file || !buffer) return 0;
  return static_cast<uint32_t>(std::fread(buffer, 1, count, static_cast<FILE*>(file)));
}
// The pointer goes out both ways, and on failure both are null. The block is an ordinary
// ClientAlloc block and is released like one.
void* ClientAllocWithHandle(void*, std::size_t size, void** out) {
  void* block = ClientAlloc(nullptr, size);
  if (out) *out = block;
  return block;
}
}  // namespace

// Returns the table it replaces, so a caller can install its own for a while and then put the old
// one back.
HwCompilerClient SetHwCompilerClient(const HwCompilerClient& client) {
  const HwCompilerClient previous = InstalledClient();
  InstalledClient() = client;
  return previous;
}
const HwCompilerClient& GetHwCompilerClient() { return InstalledClient(); }

// Fills the callbacks the compiler works through. Family 110 always gets target 11, whatever
// target the caller passes; other families keep theirs. The user data is null because none of the
// callbacks use their first argument.
sc::SCClientRecord MakeClientRecord(uint32_t familyCode, uint32_t revision, uint32_t targetCode) {
  sc::SCClientRecord r{};
  r.family = familyCode;
  r.revision = revision;
  r.target = familyCode == 110 ? 11 : targetCode;
  r.clientWord = 2;
  r.userData = nullptr;
  r.alloc = &ClientAlloc;
  r.release = &ClientRelease;
  r.query = &ClientQuery;
  r.print = &ClientPrint;
  r.fileOpen = &ClientFileOpen;
  r.fileClose = &ClientFileClose;
  r.fileWrite = &ClientFileWrite;
  r.fileRead = &ClientFileRead;
  r.allocWithHandle = &ClientAllocWithHandle;
  return r;
}

// Gives null when the installed client has no create entry, so the result must be checked. The
// record is a local and lives only until this function returns.
sc::SCHandle* CreateHwCompilerClient(uint32_t familyCode, uint32_t revision, uint32_t targetCode) {
  const sc::SCClientRecord record = MakeClientRecord(familyCode, revision, targetCode);
  static constexpr uint32_t kCreateBlock[2] = {0, 123};
  const HwCompilerClient& client = GetHwCompilerClient();
  return client.create ? client.create(&record, kCreateBlock, 0x10001) : nullptr;
}

// ---- request bits
namespace {
using Rule = bool (*)(const BackendContext&);
// One request bit with a rule per stage. A null rule means the bit is never set for that stage.
struct RequestRow {
  RequestBit bit;
  Rule vertex, fragment, geometry;
};
constexpr bool Always(const BackendContext&) { return true; }
constexpr bool FamilyIn(const BackendContext& c, std::initializer_list<uint32_t> families) {
  for (uint32_t f : families)
    if (c.familyCode == f) return true;
  return false;
}
constexpr bool ChipIn(const BackendContext& c, std::initializer_list<int32_t> chips) {
  for (int32_t i : chips)
    if (c.chipIndex == i) return true;
  return false;
}
constexpr bool Vexan(const BackendContext& c) { return FamilyIn(c, {90, 95, 100, 105}); }
constexpr bool Zelvan(const BackendContext& c) { return FamilyIn(c, {110, 120}); }
constexpr bool Family70(const BackendContext& c) { return c.familyCode == 70; }
constexpr bool StackWorkaround(const BackendContext& c) { return ChipIn(c, {12, 13, 14, 15, 16, 19, 20, 21}); }

// Each row is judged alone and its bit is ORed in, so row order carries no meaning. To add a
// workaround, add a row with a rule for each stage it applies to.
constexpr RequestRow kRequestRows[] = {
    {RequestBit::kC0, Always, Always, Always},
    {RequestBit::kC1, Always, Always, Always},
    {RequestBit::kC2, Always, Always, Always},
    {RequestBit::kC3, Always, Always, Always},
    {RequestBit::kC4, Always, Always, Always},
    {RequestBit::kSetgradWholeQuad, nullptr,
     [](const BackendContext& c) { return FamilyIn(c, {70, 81, 82}) || ChipIn(c, {1, 2}); }, nullptr},
    {RequestBit::kSamplegExpand, nullptr, Family70, nullptr},
    {RequestBit::kSamplegCubemapGrad, nullptr, Family70, nullptr},
    {RequestBit::kBug2931Workaround, Always, nullptr, nullptr},
    {RequestBit::kNoMaskOnAuxExports, Family70, nullptr, nullptr},
    {RequestBit::kDecomposeDp, Zelvan, Zelvan, nullptr},
    {RequestBit::kFetch4Workaround, nullptr, Family70, nullptr},
    {RequestBit::kTexArrayWorkaround, nullptr, [](const BackendContext& c) { return Family70(c) || ChipIn(c, {1, 2}); },
     nullptr},
    {RequestBit::kWriteAckWorkaround, nullptr, [](const BackendContext& c) { return ChipIn(c, {8, 11}); }, nullptr},
    {RequestBit::kSetVpmForScatter, nullptr, Always, nullptr},
    {RequestBit::kExportRatMarkWorkaround, nullptr,
     [](const BackendContext& c) {
       return (c.chipIndex == 9 && c.revision == 1) || (c.chipIndex == 10 && c.revision == 20);
     },
     nullptr},
    {RequestBit::kCfAluStackEntryWorkaround, StackWorkaround, StackWorkaround, StackWorkaround},
    {RequestBit::kUavNonUavSyncWorkaround, nullptr, Vexan, nullptr},
    {RequestBit::kDynamicUavResourceMapping, Vexan, Vexan, Vexan},
    {RequestBit::kByteShortWriteWorkaround, Zelvan, Zelvan, Zelvan},
    {RequestBit::kSpiNullWaveWorkaround,
     [](const BackendContext& c) {
       // The family is checked only for chip 22; chip 24 at revision 40 qualifies by itself.
       return (c.familyCode == 110 && c.chipIndex == 22 && c.revision == 1) || (c.chipIndex == 24 && c.revision == 40);
     },
     nullptr, nullptr},
    {RequestBit::kZexpWorkaround, nullptr, Zelvan, nullptr},
    {RequestBit::kReadlaneSmrdWorkaround, Zelvan, Zelvan, Zelvan},
};
}  // namespace

// Walks the table once, picking the rule column by stage. Any family other than vertex or fragment
// takes the geometry column.
RequestWords RequestBitsFor(RequestFamily family, const BackendContext& context) {
  RequestWords words{};
  for (const RequestRow& row : kRequestRows) {
    const Rule rule = family == RequestFamily::kVertex     ? row.vertex
                      : family == RequestFamily::kFragment ? row.fragment
                                                           : row.geometry;
    if (!rule || !rule(context)) continue;
    const uint32_t n = static_cast<uint32_t>(row.bit);
    // Bit 37 would go to word 1, bit 5. The returned words must be numerous enough for the highest
    // RequestBit value.
    words[n / 32] |= 1u << (n % 32);
  }
  return words;
}

// ---- literal constants
bool UsageMasks::Has(int64_t reg) const {
  // The sets cover registers 0 to 255, eight words of 32 bits, and anything else counts as unused.
  // Register 70 is bit 6 of word 2. A null set is treated as empty.
  if (reg < 0 || reg >= 256) return false;
  const uint32_t word = static_cast<uint32_t>(reg) / 32, bit = 1u << (reg % 32);
  return (first && (first[word] & bit)) || (second && (second[word] & bit));
}

// The compiler records the constant registers its code reads in these two
// sets: read directly, and read as the base of an indexed read.
UsageMasks OutputUsageMasks(const sc::SCCompileOutput& output) { return {output.bitSetA, output.bitSetB}; }

namespace {
constexpr uint32_t kTableFourComponents = 0, kTableOneValue = 2;
constexpr uint32_t kListFloat = 0, kListLoop = 1;
// Words of a 44-byte list entry.
constexpr uint32_t kEntryRegister = 0, kEntryComponent = 1, kEntryKind = 2, kEntryWord3 = 3, kEntryWord4 = 4,
                   kEntryValue = 6;
constexpr uint32_t kSetValueKind = 1, kLoopIndexedKind = 25, kLoopIntegerKind = 0;

// Entries the output really holds: its count, bounded by its capacity and the 256 slots allocated.
uint32_t BoundedTableCount(const sc::SCCompileOutput& out, uint32_t t) {
  if (!out.tables[t]) return 0;
  return std::min({out.tableCount[t], out.tableCapacity[t], 256u});
}
uint32_t BoundedListCount(const sc::SCCompileOutput& out, uint32_t l) {
  if (!out.lists[l]) return 0;
  return std::min({out.listCount[l], out.listCapacity[l], 256u});
}

// Copying the bytes gives the float's bit pattern without breaking the aliasing rules.
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Keeps the two lists in step: each constant yields one vector record and four scalar records, one
// per component.
void Emit(ConstantLists& lists, uint32_t kind, uint32_t index, uint32_t location, const std::array<uint32_t, 4>& v) {
  lists.constants.push_back({kind, index, location, v});
  for (uint32_t c = 0; c < 4; ++c) lists.scalars.push_back({kind, index, c, location, c, v[c]});
}
}  // namespace

// Gathers constants from the compiler's tables, the program's declarations and the compiler's
// lists, in that order. The order matters: table rows decide which program literals are skipped,
// and the float list patches values that must already be in the lists. New records are appended,
// so what the caller had in the lists stays.
void CollectLiteralConstants(const sc::SCCompileOutput& output, std::span<const LiteralDeclaration> literals,
                             const LiteralCollectOptions& options, ConstantLists& lists,
                             std::vector<InternalConstantRequest>* internalRequests) {
  // Registers the compiler has already given a value for. A program literal at one of them is not
  // emitted again.
  std::unordered_set<uint32_t> placed;
  for (uint32_t i = 0, n = BoundedTableCount(output, kTableFourComponents); i < n; ++i) {
    const sc::SCLiteralRow& row = output.tables[kTableFourComponents][i];
    if (static_cast<int32_t>(row.reg) < 0) continue;
    Emit(lists, 0, row.reg, row.reg, {row.xyzw[0], row.xyzw[1], row.xyzw[2], row.xyzw[3]});
    placed.insert(row.reg);
  }

  const UsageMasks masks = OutputUsageMasks(output);
  auto emit = [&](const LiteralDeclaration& d) {
    const uint32_t index = static_cast<uint32_t>(d.index), location = static_cast<uint32_t>(d.location);
    switch (d.kind) {
      case LiteralDeclaration::kSupplied:
        Emit(lists, 1, index, location, d.value);
        // The two bias registers are checked in turn, so a declaration matching both adds only the
        // window request.
        if (options.flatOutput && internalRequests) {
          if (d.index == options.windowBiasRegister) internalRequests->push_back({21, d.location});
          else if (d.index == options.derivativeBiasRegister) internalRequests->push_back({24, d.location});
        }
        break;
      case LiteralDeclaration::kStateBound:
        Emit(lists, 2, index, location, d.value);
        break;
      case LiteralDeclaration::kProgramLiteral:
        if (!placed.count(location)) Emit(lists, 0, index, location, d.value);
        // Only the low byte of the flag counts. The loop record is added even when the constant
        // was skipped because its register was already placed.
        if (d.loopFlag & 0xff) lists.loops.push_back({0, index, 0, location, d.value});
        break;
      default:
        break;
    }
  };
  for (std::size_t i = 0; i < literals.size();) {
    const LiteralDeclaration& head = literals[i];
    if (head.sourceIndex != 0 || options.forced) {
      emit(head);
      ++i;
      continue;
    }
    // A group is the columns of one declaration, kept or dropped as a whole. A count of zero or
    // less is taken as 1, and the group is cut at the end of the list so the loops below stay in
    // range.
    const std::size_t group =
        std::min<std::size_t>(head.columnCount > 0 ? static_cast<std::size_t>(head.columnCount) : 1, literals.size() - i);
    // One register in use keeps every column. Four columns at location 8 test registers 8 to 11;
    // if the code reads only 10, all four are still emitted.
    bool used = false;
    for (std::size_t k = 0; k < group && !used; ++k) used = masks.Has(int64_t{head.location} + int64_t(k));
    if (used)
      for (std::size_t k = 0; k < group; ++k) emit(literals[i + k]);
    i += group;
  }

  for (uint32_t i = 0, n = BoundedTableCount(output, kTableOneValue); i < n; ++i) {
    const sc::SCLiteralRow& row = output.tables[kTableOneValue][i];
    if (static_cast<int32_t>(row.reg) < 0) continue;
    // The row holds a single value, which is spread over all four components.
    const uint32_t v = row.xyzw[0];
    Emit(lists, 0, 0, row.reg, {v, v, v, v});
  }

  for (uint32_t i = 0, n = BoundedListCount(output, kListFloat); i < n; ++i) {
    const sc::SCLiteralEntry& e = output.lists[kListFloat][i];
    // The compiler's own literals carry negative numbers: no constant register to set.
    if (static_cast<int32_t>(e.words[kEntryRegister]) < 0) continue;
    if (e.words[kEntryKind] == kSetValueKind)
      SetConstantValue(lists, e.words[kEntryRegister], e.words[kEntryComponent], e.words[kEntryValue]);
  }
  // The compiler reports an integer literal one component per entry (x the
  // trip count, y the first index, z the index step, as full integers): the
  // entries of one register make one loop record, each component as a float.
  std::unordered_map<uint32_t, std::size_t> literalLoops;
  for (uint32_t i = 0, n = BoundedListCount(output, kListLoop); i < n; ++i) {
    const sc::SCLiteralEntry& e = output.lists[kListLoop][i];
    const uint32_t reg = e.words[kEntryRegister];
    if (e.words[kEntryKind] == kLoopIndexedKind) {
      lists.loops.push_back({1, e.words[kEntryWord4], e.words[kEntryWord3], reg, {0, 0, 0, 0}});
    } else if (e.words[kEntryKind] == kLoopIntegerKind) {
      const uint32_t component = e.words[kEntryComponent];
      // The component indexes a four-element array below, so larger numbers must be skipped.
      if (component > 3) continue;
      // The map holds a position and not a pointer, since growing the loop list may move its
      // records. Entries for register 3 with x = 10, y = 0 and z = 1 end up in one record holding
      // 10.0, 0.0 and 1.0, in whatever order they arrive.
      auto [at, added] = literalLoops.try_emplace(reg, lists.loops.size());
      if (added) lists.loops.push_back({0, 0, 0, reg, {0, 0, 0, 0}});
      lists.loops[at->second].value[component] =
          FloatBits(static_cast<float>(static_cast<int32_t>(e.words[kEntryValue])));
    } else {
      lists.loops.push_back({1, 0, 0, reg, {0, 0, 0, kOneFloatBits}});
    }
  }

  // This has to come last, because SetConstantValue finds its records by kind 0 and would miss
  // them once the kind is rewritten. Scalars and loops keep their numbering.
  if (options.constantKind)
    for (ConstantRecord& r : lists.constants) {
      r.kind = 2;
      r.index = r.location;
    }
}

// Updates every kind 0 record at the register, in both lists, and adds one where a list has no
// match. Setting component 2 of an unlisted register adds a vector with 0, 0, the value and
// kOneFloatBits, but a scalar for component 2 alone. A component above 3 is taken as 0.
void SetConstantValue(ConstantLists& lists, uint32_t reg, uint32_t component, uint32_t value) {
  const uint32_t c = component <= 3 ? component : 0;
  bool matchedConstant = false, matchedScalar = false;
  for (ConstantRecord& r : lists.constants)
    if (r.kind == 0 && r.location == reg) {
      r.value[c] = value;
      matchedConstant = true;
    }
  for (ScalarConstantRecord& r : lists.scalars)
    if (r.kind == 0 && r.location == reg && r.component == c) {
      r.value = value;
      matchedScalar = true;
    }
  if (!matchedConstant) {
    ConstantRecord r{0, 0, reg, {0, 0, 0, kOneFloatBits}};
    r.value[c] = value;
    lists.constants.push_back(r);
  }
  // The component goes in both of its words, as in every other scalar record.
  if (!matchedScalar) lists.scalars.push_back({0, 0, c, reg, c, value});
}

// ---- pruning
namespace {
constexpr int32_t kLastValueType = 38;

// A symbol qualifies when at least one stage slot holds something other than -2. The -1 that
// pruning writes therefore leaves it a candidate for later passes over other stages.
bool IsCandidate(const BeiSymbol& s) {
  if (s.dataType >= kLastValueType + 1 || s.symbolClass != 0) return false;
  for (const StageSlotTriple& t : s.stageSlots)
    if (t.binding != -2) return true;
  return false;
}

// Base name and the bracketed index after it; index -1 when the name holds none.
std::pair<std::string_view, long> SplitIndex(const char* name) {
  // The returned view points into the name, so the name must outlive it.
  if (!name) return {{}, -1};
  const std::string_view n(name);
  const std::size_t open = n.find('[');
  if (open == std::string_view::npos) return {n, -1};
  const std::size_t close = n.find(']', open);
  // Allows at most nine digits, so the sum below cannot overflow even a 32-bit long. Text after
  // the closing bracket is ignored: "lights[2].color" gives "lights" and 2.
  if (close == std::string_view::npos || close == open + 1 || close - open > 10) return {n, -1};
  long v = 0;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (n[i] < '0' || n[i] > '9') return {n, -1};
    v = v * 10 + (n[i] - '0');
  }
  return {n.substr(0, open), v};
}

struct RegisterSpan {
  int64_t first;
  int64_t count;
};
// A symbol taking 4 registers per element with 3 elements covers 12 registers from its binding in
// this stage. An array size of 0 or less means a single element. The sums are 64-bit, so large
// sizes do not wrap.
RegisterSpan SpanOf(const BeiSymbol& s, uint32_t column) {
  const int64_t per = RegistersPerElement(s.dataType);
  const int64_t elements = s.arraySize > 0 ? s.arraySize : 1;
  return {s.stageSlots[column].binding, per * elements};
}

// Any register of the span set in the 256-bit mask (only registers 0-255 count).
bool AnyInMask(const uint32_t (&mask)[8], RegisterSpan span) {
  // The span is clipped before the mask is indexed: one starting at 254 with 4 registers tests
  // only 254 and 255.
  const int64_t lo = std::max<int64_t>(span.first, 0), hi = std::min<int64_t>(span.first + span.count, 256);
  for (int64_t r = lo; r < hi; ++r)
    if ((mask[r / 32] >> (r % 32)) & 1u) return true;
  return false;
}
void AddToMask(uint32_t (&mask)[8], RegisterSpan span) {
  const int64_t lo = std::max<int64_t>(span.first, 0), hi = std::min<int64_t>(span.first + span.count, 256);
  for (int64_t r = lo; r < hi; ++r) mask[r / 32] |= 1u << (r % 32);
}
}  // namespace

// Works in three steps: widen the usage mask for indexed arrays, decide per symbol whether it is
// kept, then unbind the rest. The order of the symbols matters in the first two steps, since
// elements look to an earlier element 0 and ranges are runs of neighbours.
void PruneUnusedUniforms(std::vector<BeiSymbol>& symbols, StageColumn stageColumn, const UsageMasks& masks) {
  const uint32_t column = static_cast<uint32_t>(stageColumn);
  uint32_t mask[8] = {};
  // A local copy that merges direct and indexed reads, so widening it below leaves the compiler's
  // own sets unchanged.
  for (uint32_t w = 0; w < 8; ++w) mask[w] = (masks.first ? masks.first[w] : 0) | (masks.second ? masks.second[w] : 0);

  // Element 0 of each array, by base name: one lookup per element instead of a backwards scan.
  std::unordered_map<std::string_view, std::size_t> elementZero;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    BeiSymbol& s = symbols[i];
    const auto [base, index] = SplitIndex(s.name);
    if (index == 0) {
      elementZero[base] = i;  // the nearest earlier element 0 wins
      continue;
    }
    if (index < 0 || !IsCandidate(s) || !s.elementFlag) continue;
    const auto found = elementZero.find(base);
    if (found == elementZero.end()) continue;
    const BeiSymbol& zero = symbols[found->second];
    // An indexed read can reach any element, yet the compiler may mark only the array's base. If
    // "bones[0]" is indexed and in use, the registers of "bones[1]" are marked too, so it
    // survives. Setting its flag also makes the next pass judge it by its own registers and not as
    // part of a range.
    if (zero.indexedFlag && AnyInMask(mask, SpanOf(zero, column))) {
      AddToMask(mask, SpanOf(s, column));
      s.indexedFlag = 1;
    }
  }

  auto rangeName = [](const BeiSymbol& s) -> std::string_view {
    const char* n = s.nameChoiceFlag ? s.secondName : s.name;
    return n ? std::string_view(n) : std::string_view();
  };
  auto isRangeType = [](const BeiSymbol& s) { return s.dataType >= 21 && s.dataType <= kLastValueType; };

  // The verdicts are kept apart from the symbols, so nothing is unbound until all of them are
  // decided.
  std::vector<bool> keep(symbols.size(), true);
  bool rangeOpen = false, rangeUsed = false;
  std::string_view rangeKey;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const BeiSymbol& s = symbols[i];
    if (!IsCandidate(s)) {
      rangeOpen = false;
      continue;
    }
    if (s.elementFlag && s.indexedFlag) {
      keep[i] = AnyInMask(mask, SpanOf(s, column));
      rangeOpen = false;
    } else if (isRangeType(s)) {
      // Neighbouring symbols of these types with the same name share one verdict, taken from the
      // first one's registers; the later ones are not tested. Any other kind of symbol in between
      // closes the range, even if the same name follows.
      if (!rangeOpen || rangeName(s) != rangeKey) {
        // A new range: it starts at this symbol's register and spans its register count.
        rangeOpen = true;
        rangeKey = rangeName(s);
        const RegisterSpan span = SpanOf(s, column);
        rangeUsed = AnyInMask(mask, span);
      }
      keep[i] = rangeUsed;
    } else {
      keep[i] = AnyInMask(mask, SpanOf(s, column));
      rangeOpen = false;
    }
  }
  // Only this stage's binding becomes -1. The symbol stays in the list and its slots for other
  // stages are untouched, so each stage can be pruned in turn.
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (IsCandidate(symbols[i]) && !keep[i]) symbols[i].stageSlots[column].binding = -1;
}

}  // namespace orv::backend
