// Memory objects: the driver's description of one allocation of device
// memory (buffer, texture or render target) with its surface descriptions,
// its 30-word creation descriptor and its dependents. Operations 0 to 43 are
// declared in their fixed order; the four proxy hooks are pure here and only
// ProxyMemObject may be called through them.
//
// Arrays of surface descriptions and planes that cannot be allocated stay
// null with length 0, and destruction then frees nothing.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/util/grow_array.h"

namespace orv::gsl {

using CreationDescriptor = std::array<std::uint32_t, 30>;
// Format 19, words 2, 6 and 10 set.
inline constexpr CreationDescriptor kDefaultCreationDescriptor = {19, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

enum CreationWord : std::uint32_t {
  kCreateFormat = 0,
  kCreateTiling = 1,
  kCreateWord2 = 2,
  kCreateWord3 = 3,  // 0, 1 or 2
  kCreateMipChain = 4,
  kCreateWord5 = 5,
  kCreateWord7 = 7,
  kCreateWord9 = 9,
  kCreateWord10 = 10,
};

// A plane: 16 words with an owned word buffer (words 9 and 10).
struct GslSlotRecord {
  GslSlotRecord();
  ~GslSlotRecord() { Release(); }
  GslSlotRecord(const GslSlotRecord&) = delete;
  GslSlotRecord& operator=(const GslSlotRecord&) = delete;
  void Release();
  // Words 0 to 8, the buffer and words 12 to 14; false when the buffer
  // cannot be had.
  bool CopyFrom(const GslSlotRecord& other);

  std::uint8_t bytes[24];  // byte 22 is 1
  std::uint32_t words6to8[3];
  UIntArray buffer;
  std::uint32_t word11 = 0;
  std::uint32_t words12to14[3];
  std::uint32_t word15 = 0;
};

// An owned array of planes.
struct PlaneArray {
  GslSlotRecord* items = nullptr;
  std::uint32_t length = 0;

  // The source's planes; false (destination freed) when storage fails.
  bool Assign(const PlaneArray& source);
  // Keeps the array for the same length, frees it for 0; on failure the old
  // array and length stay.
  bool Resize(std::uint32_t n);
  void Free();
};
// n initialised planes; null when they cannot be had.
GslSlotRecord* NewPlaneArray(std::uint32_t n);

struct SurfaceDescription {
  SurfaceDescription() = default;
  ~SurfaceDescription() { Destroy(); }
  SurfaceDescription(const SurfaceDescription&) = delete;
  SurfaceDescription& operator=(const SurfaceDescription&) = delete;

  // The initial values with one plane.
  void Init(std::uint32_t formatCode);
  // Copies what a surface description hands on (not word 35, not the
  // trailing pointers).
  void Assign(const SurfaceDescription& source);
  // Frees both plane arrays.
  void Destroy();

  std::array<std::uint32_t, 20> head{};  // words 0 to 19
  std::uint32_t format = 0;              // word 20
  std::uint32_t words21to22[2] = {};
  std::uint32_t words23to24[2] = {1, 1};
  std::uint32_t words25to26[2] = {};
  PlaneArray planes;                     // words 27, 28
  PlaneArray planes2;                    // words 29, 30
  std::uint32_t words31to34[4] = {};
  std::uint32_t word35 = 0;
  std::uint32_t words36to39[4] = {};
  std::uint8_t flagBytes[4] = {};        // bytes 160 to 163
  std::uint8_t byte164 = 0;
  std::uint8_t bytes165to167[3] = {};
  std::uint8_t surfaceFlag = 0;          // byte 168
  std::uint8_t byte169 = 0;
  std::uint32_t word43 = 0;
  void* pointers[3] = {};
  std::uint32_t tail = 0;
};

// An owned array of n descriptions; null (length 0) when it cannot be had.
struct SurfaceArray {
  SurfaceDescription* items = nullptr;
  std::uint32_t length = 0;
};
SurfaceArray NewSurfaceArray(std::uint32_t n);
void DeleteSurfaceArray(SurfaceArray& array);

class MemObject;
using MemObjectList = GrowArray<MemObject*>;
using SurfaceList = GrowArray<SurfaceDescription*>;
// The context's handles waiting for release.
using DeferredReleaseList = UIntArray;

class MemObject {
 public:
  using Arg = std::uintptr_t;

  // count - 1 extra surface descriptions (none for 0 or 1).
  MemObject(const CreationDescriptor& descriptor, std::uint32_t count);
  virtual ~MemObject();  // 0
  MemObject(const MemObject&) = delete;
  MemObject& operator=(const MemObject&) = delete;

  virtual void ProxyHookA(Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg) = 0;                  // 1
  virtual int Stub2(Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg) { return 1; } // 2
  virtual int ProxyHookB(Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg) = 0;              // 3
  virtual void ProxyHookC(Arg, Arg, Arg, Arg, Arg, Arg) = 0;                                 // 4
  virtual void Stub5(Arg, Arg, Arg, Arg, Arg) {}                                             // 5
  virtual Arg Map(Arg, Arg, Arg, Arg, Arg) { return 0; }                                     // 6
  virtual int Stub7(Arg) { return 0; }                                                       // 7
  virtual void Unmap(Arg) {}                                                                 // 8
  virtual int Stub9(Arg, Arg, Arg, Arg) { return 0; }                                        // 9
  virtual int Stub10(Arg, Arg, Arg) { return 0; }                                            // 10
  virtual int Stub11(Arg, Arg, Arg, Arg, Arg) { return 0; }                                  // 11
  virtual void Stub12(Arg) {}                                                                // 12
  virtual void SetSurfaceFlag(std::uint8_t flag) { base_.surfaceFlag = flag; }              // 13
  virtual int Stub14(Arg, Arg) { return 0; }                                                 // 14
  virtual int Stub15(Arg) { return 1; }                                                      // 15
  virtual const std::uint32_t* EmptyRange16(Arg, Arg);                                       // 16
  virtual const std::uint32_t* EmptyRange17(Arg, Arg);                                       // 17
  virtual const std::uint32_t* EmptyRange18(Arg, Arg);                                       // 18
  virtual int Ret0Stub19(Arg, Arg) { return 0; }                                             // 19
  virtual int Ret0Stub20(Arg, Arg) { return 0; }                                             // 20
  virtual int Ret0Stub21(Arg, Arg) { return 0; }                                             // 21
  virtual int Ret0Stub22(Arg, Arg) { return 0; }                                             // 22
  virtual int Ret0Stub23(Arg, Arg) { return 0; }                                             // 23
  virtual int Stub24(Arg) { return 0; }                                                      // 24
  virtual int Ret0Stub25(Arg, Arg) { return 0; }                                             // 25
  virtual void GetEmptyPair(Arg, std::uint32_t* a, std::uint32_t* b) { *a = 0, *b = 0; }     // 26
  virtual int Ret0Stub27(Arg, Arg) { return 0; }                                             // 27
  virtual void HandOverPendingRelease(DeferredReleaseList* context);                         // 28
  virtual std::uint32_t GetPendingRelease(Arg, Arg) { return pendingRelease_; }              // 29
  virtual void SetPendingRelease(std::uint32_t handle, Arg) { pendingRelease_ = handle; }    // 30
  virtual void SetFormat(std::uint32_t code) { descriptor_[kCreateFormat] = code; }         // 31
  virtual std::uint64_t GetValue64() { return value64_; }                                    // 32
  virtual MemObject* Self() { return this; }                                                 // 33
  virtual MemObject* Self34() { return this; }                                               // 34
  virtual std::uint32_t GetWordB() { return wordPair_[1]; }                                  // 35
  virtual std::uint32_t GetWordA() { return wordPair_[0]; }                                  // 36
  virtual void SetWordB(std::uint32_t v) { wordPair_[1] = v; }                               // 37
  virtual void SetWordA(std::uint32_t v) { wordPair_[0] = v; }                               // 38
  virtual void AddDependent(MemObject* object);                                              // 39
  virtual void ClearDependents();                                                            // 40
  virtual MemObjectList& GetDependents() { return dependents_; }                             // 41
  virtual SurfaceList& GetDependentSurfaces() { return dependentSurfaces_; }                 // 42
  virtual void ProxyHookD(Arg) = 0;                                                          // 43

  const CreationDescriptor& Descriptor() const { return descriptor_; }
  const SurfaceDescription& BaseSurface() const { return base_; }
  SurfaceDescription& BaseSurface() { return base_; }
  const SurfaceArray& ExtraSurfaces() const { return extra_; }

 private:
  [[maybe_unused]] std::uint32_t words_[2] = {};
  [[maybe_unused]] std::uint32_t word_ = 0;
  std::uint64_t value64_ = 0;
  SurfaceDescription base_;
  [[maybe_unused]] std::uint32_t words2_[4] = {0, 1, 0, 0};
  CreationDescriptor descriptor_ = kDefaultCreationDescriptor;
  SurfaceArray extra_;
  std::uint32_t one_ = 1;
  std::uint32_t wordPair_[2] = {};
  MemObjectList dependents_;
  SurfaceList dependentSurfaces_;
  std::uint32_t pendingRelease_ = 0;
};

class ProxyMemObject : public MemObject {
 public:
  using MemObject::MemObject;
  ~ProxyMemObject() override = default;

  void ProxyHookA(Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg) override {}
  int ProxyHookB(Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg) override { return 1; }
  void ProxyHookC(Arg, Arg, Arg, Arg, Arg, Arg) override {}
  void ProxyHookD(Arg) override {}
};

// ---- Creation from an attribute list ----

enum class DepthKind : std::uint8_t { kNone, k0, k1, k2, k3, k4, k5 };

struct CreationState {
  // Flags and stored values 0; layer and level count 1; tiling class 5.
  void Init(std::uint32_t creationWord, std::uint32_t width, std::uint32_t height);
  // Walks count (code, value) pairs.
  void Apply(std::uint32_t count, const std::uint32_t* pairs);
  // Completes the descriptor.
  void Fill(CreationDescriptor& descriptor) const;

  std::uint32_t creationWord = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t layerCount = 1;
  std::uint32_t levelCount = 1;
  std::uint32_t tilingClass = 5;
  std::uint64_t formatCodes = 0;  // bit per format-marking attribute code
  bool colourClass = false;
  bool colourSubFlag = false;
  std::uint32_t colourVariant = 0;
  DepthKind depth = DepthKind::kNone;
  std::uint32_t valueA = 0;
  std::uint32_t valueH = 0;
  bool word9 = false;
  std::uint32_t word2 = 1;
  std::uint32_t word3 = 0;
  std::uint32_t word5 = 1;
  std::uint32_t word7 = 0;
  std::uint32_t word10 = 1;
};

std::uint32_t CeilLog2(std::uint32_t x);

// The descriptor an attribute list asks for, from the defaults.
CreationDescriptor CreationDescriptorFromAttributes(std::uint32_t creationWord, std::uint32_t width,
                                                    std::uint32_t pairCount, const std::uint32_t* pairs);

}  // namespace orv::gsl
