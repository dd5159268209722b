// Intermediate tree of the GLSL front end: the pool-allocated node classes,
// the traverser interface (walked with an explicit stack, so tree depth is
// not limited by the call stack) and the removal traversal.
#pragma once

#include <cstdint>
#include <string_view>

#include "glsl/tree/const_value.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/pool_string.h"
#include "glsl/tree/types.h"

namespace orv::glsl {

// These forward declarations let TIntermNode name every node class in the return types of its cast
// methods below, although those classes derive from it and are defined later.
class TIntermTraverser;
class TIntermTyped;
class TIntermConstantUnion;
class TIntermAggregate;
class TIntermBinary;
class TIntermSelection;
class TIntermSymbol;
class TIntermBranch;
class TIntermLoop;
class TIntermUnary;
class TIntermOperator;
class TIntermSwitch;
class TIntermCase;
class TIntermDefault;

// Pragma name to pragma text, as attached to function definitions.
using TPragmaTable = TPoolMap<TPoolStdString, TPoolStdString, TPoolStringLess>;

// Base of every node. A concrete class describes itself in one of two ways: as a leaf, through
// IsTraversalLeaf and VisitLeaf, or as an inner node, through Visit, ChildCount and ChildAt. A new
// node class has to override one of these sets, or a walk passes it without calling the traverser.
class TIntermNode {
 public:
  explicit TIntermNode(int32_t line = 0) : line_(line) {}
  // Nodes are linked by raw pointers, so a member-wise copy would give two parents the same
  // children, and a removal walk would then reach and destroy those children twice.
  TIntermNode(const TIntermNode&) = delete;
  TIntermNode& operator=(const TIntermNode&) = delete;

  virtual int32_t GetLine() const { return line_; }
  virtual void SetLine(int32_t line) { line_ = line; }
  virtual void Traverse(TIntermTraverser* traverser);
  // The As methods are downcasts without RTTI: each answers null here, and a class overrides the
  // ones that fit it. Several can answer for one node: a TIntermBinary answers AsTyped, AsOperator
  // and AsBinary, while a TIntermLoop answers only AsLoop. Callers test the result for null to
  // learn the kind.
  virtual TIntermTyped* AsTyped() { return nullptr; }
  virtual TIntermConstantUnion* AsConstantUnion() { return nullptr; }
  virtual TIntermAggregate* AsAggregate() { return nullptr; }
  virtual TIntermBinary* AsBinary() { return nullptr; }
  virtual TIntermSelection* AsSelection() { return nullptr; }
  virtual TIntermSymbol* AsSymbol() { return nullptr; }
  virtual TIntermBranch* AsBranch() { return nullptr; }
  virtual TIntermLoop* AsLoop() { return nullptr; }
  virtual TIntermUnary* AsUnary() { return nullptr; }
  virtual TIntermOperator* AsOperator() { return nullptr; }
  virtual TIntermSwitch* AsSwitch() { return nullptr; }
  virtual TIntermCase* AsCase() { return nullptr; }
  virtual TIntermDefault* AsDefault() { return nullptr; }
  virtual ~TIntermNode() = default;

  // Traversal protocol. A leaf node hands itself to its one visit operation
  // (which deals with any children); other nodes are visited before and
  // after their children, in ChildAt order (reversed right to left).
  virtual bool IsTraversalLeaf() const { return false; }
  virtual void VisitLeaf(TIntermTraverser*) {}
  // The default answer of true lets the walk go on to the children; an override that returns false
  // from the pre-visit keeps the whole subtree from being visited.
  virtual bool Visit(TIntermTraverser*, bool /*pre*/) { return true; }
  // Zero children by default, which is also what the leaf classes report, including a switch that
  // does hold child pointers.
  virtual size_t ChildCount() const { return 0; }
  virtual TIntermNode* ChildAt(size_t) const { return nullptr; }
  // The rest of Traverse once a non-leaf node's pre-visit (if any) asked
  // for its children: the children, then the post-visit.
  void TraverseChildrenAndPostVisit(TIntermTraverser* traverser);

 private:
  int32_t line_;
};

// Base of the nodes that carry a type. Most accessors forward to the node's own type_, so a change
// made through one node does not alter the type object held by another.
class TIntermTyped : public TIntermNode {
 public:
  explicit TIntermTyped(const TType& type, int32_t line = 0) : TIntermNode(line), type_(type) {}

  TIntermTyped* AsTyped() override { return this; }

  virtual void SetType(const TType& type) { type_.CopyFrom(type); }
  // Returns a copy, so edits to the result do not reach the node; use GetTypePointer or the
  // setters to change the type in place.
  virtual TType GetType() const { return type_; }
  virtual TType* GetTypePointer() { return &type_; }
  const TType* GetTypePointer() const { return &type_; }
  virtual int GetBasicType() const { return type_.GetBasicType(); }
  virtual int GetQualifier() const { return type_.GetQualifier(); }
  virtual int GetNominalSize() const { return type_.GetNominalSize(); }
  virtual int GetRows() const { return type_.GetRows(); }
  virtual int GetMatrixCols() const { return type_.GetMatrixCols(); }
  virtual int GetComponentCount() const { return type_.GetComponentCount(); }
  // The array sizes are numbered from 1 in these method names but from 0 in TType: size 1 is
  // dimension 0, size 2 is dimension 1 and size 3 is dimension 2. Each size setter also marks the
  // type as an array, so no separate SetIsArray(true) call is needed.
  virtual void SetArraySize1(int32_t size) {
    type_.SetIsArray(true);
    type_.SetArraySize(0, size);
  }
  virtual int32_t GetArraySize1() const { return type_.ArraySize(0); }
  virtual int32_t GetArrayDims() const { return type_.ArrayDims(); }
  // Unlike the size setters, this does not mark the type as an array.
  virtual void SetArrayDims(int32_t dims) { type_.SetArrayDims(dims); }
  virtual bool IsMatrix() const { return type_.IsMatrix(); }
  virtual void SetIsArray(bool v) { type_.SetIsArray(v); }
  virtual bool IsArray() const { return type_.IsArray(); }
  virtual bool IsArray2D() const { return type_.IsArray2D(); }
  virtual bool IsArray3D() const { return type_.IsArray3D(); }
  virtual int32_t GetArraySize2() const { return type_.ArraySize(1); }
  virtual int32_t GetArraySize3() const { return type_.ArraySize(2); }
  virtual void SetArraySize2(int32_t size) {
    type_.SetIsArray(true);
    type_.SetArraySize(1, size);
  }
  virtual void SetArraySize3(int32_t size) {
    type_.SetIsArray(true);
    type_.SetArraySize(2, size);
  }
  virtual bool IsVector() const { return type_.IsVector(); }
  virtual bool IsScalar() const { return type_.IsScalar(); }
  // Null means that the node has no compile-time values to offer. Constant unions and const
  // symbols override this, so callers can ask any typed node without finding out its kind first.
  virtual TConstValue* GetConstArray() const { return nullptr; }
  virtual void SetImageFormat(int32_t v) { type_.SetImageFormat(v); }
  virtual int32_t GetImageFormat() const { return type_.ImageFormat(); }
  virtual void SetMemoryQualifier(int v) { type_.SetMemoryQualifier(v); }
  virtual int GetMemoryQualifier() const { return type_.MemoryQualifier(); }
  virtual void SetImageAccess(int v) { type_.SetImageAccess(v); }
  virtual int GetImageAccess() const { return type_.ImageAccess(); }
  virtual void SetImageSizeClass(int v) { type_.SetImageSizeClass(v); }
  virtual int GetImageSizeClass() const { return type_.ImageSizeClass(); }

  std::string Describe() const { return type_.Describe(); }

 protected:
  TType type_;
};

class TIntermConstantUnion : public TIntermTyped {
 public:
  // The array is not copied; it holds one value per component of the type.
  TIntermConstantUnion(TConstValue* values, const TType& type, int32_t line = 0)
      : TIntermTyped(type, line), constArray_(values) {}

  TIntermConstantUnion* AsConstantUnion() override { return this; }
  TConstValue* GetConstArray() const override { return constArray_; }
  // Swaps the pointer only: the old array is not freed, and the type is not adjusted, so the new
  // array must still match the component count of the type.
  void SetConstArray(TConstValue* values) { constArray_ = values; }

  bool IsTraversalLeaf() const override { return true; }
  void VisitLeaf(TIntermTraverser* traverser) override;

 private:
  TConstValue* constArray_;
};

class TIntermSymbol : public TIntermTyped {
 public:
  // The name is interned, so the node keeps a pointer to the pool string and the caller's
  // string_view need not outlive this call.
  TIntermSymbol(int32_t id, std::string_view name, const TType& type, int32_t line = 0,
                TConstValue* constArray = nullptr)
      : TIntermTyped(type, line), id_(id), name_(InternString(name)), constArray_(constArray) {}

  TIntermSymbol* AsSymbol() override { return this; }
  // Only a const symbol answers its values.
  TConstValue* GetConstArray() const override {
    // The qualifier is read at each call, so changing the type later can reveal or hide the same
    // array. A symbol given values but not qualified const answers null here, while
    // ConstArrayAnyQualifier still returns them.
    return type_.GetQualifier() == kQualConst ? constArray_ : nullptr;
  }
  virtual int32_t GetId() const { return id_; }
  virtual std::string_view GetName() const { return name_->View(); }
  TConstValue* ConstArrayAnyQualifier() const { return constArray_; }
  // Leaves the qualifier alone: the values stay hidden from GetConstArray until the type is const
  // as well.
  void SetConstArray(TConstValue* values) { constArray_ = values; }

  bool IsTraversalLeaf() const override { return true; }
  void VisitLeaf(TIntermTraverser* traverser) override;

 private:
  int32_t id_;
  const TPoolString* name_;
  TConstValue* constArray_;
};

class TIntermOperator : public TIntermTyped {
 public:
  TIntermOperator* AsOperator() override { return this; }
  int32_t GetOp() const { return op_; }
  // Changes the operator code only. The result type stays as it was, so a caller whose new
  // operator yields another type must call SetType too.
  void SetOp(int32_t op) { op_ = op; }

 protected:
  // Protected, so that operator nodes are made only through a derived class, which also decides
  // how operands are stored.
  TIntermOperator(int32_t op, const TType& type, int32_t line) : TIntermTyped(type, line), op_(op) {}

 private:
  int32_t op_;
};

// Float scalar temporary: the type operator nodes start with.
TType DefaultOperatorType();

class TIntermBinary : public TIntermOperator {
 public:
  // The node starts as a float scalar with both operands null; the builder has to set the
  // operands, and the type too where the result is something else.
  explicit TIntermBinary(int32_t op, int32_t line = 0) : TIntermOperator(op, DefaultOperatorType(), line) {}

  TIntermBinary* AsBinary() override { return this; }
  virtual void SetLeft(TIntermTyped* n) { left_ = n; }
  virtual void SetRight(TIntermTyped* n) { right_ = n; }
  virtual TIntermTyped* GetLeft() const { return left_; }
  virtual TIntermTyped* GetRight() const { return right_; }

  bool Visit(TIntermTraverser* traverser, bool pre) override;
  // Fixed at 2 whether or not the operands have been set, so the count is no proof that both
  // pointers are non-null.
  size_t ChildCount() const override { return 2; }
  TIntermNode* ChildAt(size_t i) const override;

 private:
  TIntermTyped* left_ = nullptr;
  TIntermTyped* right_ = nullptr;
};

class TIntermUnary : public TIntermOperator {
 public:
  explicit TIntermUnary(int32_t op, int32_t line = 0) : TIntermOperator(op, DefaultOperatorType(), line) {}
  // Takes the result type at once, which saves the SetType call needed after the other constructor
  // when the result is not a float scalar.
  TIntermUnary(int32_t op, const TType& type, int32_t line = 0) : TIntermOperator(op, type, line) {}

  TIntermUnary* AsUnary() override { return this; }
  virtual void SetOperand(TIntermTyped* n) { operand_ = n; }
  virtual TIntermTyped* GetOperand() const { return operand_; }
  // Basic types and sizes of the called built-in's parameters.
  TPoolVector<int32_t>& ParamBasicTypes() { return paramBasicTypes_; }
  TPoolVector<int32_t>& ParamSizes() { return paramSizes_; }

  bool Visit(TIntermTraverser* traverser, bool pre) override;
  // The count follows the operand: 0 before SetOperand or after setting null, 1 otherwise. A walk
  // therefore meets no null child here.
  size_t ChildCount() const override { return operand_ == nullptr ? 0 : 1; }
  TIntermNode* ChildAt(size_t i) const override { return i == 0 ? operand_ : nullptr; }

 private:
  TIntermTyped* operand_ = nullptr;
  // Both parameter lists start empty and are filled by callers through the references returned
  // above; nothing here keeps their lengths equal.
  TPoolVector<int32_t> paramBasicTypes_;
  TPoolVector<int32_t> paramSizes_;
};

class TIntermAggregate : public TIntermOperator {
 public:
  using Sequence = TPoolVector<TIntermNode*>;

  explicit TIntermAggregate(int32_t op = EOpNull, int32_t line = 0)
      : TIntermOperator(op, DefaultOperatorType(), line) {}
  ~TIntermAggregate() override;

  TIntermAggregate* AsAggregate() override { return this; }
  // Gives direct access to the child list, so callers append, replace or reorder children through
  // it, and ChildCount and ChildAt reflect the change at once.
  virtual Sequence& GetSequence() { return sequence_; }
  const Sequence& GetSequence() const { return sequence_; }
  virtual void SetName(std::string_view name) { name_ = InternString(name); }
  // An aggregate is built without a name, so the null check is needed and an unnamed node yields
  // an empty view. A symbol needs no such check, as its constructor sets the name.
  virtual std::string_view GetName() const { return name_ == nullptr ? std::string_view() : name_->View(); }
  virtual void SetUserDefined(bool v = true) { userDefined_ = v; }
  virtual bool IsUserDefined() const { return userDefined_; }
  // Parameter qualifier codes of function nodes.
  TPoolVector<int32_t>& QualifierList() { return qualifierList_; }
  virtual TPoolVector<int32_t>& ParamBasicTypes() { return paramBasicTypes_; }
  virtual TPoolVector<int32_t>& ParamSizes() { return paramSizes_; }
  TPoolVector<const TPoolString*>& MemberNames() { return memberNames_; }
  // Appends the field names of a structure type (subroutine type names of a
  // function definition).
  void AppendMemberNames(const TType& structType);

  bool Optimize() const { return optimize_; }
  void SetOptimize(bool v) { optimize_ = v; }
  bool Debug() const { return debug_; }
  void SetDebug(bool v) { debug_ = v; }
  const TPragmaTable* PragmaTable() const { return pragmaTable_; }
  void SetPragmaTable(const TPragmaTable& table);
  bool SubroutineTypeDecl() const { return subroutineTypeDecl_; }
  void SetSubroutineTypeDecl(bool v) { subroutineTypeDecl_ = v; }
  uint8_t ParserByte() const { return parserByte_; }
  void SetParserByte(uint8_t v) { parserByte_ = v; }

  bool Visit(TIntermTraverser* traverser, bool pre) override;
  size_t ChildCount() const override { return sequence_.size(); }
  // An index past the end gives null instead of reading outside the vector: with two children,
  // index 2 is null.
  TIntermNode* ChildAt(size_t i) const override { return i < sequence_.size() ? sequence_[i] : nullptr; }

 private:
  // Holds raw pointers, so destroying the vector does not by itself run the destructors of the
  // child nodes.
  Sequence sequence_;
  TPoolVector<int32_t> qualifierList_;
  TPoolVector<int32_t> paramBasicTypes_;
  TPoolVector<int32_t> paramSizes_;
  TPoolVector<const TPoolString*> memberNames_;
  const TPoolString* name_ = nullptr;
  bool userDefined_ = false;
  bool optimize_ = false;
  bool debug_ = false;
  TPragmaTable* pragmaTable_ = nullptr;
  uint8_t parserByte_ = 0;
  bool subroutineTypeDecl_ = false;
};

// Void scalar temporary: the type selection, switch, case and default nodes
// start with.
TType DefaultStatementType();

class TIntermSelection : public TIntermTyped {
 public:
  // Form without a value: the node gets the void statement type, as an if statement needs.
  TIntermSelection(TIntermNode* condition, TIntermNode* trueBlock, TIntermNode* falseBlock, int32_t line = 0)
      : TIntermTyped(DefaultStatementType(), line),
        condition_(condition),
        trueBlock_(trueBlock),
        falseBlock_(falseBlock) {}
  // Form with a value, as a ?: expression needs: the caller passes the result type, and GetType
  // then answers it.
  TIntermSelection(TIntermNode* condition, TIntermNode* trueBlock, TIntermNode* falseBlock, const TType& type,
                   int32_t line = 0)
      : TIntermTyped(type, line), condition_(condition), trueBlock_(trueBlock), falseBlock_(falseBlock) {}

  TIntermSelection* AsSelection() override { return this; }
  virtual TIntermNode* GetCondition() const { return condition_; }
  virtual TIntermNode* GetTrueBlock() const { return trueBlock_; }
  virtual TIntermNode* GetFalseBlock() const { return falseBlock_; }

  bool Visit(TIntermTraverser* traverser, bool pre) override;
  // All three slots count even when a block pointer is null, for example for an if without else.
  size_t ChildCount() const override { return 3; }
  TIntermNode* ChildAt(size_t i) const override;

 private:
  TIntermNode* condition_;
  TIntermNode* trueBlock_;
  TIntermNode* falseBlock_;
};

// Counts as a leaf although it has a condition and a body: ChildCount stays 0, so the common child
// walk never enters them. A traverser that wants the contents has to walk them from OnSwitch.
class TIntermSwitch : public TIntermTyped {
 public:
  // The parameters come condition first, but the members are declared and initialized body first;
  // keep the two orders in mind when editing.
  TIntermSwitch(TIntermNode* condition, TIntermNode* body, int32_t line = 0)
      : TIntermTyped(DefaultStatementType(), line), body_(body), condition_(condition) {}

  TIntermSwitch* AsSwitch() override { return this; }
  TIntermNode* GetBody() const { return body_; }
  TIntermNode* GetCondition() const { return condition_; }

  bool IsTraversalLeaf() const override { return true; }
  void VisitLeaf(TIntermTraverser* traverser) override;

 private:
  TIntermNode* body_;
  TIntermNode* condition_;
};

class TIntermCase : public TIntermTyped {
 public:
  explicit TIntermCase(int32_t label, int32_t line = 0) : TIntermTyped(DefaultStatementType(), line), label_(label) {}

  TIntermCase* AsCase() override { return this; }
  // The label is a plain integer held in the node, not a child expression, so a walk finds no
  // constant node beneath a case.
  int32_t GetLabel() const { return label_; }

  bool IsTraversalLeaf() const override { return true; }
  void VisitLeaf(TIntermTraverser* traverser) override;

 private:
  int32_t label_;
};

class TIntermDefault : public TIntermTyped {
 public:
  explicit TIntermDefault(int32_t line = 0) : TIntermTyped(DefaultStatementType(), line) {}

  TIntermDefault* AsDefault() override { return this; }

  bool IsTraversalLeaf() const override { return true; }
  void VisitLeaf(TIntermTraverser* traverser) override;
};

// Derives from TIntermNode directly, so a loop has no type and AsTyped answers null.
class TIntermLoop : public TIntermNode {
 public:
  TIntermLoop(TIntermNode* body, TIntermTyped* test, TIntermTyped* terminal, bool testFirst, int32_t line = 0)
      : TIntermNode(line), body_(body), test_(test), terminal_(terminal), testFirst_(testFirst) {}

  TIntermLoop* AsLoop() override { return this; }
  TIntermNode* GetBody() const { return body_; }
  TIntermTyped* GetTest() const { return test_; }
  TIntermTyped* GetTerminal() const { return terminal_; }
  bool TestFirst() const { return testFirst_; }

  bool Visit(TIntermTraverser* traverser, bool pre) override;
  // The body, test and terminal slots are counted whether or not their pointers are null.
  size_t ChildCount() const override { return 3; }
  TIntermNode* ChildAt(size_t i) const override;

 private:
  TIntermNode* body_;
  TIntermTyped* test_;
  TIntermTyped* terminal_;
  bool testFirst_;
};

// Control-flow statement whose operator code is kept here and read with GetFlowOp. It is not a
// TIntermOperator, so AsOperator answers null for it.
class TIntermBranch : public TIntermNode {
 public:
  TIntermBranch(int32_t op, TIntermTyped* expression, int32_t line = 0)
      : TIntermNode(line), op_(op), expression_(expression) {}

  TIntermBranch* AsBranch() override { return this; }
  int32_t GetFlowOp() const { return op_; }
  TIntermTyped* GetExpression() const { return expression_; }

  bool Visit(TIntermTraverser* traverser, bool pre) override;
  // A branch without an expression, such as a plain return, has no children; with one, it has a
  // single child at index 0.
  size_t ChildCount() const override { return expression_ == nullptr ? 0 : 1; }
  TIntermNode* ChildAt(size_t i) const override { return i == 0 ? expression_ : nullptr; }

 private:
  int32_t op_;
  TIntermTyped* expression_;
};

// Visitor over the tree. For the operator, selection, loop and branch nodes
// `pre` tells the pre-visit from the post-visit, and the pre-visit's answer
// decides whether the children are visited.
class TIntermTraverser {
 public:
  // By default a traverser gets pre-visits only, left to right. In the initializers the name
  // outside the parentheses is the member and the one inside is the parameter.
  TIntermTraverser(bool preVisit = true, bool postVisit = false, bool rightToLeft = false)
      : preVisit(preVisit), postVisit(postVisit), rightToLeft(rightToLeft) {}
  virtual ~TIntermTraverser() = default;

  // Symbols, constants, switches, cases and defaults are leaves, so their methods have no `pre`
  // argument.
  virtual bool OnSymbol(TIntermSymbol* node) = 0;
  virtual bool OnConstantUnion(TIntermConstantUnion* node) = 0;
  virtual bool OnBinary(bool pre, TIntermBinary* node) = 0;
  virtual bool OnUnary(bool pre, TIntermUnary* node) = 0;
  virtual bool OnSelection(bool pre, TIntermSelection* node) = 0;
  virtual bool OnAggregate(bool pre, TIntermAggregate* node) = 0;
  virtual bool OnLoop(bool pre, TIntermLoop* node) = 0;
  virtual bool OnBranch(bool pre, TIntermBranch* node) = 0;
  virtual bool OnSwitch(TIntermSwitch* node) = 0;
  virtual bool OnCase(TIntermCase* node) = 0;
  virtual bool OnDefault(TIntermDefault* node) = 0;

  // Public and starts at 0; no code in this class changes it.
  int32_t depth = 0;
  bool preVisit;
  bool postVisit;
  bool rightToLeft;
};

// Runs the destructor of every node after the compile (post-order). The
// children of switch, case and default nodes are left alone, and loop and
// branch nodes themselves are not destroyed.
class TRemoveTraverser : public TIntermTraverser {
 public:
  // Asks for post-visits only. Destroying a node before its children were walked would leave the
  // walk reading child pointers from a destroyed object.
  TRemoveTraverser() : TIntermTraverser(false, true, false) {}

  bool OnSymbol(TIntermSymbol* node) override;
  bool OnConstantUnion(TIntermConstantUnion* node) override;
  bool OnBinary(bool pre, TIntermBinary* node) override;
  bool OnUnary(bool pre, TIntermUnary* node) override;
  bool OnSelection(bool pre, TIntermSelection* node) override;
  bool OnAggregate(bool pre, TIntermAggregate* node) override;
  bool OnLoop(bool pre, TIntermLoop* node) override;
  bool OnBranch(bool pre, TIntermBranch* node) override;
  bool OnSwitch(TIntermSwitch* node) override;
  bool OnCase(TIntermCase* node) override;
  bool OnDefault(TIntermDefault* node) override;
};

// Removes a whole tree (null is allowed).
void RemoveTree(TIntermNode* root);

}  // namespace orv::glsl
