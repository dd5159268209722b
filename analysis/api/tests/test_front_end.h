// A front end for the export tests: answers compiles and links with results
// that carry containers written by the container writer (IL and VLIW
// fixtures), and records what the export layer handed to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "analysis/container/container_writer.h"
#include "analysis/frontend/front_end.h"
#include "analysis/os/memory.h"
#include "analysis/vliw/tests/vliw_encode.h"

namespace orv::test {

// The machine-code section: a header whose first word is its own size, with
// distinct words at the offsets the statistics export reads, then the code.
inline constexpr std::uint32_t kCodeHeaderSize = 1600;
// Returns the header followed directly by the code. With the default size a program of two words
// gives 1600 + 8 = 1608 bytes, and the code starts at byte 1600. A smaller header size produces
// sections that lack some of the probed words.
inline std::vector<std::uint8_t> TextSection(const std::vector<std::uint32_t>& code,
                                             std::uint32_t headerSize = kCodeHeaderSize) {
  std::vector<std::uint8_t> bytes(headerSize, 0);
  if (headerSize >= 4) std::memcpy(bytes.data(), &headerSize, 4);
  auto put16 = [&](std::uint32_t at, std::uint16_t v) {
    // Skips words that do not fit. It runs before the code is appended, so the limit is the header
    // itself: with a header of 1000 bytes none of the four words below is stored.
    if (at + 2 <= bytes.size()) std::memcpy(bytes.data() + at, &v, 2);
  };
  // Each value repeats the decimal digits of its offset, so a failed comparison shows directly
  // which offset was read.
  put16(1556, 0x1556);
  put16(1560, 0x1560);
  put16(1572, 0x1572);
  put16(1588, 0x1588);
  const auto* c = reinterpret_cast<const std::uint8_t*>(code.data());
  bytes.insert(bytes.end(), c, c + code.size() * 4);
  return bytes;
}

// END of program for a decoding target.
inline std::vector<std::uint32_t> EndProgram(DisasmTarget target) {
  vliw::test::CfFields e;
  e.eop = true;
  // The two groups encode control-flow instructions differently, so the code in a container must
  // match the group of the chip a test asks for.
  return vliw::IsVexanGroup(target) ? vliw::test::VexanCf(32, e) : vliw::test::TovanCf(vliw::kCfNop, e);
}

// Describes one container section by section. A default plan has neither code nor IL, which still
// produces a container that can be serialized.
struct ContainerPlan {
  std::vector<std::uint8_t> text;           // empty: no ".text" section
  std::vector<std::uint32_t> il;            // empty: no ".il"
  std::vector<std::uint32_t> patchedIl;     // empty: no ".patchedil"
  // Number of identical filler records to write; the tests look at how many there are, not at
  // their content.
  std::uint32_t inputCount = 0;
  std::uint32_t fetchInputCount = 0;
  bool rawText = false;                     // write text as a raw byte section even when short
};

// Builds the container with the regular writer, so the exports parse the writer's own format and
// not a hand-made imitation.
inline std::vector<std::uint8_t> WriteContainer(const ContainerPlan& plan) {
  ShaderContainerWriter writer;
  writer.Init(1);
  if (!plan.text.empty() || plan.rawText) {
    writer.AddText(static_cast<std::uint32_t>(plan.text.size()), plan.text.data());
  }
  std::vector<WordRecord<7>> inputs(plan.inputCount, WordRecord<7>{0, 1, 2, 0, 1, 2, 3});
  if (!inputs.empty()) writer.AddRecords28(plan.inputCount, inputs.data(), "inputs", 2);
  std::vector<WordRecord<7>> fetch(plan.fetchInputCount, WordRecord<7>{1, 2, 3, 4, 5, 6, 7});
  if (!fetch.empty()) writer.AddRecords28(plan.fetchInputCount, fetch.data(), "fetchinputs", 8);
  if (!plan.il.empty()) writer.AddWordArray(plan.il.data(), static_cast<std::uint32_t>(plan.il.size()), ".il", 7);
  if (!plan.patchedIl.empty()) {
    writer.AddWordArray(plan.patchedIl.data(), static_cast<std::uint32_t>(plan.patchedIl.size()), ".patchedil", 11);
  }
  writer.Finish(70, container::kStageVertex);
  ContainerImage image;
  writer.Serialize(image);
  // Copies the image into a vector before freeing it, because the serialized buffer comes from the
  // library's allocator and must be returned there.
  std::vector<std::uint8_t> bytes(image.data, image.data + image.size);
  os::MemFree(1, image.data);
  return bytes;
}

// What one stage answers.
struct StagePlan {
  // Makes the front end return no result at all, which differs from a result whose container is
  // missing.
  bool null = false;
  std::uint32_t errorFlag = 0;
  std::string log;
  bool withContainer = true;
  ContainerPlan container;
};

// Serves as factory and script at once: tests fill the plans before a call and read the
// observations afterwards. Contexts write back into this object, so it must outlive them. Values
// such as the key, the options and the record words describe the latest call, while the counters
// add up until a test resets them.
class TestFrontEnd final : public FrontEndFactory {
 public:
  // Plans: single compiles use `compile`; links use the three stage plans.
  StagePlan compile;
  StagePlan vertex;
  StagePlan geometry;
  StagePlan fragment;
  bool throwOnCompile = false;
  bool nullContext = false;

  // Observations.
  int creates = 0;
  int releases = 0;
  int compiles = 0;
  int links = 0;
  int liveResults = 0;
  // Atomic because these two measure overlapping calls and must stay correct if calls do overlap.
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  ChipKey key{};
  FrontEndOptions options{};
  CapabilityBlock capabilities{};
  std::string compiledText;
  std::uint32_t compiledLength = 0;
  ShaderKind compiledKind = ShaderKind::ArbVertex;
  bool limitsNull = false;
  ResourceLimits limits{};
  std::vector<std::int32_t> recordWords;
  std::vector<std::uint32_t> intTable;
  std::uint32_t tableEntries = 0;
  int slotCounts[ProgramSources::kSlotCount] = {};
  std::string slotTexts[ProgramSources::kSlotCount];

  TestFrontEnd() {
    previous_ = SetFrontEndFactory(this);
  }
  ~TestFrontEnd() override { SetFrontEndFactory(previous_); }

  // Creates a new context on every call, so `creates` counts requests. The caller owns the context
  // and ends it with Release.
  FrontEndContext* GetOrCreate(const CapabilityBlock& caps, const FrontEndOptions& opts, const ChipKey& k) override {
    // Returns before counting, so a refused request does not upset the balance between creations
    // and releases.
    if (nullContext) return nullptr;
    ++creates;
    capabilities = caps;
    options = opts;
    key = k;
    SetFrontEndCapabilityCounts(kCommonCapabilityCounts);
    return new Context(*this);
  }

 private:
  class Context final : public FrontEndContext {
   public:
    explicit Context(TestFrontEnd& owner) : owner_(owner) {}
    SCLCompileResult* CompileShader(const ShaderSourceDesc& source, ShaderCompileRecord& record,
                                    const ResourceLimits* limits) override {
      // Constructed before the possible throw, so its destructor lowers the count again when the
      // exception leaves the function.
      Enter enter(owner_);
      ++owner_.compiles;
      if (owner_.throwOnCompile) throw std::bad_alloc();
      // Copies by length, so an error in the length the driver passes shows up in the recorded
      // text.
      owner_.compiledText.assign(source.text, source.length);
      owner_.compiledLength = source.length;
      owner_.compiledKind = source.kind;
      owner_.limitsNull = limits == nullptr;
      if (limits != nullptr) owner_.limits = *limits;
      owner_.Observe(record);
      return owner_.Make(owner_.compile);
    }
    LinkResultHolder* LinkProgram(const ProgramSources& sources, ShaderCompileRecord& record) override {
      Enter enter(owner_);
      ++owner_.links;
      if (owner_.throwOnCompile) throw std::bad_alloc();
      for (int s = 0; s < ProgramSources::kSlotCount; ++s) {
        owner_.slotCounts[s] = sources.slots[s].shaderCount;
        // Cleared first, so a slot left empty by this link does not show the text of an earlier
        // one. Just the first string of the first shader is recorded.
        owner_.slotTexts[s].clear();
        if (sources.slots[s].sources.Count() > 0 && sources.slots[s].sources[0].Count() > 0) {
          owner_.slotTexts[s] = sources.slots[s].sources[0][0].Text();
        }
      }
      owner_.Observe(record);
      auto* holder = new LinkResultHolder;
      // The context keeps track of all three stage results, since a caller may take one and leave
      // the others for Release to free.
      holder->stages[LinkResultHolder::kVertex] = Keep(owner_.Make(owner_.vertex));
      holder->stages[LinkResultHolder::kGeometry] = Keep(owner_.Make(owner_.geometry));
      holder->stages[LinkResultHolder::kFragment] = Keep(owner_.Make(owner_.fragment));
      return holder;
    }
    void ReleaseResult(SCLCompileResult* result) override {
      if (result == nullptr) return;
      // Forgets the result before freeing it; otherwise Release would free it a second time.
      for (auto& r : kept_) {
        if (r == result) r = nullptr;
      }
      owner_.Free(result);
    }
    // Frees the stage results nobody released, passing over the entries ReleaseResult set to null,
    // and then deletes the context itself. Nothing may use the context after this call.
    void Release() override {
      for (auto* r : kept_) owner_.Free(r);
      ++owner_.releases;
      delete this;
    }

   private:
    struct Enter {
      explicit Enter(TestFrontEnd& o) : owner(o) {
        const int now = ++owner.inside;
        int seen = owner.maxInside.load();
        // Raises the maximum without a lock. If another thread changed it first, the exchange
        // reloads `seen` and the loop tries again until the stored value is at least `now`.
        while (now > seen && !owner.maxInside.compare_exchange_weak(seen, now)) {
        }
      }
      ~Enter() { --owner.inside; }
      TestFrontEnd& owner;
    };
    SCLCompileResult* Keep(SCLCompileResult* r) {
      if (r != nullptr) kept_.push_back(r);
      return r;
    }
    TestFrontEnd& owner_;
    std::vector<SCLCompileResult*> kept_;
  };

  void Observe(const ShaderCompileRecord& record) {
    // Takes copies, so the values can be checked after the driver has destroyed or reused its
    // record.
    recordWords.assign(record.words, record.words + ShaderCompileRecord::kWordCount);
    intTable.assign(record.intTable.begin(), record.intTable.end());
    tableEntries = record.tableEntryCount;
  }

  SCLCompileResult* Make(const StagePlan& plan) {
    if (plan.null) return nullptr;
    auto* r = new SCLCompileResult;
    r->errorFlag = plan.errorFlag;
    if (!plan.log.empty()) r->log.AssignCStr(plan.log.c_str());
    if (plan.withContainer) {
      const std::vector<std::uint8_t> bytes = WriteContainer(plan.container);
      // Allocated with the library's allocator because Free returns it there; memory from new
      // would not match.
      r->container = static_cast<std::uint8_t*>(os::MemAlloc(1, bytes.size()));
      std::memcpy(r->container, bytes.data(), bytes.size());
      r->containerSize = static_cast<std::uint32_t>(bytes.size());
    }
    // Raised for each result made and lowered in Free, so 0 at the end of a test means that
    // nothing leaked.
    ++liveResults;
    return r;
  }
  void Free(SCLCompileResult* r) {
    if (r == nullptr) return;
    os::MemFree(1, r->container);
    delete r;
    --liveResults;
  }

  FrontEndFactory* previous_ = nullptr;
};

}  // namespace orv::test
