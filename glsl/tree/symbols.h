// Symbols of the GLSL front end: variables and functions with their gating
// fields (extension mask, minimum version) and the ids of the sources that
// declared them.
#pragma once

#include <cstdint>
#include <string_view>

#include "glsl/tree/const_value.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/pool_string.h"
#include "glsl/tree/types.h"

namespace orv::glsl {

class TSymbol {
 public:
  static constexpr int32_t kDefaultMinVersion = 110;
  // A minimum version that only the symbol's extensions can satisfy.
  static constexpr int32_t kExtensionOnlyVersion = 0xffff;

  explicit TSymbol(std::string_view name);
  virtual ~TSymbol() = default;
  TSymbol(const TSymbol&) = delete;
  TSymbol& operator=(const TSymbol&) = delete;

  // The key under which the symbol is stored: the name of a variable, the
  // mangled name of a function.
  virtual std::string_view SignatureName() const { return Name(); }
  virtual bool IsFunction() const { return false; }
  virtual bool IsVariable() const { return false; }
  // Writes one information line describing the symbol.
  virtual void Dump(TMessageSink& sink) const = 0;
  // A new pool symbol with its own copies of types; owner ids are not copied.
  virtual TSymbol* Clone(TStructureMap& map) const = 0;

  std::string_view Name() const { return name_->View(); }
  const TPoolString* NameString() const { return name_; }
  int32_t UniqueId() const { return uniqueId_; }
  void SetUniqueId(int32_t id) { uniqueId_ = id; }
  uint64_t ExtensionMask() const { return extensionMask_; }
  void SetExtensionMask(uint64_t mask) { extensionMask_ = mask; }
  int32_t MinVersion() const { return minVersion_; }
  void SetMinVersion(int32_t v) { minVersion_ = v; }
  // Usable with these enabled extensions at this version.
  bool PassesGate(int32_t version, uint64_t enabledExtensions) const {
    return extensionMask_ == 0 || (extensionMask_ & enabledExtensions) != 0 || version >= minVersion_;
  }

  void AddOwnerId(int32_t id) { ownerIds_.push_back(id); }
  bool HasOwnerId(int32_t id) const;
  const TPoolVector<int32_t>& OwnerIds() const { return ownerIds_; }

 protected:
  void CopyGateFrom(const TSymbol& other);

 private:
  const TPoolString* name_;
  int32_t uniqueId_ = 0;
  uint64_t extensionMask_ = 0;
  int32_t minVersion_ = kDefaultMinVersion;
  TPoolVector<int32_t> ownerIds_;
};

class TVariable : public TSymbol {
 public:
  // Constant arrays of this many components or more are refused.
  static constexpr int64_t kMaxConstComponents = int64_t{1} << 28;

  TVariable(std::string_view name, const TType& type, int32_t userType = 0);

  bool IsVariable() const override { return true; }
  void Dump(TMessageSink& sink) const override;
  TSymbol* Clone(TStructureMap& map) const override;

  TType& Type() { return type_; }
  const TType& Type() const { return type_; }
  int32_t UserType() const { return userType_; }

  // The constant values, made on first use with one float 0.0 per component
  // of the type; null when the type has too many components.
  TConstValue* ConstValues();
  const TConstValue* ConstValuesIfAny() const { return constValues_; }
  int64_t ConstValueCount() const { return constCount_; }
  void SetConstValues(TConstValue* values, int64_t count) {
    constValues_ = values;
    constCount_ = values == nullptr ? 0 : count;
  }

  // Head of the types of accesses that indexed the variable while it was an
  // unsized array, linked through TType::NextType.
  TType* UseList() const { return useList_; }
  void SetUseList(TType* head) { useList_ = head; }

 private:
  TType type_;
  int32_t userType_;
  TConstValue* constValues_ = nullptr;
  int64_t constCount_ = 0;
  TType* useList_ = nullptr;
};

struct TParameter {
  const TPoolString* name;
  TType* type;
};

class TFunction : public TSymbol {
 public:
  TFunction(std::string_view name, const TType& returnType, int32_t op = 0);
  ~TFunction() override;

  std::string_view SignatureName() const override { return mangledName_.View(); }
  bool IsFunction() const override { return true; }
  void Dump(TMessageSink& sink) const override;
  TSymbol* Clone(TStructureMap& map) const override;

  // Appends the parameter and its code to the mangled name. False when the
  // parameter type's signature is too long to form (the code is then left
  // out).
  bool AppendParam(const TParameter& param);
  void SetOperator(int32_t op) { op_ = op; }
  int32_t Operator() const { return op_; }
  size_t ParamCount() const { return params_.size(); }
  const TParameter& ParamAt(size_t i) const { return params_.at(i); }
  const TType& ReturnType() const { return returnType_; }
  TType& ReturnType() { return returnType_; }
  std::string_view MangledName() const { return mangledName_.View(); }
  int32_t BodySeen() const { return bodySeen_; }
  void SetBodySeen(int32_t v) { bodySeen_ = v; }
  int32_t ExtraWord() const { return extraWord_; }
  void SetExtraWord(int32_t v) { extraWord_ = v; }

  // True when a call whose argument types are `call`'s parameters may call
  // `candidate`. Relaxed matching lets double and non-double mix.
  static bool IsCallCompatible(const TFunction& candidate, const TFunction& call, bool relaxed);

 private:
  TPoolVector<TParameter> params_;
  TType returnType_;
  TPoolString mangledName_;
  int32_t op_;
  int32_t bodySeen_ = 0;
  int32_t extraWord_ = 0;
};

// Implicit conversion of basic types in calls.
bool CanConvertBasic(int from, int to);

// 1 when `a` is the better overload for `call`, -1 when `b` is, 0 when
// neither is.
int CompareOverloads(const TFunction& a, const TFunction& b, const TFunction& call);

}  // namespace orv::glsl
