/*
 * Loads a vertex program from a compiled container, builds it for the processor and, when the
 * context's mode asks for it, as a hardware pass-through shader. LoadFromContainer drives the
 * work: it parses into LoadLocals, BuildInputMap and CollectInputMasks turn the container's input
 * map into member masks, and CompileSoftware hands those masks to the binder. A new binding or
 * shader replaces the old one only after its own build has succeeded. The base class keeps the
 * state programs share: copied shader information, the slot record and the constant flag.
 */
#include "driver/gsl/program_object.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "analysis/os/memory.h"
#include "driver/gsl/driver_context.h"
#include "driver/gsl/mem_object.h"

namespace orv::gsl {
namespace {

constexpr int kHeapTag = 1;

// Word positions in a remapped entry. The slot moves from word 1 of a map entry to word 2 here,
// because word 1 takes the register; words 3 and 4 stay zero.
enum RemappedWord : std::uint32_t { kRemapKind = 0, kRemapRegister = 1, kRemapSlot = 2 };
enum S2hWord : std::uint32_t { kS2hKind = 0, kS2hSlot = 1, kS2hInput = 2 };
constexpr std::uint32_t kInputRegisterWord = 1;

constexpr std::uint32_t kWordPositionIndex = 11;
constexpr std::uint32_t kWordFetchWords = 96;

// Kinds the slot record keeps an index for.
constexpr std::uint32_t kSlotKind6 = 6;
constexpr std::uint32_t kSlotKind10 = 10;
constexpr std::uint32_t kSlotKind1 = 1;

constexpr std::uint32_t kProgramTableBytes[ProgramShaderInfo::kTableCount] = {48, 48, 48, 48, 48, 32, 32};

// Makes destination mirror source: a null source frees the block, otherwise an existing block is
// reused and a missing one allocated. A reused block must already hold at least the given bytes,
// since its size is not checked. False means the allocation failed and destination is still null.
template <typename T>
bool CopyBlock(T*& destination, const T* source, std::size_t bytes) {
  if (source == nullptr) {
    os::MemFree(kHeapTag, destination);
    destination = nullptr;
    return true;
  }
  if (destination == nullptr) {
    destination = static_cast<T*>(os::MemAlloc(kHeapTag, bytes));
    if (destination == nullptr) return false;
  }
  std::memcpy(destination, source, bytes);
  return true;
}

// Handle 0 stands for a context without a device, so callers need no check of their own.
HwHandle DeviceHandle(const DriverContext& context) { return context.device != nullptr ? context.device->handle : 0; }

// The container's locals, released on every path.
struct LoadLocals {
  HwShaderOutput main;
  HwShaderOutput passThru;
  SoftVapIl softVapIl{};
  ContainerInputTable s2hMap;
  ContainerInputTable inputs;
  ContainerFetchInputTable fetchInputs;
  ContainerConstantTable constants;
  ContainerLoopConstantTable loopConstants;
  ContainerOutputTable outputs;
  SVPVertexProgramObject::InputTable remapped;
  ShaderSlotRecord slots;

  // Both shader outputs need Init before anything can fail, because the destructor releases them
  // however far the load got.
  LoadLocals() {
    main.Init();
    passThru.Init();
    softVapIl.Clear();
    slots.Init();
    // Zero-filled up to the three indices.
    slots.count = 0;
    std::fill(std::begin(slots.entries), std::end(slots.entries), SlotEntry{});
    std::fill(std::begin(slots.pairs), std::end(slots.pairs), SlotPair{});
  }
  ~LoadLocals() {
    softVapIl.Release();
    passThru.Release();
    main.Release();
  }
  // A copy would release the same owned blocks a second time.
  LoadLocals(const LoadLocals&) = delete;
  LoadLocals& operator=(const LoadLocals&) = delete;
};

}  // namespace

void ShaderSlotRecord::Init() {
  count = 0;
  std::fill(std::begin(entries), std::end(entries), kInitialSlotEntry);
  std::fill(std::begin(pairs), std::end(pairs), SlotPair{0xffffffffu, 0});
  indexKind6 = kNoSlotIndex;
  indexKind10 = kNoSlotIndex;
  indexKind1 = kNoSlotIndex;
  flaggedMask = 0;
  unflaggedMask = 0;
}

std::uint32_t ProgramTableBytes(std::uint32_t table) {
  return table < ProgramShaderInfo::kTableCount ? kProgramTableBytes[table] : 0;
}

// Deep copy that ends either complete or released. The first failed allocation turns ok false,
// which skips the remaining block copies, and the partly filled destination is then released as a
// whole.
bool AssignProgramShaderInfo(ProgramShaderInfo& destination, const ProgramShaderInfo& source) {
  // Without this test a self-assignment would free extraWords and then copy from the freed block.
  if (&destination == &source) return true;
  std::copy(std::begin(source.words), std::end(source.words), std::begin(destination.words));
  // The count may differ from the destination's: its block is made anew.
  os::MemFree(kHeapTag, destination.extraWords);
  destination.extraWords = nullptr;
  // The count is in 32-bit words: a count of 3 copies 12 bytes.
  bool ok = CopyBlock(destination.extraWords, source.extraWords,
                      std::size_t{4} * source.words[HwShaderInfo::kWordExtraCount]);
  for (std::uint32_t b = 0; ok && b < 2; ++b) {
    ok = CopyBlock(destination.blocks[b], source.blocks[b], HwShaderInfo::kBlockBytes);
  }
  std::copy(std::begin(source.programHead), std::end(source.programHead), std::begin(destination.programHead));
  for (std::uint32_t t = 0; ok && t < ProgramShaderInfo::kTableCount; ++t) {
    ok = CopyBlock(destination.tables[t], source.tables[t], kProgramTableBytes[t]);
  }
  std::copy(std::begin(source.programTail), std::end(source.programTail), std::begin(destination.programTail));
  if (!ok) destination.Release();
  return ok;
}

// ---- ProgramObject ----

ProgramObject::ProgramObject() { info.Init(); }

// Frees only host memory. Giving back the hardware shader or the software binding takes a context,
// so ReleaseHardware has to run before destruction. The program memory object is not owned and is
// merely forgotten.
ProgramObject::~ProgramObject() {
  os::MemFree(kHeapTag, slotRecord);
  slotRecord = nullptr;
  info.Release();
  secondParameter = 0;
  programMemory = nullptr;
}

void ProgramObject::SetParameter(std::uint32_t which, std::uintptr_t value) {
  if (which == 0) programMemory = reinterpret_cast<MemObject*>(value);
  if (which == 1) secondParameter = value;
}

// Kinds from 4 up get 0. Below that, either device setting forces 1; otherwise the flag is 1 only
// for a program with an empty constant mask. Kind 3 with mask 0x5 and both settings zero therefore
// gets 0.
std::uint32_t ProgramObject::UpdateConstantFlag(const DriverContext& context) {
  if (kind >= kProgramNoConstantShadow) {
    constantShadow = 0;
  } else if ((context.device != nullptr && context.device->config.shadowRecording != 0) ||
             (context.device != nullptr && context.device->config.word16 != 0)) {
    constantShadow = 1;
  } else {
    constantShadow = usage.constantMask == 0 ? 1 : 0;
  }
  return 1;
}

// Copies the entries and pairs but works out the indices and masks afresh, ignoring those in the
// incoming record. If storage cannot be had, slotRecord stays null and the caller is not told.
void ProgramObject::StoreSlotRecord(const ShaderSlotRecord& record) {
  if (slotRecord == nullptr) {
    slotRecord = static_cast<ShaderSlotRecord*>(os::MemAlloc(kHeapTag, sizeof(ShaderSlotRecord)));
    if (slotRecord == nullptr) return;
  }
  slotRecord->Init();
  slotRecord->count = record.count;
  std::copy(std::begin(record.entries), std::end(record.entries), std::begin(slotRecord->entries));
  std::copy(std::begin(record.pairs), std::end(record.pairs), std::begin(slotRecord->pairs));
  // All 16 entries are scanned whatever count says, so a zero-filled one sets bit 0 of
  // unflaggedMask. When a kind repeats, its index is that of the last match, and its bit can be in
  // both masks. An entry 2 of kind 6 with its flag set gives indexKind6 = 2 and flaggedMask bit
  // 0x40.
  for (std::uint32_t i = 0; i < kSlotEntries; ++i) {
    const SlotEntry& entry = record.entries[i];
    if (entry.kind == kSlotKind6) slotRecord->indexKind6 = static_cast<std::int32_t>(i);
    if (entry.kind == kSlotKind10) slotRecord->indexKind10 = static_cast<std::int32_t>(i);
    if (entry.kind == kSlotKind1) slotRecord->indexKind1 = static_cast<std::int32_t>(i);
    // Kinds past the masks' width name no bit.
    if (entry.kind >= kSlotKinds) continue;
    if (entry.flag != 0) {
      slotRecord->flaggedMask |= 1u << entry.kind;
    } else {
      slotRecord->unflaggedMask |= 1u << entry.kind;
    }
  }
}

// ---- SVPVertexProgramObject ----

SVPVertexProgramObject::SVPVertexProgramObject() { kind = kProgramSvpVertex; }

std::uint32_t SVPVertexProgramObject::Bind(DriverContext& context) {
  const SurfaceDescription* surface = programMemory != nullptr ? &programMemory->BaseSurface() : nullptr;
  return context.hwl->HwlBindVertexShader(DeviceHandle(context), hwShader, surface);
}

// Clearing each field after its release makes a second call do nothing.
void SVPVertexProgramObject::ReleaseHardware(DriverContext& context) {
  if (compiled != nullptr) {
    if (context.svpDevice != nullptr) context.svpDevice->ReleaseProgram(compiled);
    compiled = nullptr;
  }
  if (hwShader != 0) {
    context.hwl->HwlDestroyShader(context.hw, hwShader);
    hwShader = 0;
  }
}

bool SVPVertexProgramObject::BuildInputMap(InputTable& remapped, const ContainerInputTable& inputs,
                                           const ContainerInputTable& s2hMap) {
  // An empty map is a success that leaves remapped as it was, so the caller should pass in an
  // empty table.
  if (s2hMap.count == 0 || inputs.count == 0) return true;
  auto* items = new (std::nothrow) WordRecord<5>[s2hMap.count];
  if (items == nullptr) return false;
  for (std::uint32_t i = 0; i < s2hMap.count; ++i) {
    const WordRecord<5>& entry = s2hMap.items[i];
    // The input word comes from the container and indexes inputs below, so it is checked first.
    // The old contents of remapped survive a failure, as they are replaced only once the whole
    // array is built.
    if (entry[kS2hInput] >= inputs.count) {
      delete[] items;
      return false;
    }
    items[i] = {};
    items[i][kRemapKind] = entry[kS2hKind];
    items[i][kRemapSlot] = entry[kS2hSlot];
    items[i][kRemapRegister] = inputs.items[entry[kS2hInput]][kInputRegisterWord];
  }
  remapped.Release();
  remapped.items = items;
  remapped.count = s2hMap.count;
  return true;
}

bool SVPVertexProgramObject::CollectInputMasks(const InputTable& remapped) {
  for (InputTriple& triple : triples) triple = {};
  inputMask = 0;
  generalInputs = 0;
  std::fill(std::begin(inputRegisters), std::end(inputRegisters), 0u);
  // Size and slots are checked before any mask is written, so a refused table leaves the masks
  // cleared. The limit of 32 also keeps the shift below within the word's width.
  if (remapped.count > kSvpInputSlots) return false;
  for (std::uint32_t i = 0; i < remapped.count; ++i) {
    if (remapped.items[i][kRemapSlot] >= kSvpInputSlots) return false;
  }
  for (std::uint32_t i = 0; i < remapped.count; ++i) {
    const WordRecord<5>& entry = remapped.items[i];
    const std::uint32_t slot = entry[kRemapSlot];
    const std::uint32_t bit = 1u << slot;
    // Kinds 5 and 4 only mark their triple: kind 5 at slot 3 sets bit 0x8 in triples[0].mask and
    // raises its count.
    if (entry[kRemapKind] == kSvpInputKindB || entry[kRemapKind] == kSvpInputKindA) {
      InputTriple& triple = triples[entry[kRemapKind] == kSvpInputKindA ? 0 : 1];
      triple.mask |= bit;
      ++triple.count;
      continue;
    }
    // Registers are indexed by slot, but inputSlots by table position. Entry 2 with slot 7 and
    // register 9 gives inputRegisters[7] = 9, inputMask bit 0x80 and inputSlots[2] = 7. Two
    // entries on one slot count twice in generalInputs but share one mask bit, and the later
    // register stays.
    inputRegisters[slot] = entry[kRemapRegister];
    inputMask |= bit;
    inputSlots[i] = slot;
    ++generalInputs;
  }
  return true;
}

// Reads inputMask and inputRegisters, so CollectInputMasks must have run for this program first.
// The request only points at these members and at the caller's locals.
SvpBinding* SVPVertexProgramObject::CompileSoftware(DriverContext& context, const HwShaderOutput& main,
                                                    const ContainerInputTable& s2hMap, const SoftVapIl& softVapIl,
                                                    std::uint32_t* outputs, bool* ok) {
  *ok = true;
  *outputs = 0;
  if (context.svpDevice == nullptr) return nullptr;
  SvpBindRequest request{};
  request.ilSize = main.ilSize;
  request.il = main.il;
  request.inputMask = inputMask;
  request.inputRegisters = inputRegisters;
  request.softVapIl = &softVapIl;
  request.s2hMap = &s2hMap;
  request.positionIndex = main.words[kWordPositionIndex];
  std::copy_n(&main.words[HwShaderInfo::kWordStageValues], HwShaderInfo::kStageValueCount, request.genericValues);
  std::copy_n(&main.words[kWordFetchWords], 3, request.fetchWords);
  SvpBinding* binding = context.svpDevice->BindProgram(request);
  if (binding == nullptr) {
    *ok = false;
    return nullptr;
  }
  *outputs = context.svpDevice->OutputCount(binding);
  // The caller writes one outputMap entry per output, so 32 still fits and 33 is given back as a
  // failure.
  if (*outputs > kSvpOutputMapEntries) {
    context.svpDevice->ReleaseProgram(binding);
    *ok = false;
    return nullptr;
  }
  return binding;
}

std::uint32_t SVPVertexProgramObject::LoadFromContainer(DriverContext& context, const void* image,
                                                        std::uint32_t imageSize, std::uint32_t argument,
                                                        std::uint32_t) {
  LoadLocals locals;
  std::uint32_t fileKind = 0;
  const bool read = LoadProgramBinary(image, imageSize, &fileKind, locals.main, locals.inputs, locals.fetchInputs,
                                      locals.constants, locals.loopConstants, locals.outputs);
  containerKind = fileKind;
  if (!read) return 0;
  if (!ContainerReadSoftVertexSections(image, imageSize, locals.main, locals.passThru, locals.s2hMap,
                                       locals.softVapIl)) {
    return 0;
  }
  // Pass-through code is required even when the mode later skips the hardware build.
  if (locals.passThru.codeSize == 0 || locals.passThru.code == nullptr) return 0;

  // A map past the 32-entry tables is refused before anything changes.
  if (!BuildInputMap(locals.remapped, locals.inputs, locals.s2hMap) || !CollectInputMasks(locals.remapped)) {
    // BuildInputMap may have failed before CollectInputMasks ran; collecting an empty table clears
    // masks left by an earlier load.
    CollectInputMasks(InputTable{});
    return 0;
  }

  std::uint32_t outputs = 0;
  bool compiledOk = true;
  SvpBinding* binding = CompileSoftware(context, locals.main, locals.s2hMap, locals.softVapIl, &outputs, &compiledOk);
  if (!compiledOk) return 0;
  // The new binding already exists here, so a failed compile has returned with the previous one
  // still in place.
  if (context.svpDevice != nullptr) {
    if (compiled != nullptr) context.svpDevice->ReleaseProgram(compiled);
    compiled = binding;
  }

  // Without hardware vertex mode the load succeeds on the software side alone, leaving hwShader,
  // info and the output map untouched.
  if ((context.mode & kModeHardwareVertex) == 0) return 1;

  const std::uint32_t shader = context.hwl->HwlCreateVertexShader(
      DeviceHandle(context), locals.passThru.code, locals.passThru.codeSize, 0, argument, programWord, &locals.slots);
  // A failed hardware build leaves no half-built program behind.
  const auto failHardware = [&] {
    if (compiled != nullptr) context.svpDevice->ReleaseProgram(compiled);
    compiled = nullptr;
    return 0u;
  };
  if (shader == 0) return failHardware();
  creationArgument = argument;
  if (!AssignProgramShaderInfo(info, locals.passThru)) {
    // The new shader is not yet in hwShader, so nothing else would destroy it.
    context.hwl->HwlDestroyShader(context.hw, shader);
    return failHardware();
  }
  if (hwShader != 0) {
    context.hwl->HwlDestroyShader(context.hw, hwShader);
    hwShader = 0;
  }
  outputCount = outputs;
  // Identity map: three outputs give 0, 1, 2. Without a binder the count is 0 and the map is
  // empty.
  for (std::uint32_t i = 0; i < outputCount; ++i) outputMap[i] = i;
  context.hwl->HwlSetShaderOutputMap(context.hw, shader, outputMap, outputCount);
  if (context.device != nullptr && context.device->config.shadowRecording != 0) StoreSlotRecord(locals.slots);
  hwShader = shader;
  return UpdateConstantFlag(context) != 0 ? 1 : 0;
}

}  // namespace orv::gsl
