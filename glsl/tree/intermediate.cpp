/*
 * Walks the syntax tree with an explicit stack and hands each node to the matching traverser hook.
 * Enter deals with a node on arrival, RunFrames feeds it the children one by one, and a post-visit
 * follows once they are done. The traverser carries the settings and the current depth, which
 * rises with each pushed frame and falls with each popped one. Tree removal is built on the same
 * walk and destroys nodes through the hooks.
 */
#include "glsl/tree/intermediate.h"

#include <vector>

namespace orv::glsl {

namespace {

struct Frame {
  TIntermNode* node;
  size_t next;  // children already taken
};

// Enters a node: a leaf is handed to its visit; any other node gets its
// pre-visit and, unless refused, a frame for its children.
void Enter(TIntermNode* node, TIntermTraverser* traverser, std::vector<Frame>& stack) {
  if (node->IsTraversalLeaf()) {
    node->VisitLeaf(traverser);
    return;
  }
  // A refused node gets no frame, so its children and its post-visit are both skipped, and depth
  // stays balanced.
  if (traverser->preVisit && !node->Visit(traverser, true)) return;
  ++traverser->depth;
  stack.push_back({node, 0});
}

// Iterative traversal: deep expression chains (a + b + c + ... with 10^5
// terms) must not exhaust the call stack.
void RunFrames(std::vector<Frame>& stack, TIntermTraverser* traverser) {
  while (!stack.empty()) {
    Frame& frame = stack.back();
    TIntermNode* child = nullptr;
    const size_t count = frame.node->ChildCount();
    // Null children, such as an absent else block, are passed over here, so ChildAt may return
    // null for any empty slot.
    while (child == nullptr && frame.next < count) {
      // With three children, right-to-left order maps next 0, 1, 2 to index 2, 1, 0.
      const size_t index = traverser->rightToLeft ? count - 1 - frame.next : frame.next;
      ++frame.next;
      child = frame.node->ChildAt(index);
    }
    if (child != nullptr) {
      Enter(child, traverser, stack);  // may reallocate the stack; frame is not used after this
      continue;
    }
    // Copied out first because pop_back ends the life of `frame`.
    TIntermNode* node = frame.node;
    stack.pop_back();
    --traverser->depth;
    // Nothing touches the node after this call, so the hook may destroy it; its parent is still
    // intact, as its own post-visit comes later.
    if (traverser->postVisit) node->Visit(traverser, false);
  }
}

void TraverseIteratively(TIntermNode* root, TIntermTraverser* traverser) {
  std::vector<Frame> stack;
  Enter(root, traverser, stack);
  RunFrames(stack, traverser);
}

}  // namespace

void TIntermNode::Traverse(TIntermTraverser* traverser) { TraverseIteratively(this, traverser); }

// For a node whose pre-visit is already settled: it pushes the frame itself, without asking Visit,
// and raises depth by hand to match the decrement in RunFrames.
void TIntermNode::TraverseChildrenAndPostVisit(TIntermTraverser* traverser) {
  std::vector<Frame> stack;
  ++traverser->depth;
  stack.push_back({this, 0});
  RunFrames(stack, traverser);
}

TType DefaultOperatorType() { return TType(kTypeFloat, kQualTemporary); }
TType DefaultStatementType() { return TType(kTypeVoid, kQualTemporary); }

// Leaf hooks return a result too, but it is dropped here: with no frame pushed, there is no
// descent to refuse.
void TIntermConstantUnion::VisitLeaf(TIntermTraverser* traverser) { traverser->OnConstantUnion(this); }
void TIntermSymbol::VisitLeaf(TIntermTraverser* traverser) { traverser->OnSymbol(this); }
void TIntermSwitch::VisitLeaf(TIntermTraverser* traverser) { traverser->OnSwitch(this); }
void TIntermCase::VisitLeaf(TIntermTraverser* traverser) { traverser->OnCase(this); }
void TIntermDefault::VisitLeaf(TIntermTraverser* traverser) { traverser->OnDefault(this); }

bool TIntermBinary::Visit(TIntermTraverser* traverser, bool pre) { return traverser->OnBinary(pre, this); }

TIntermNode* TIntermBinary::ChildAt(size_t i) const {
  switch (i) {
    case 0:
      return left_;
    case 1:
      return right_;
    default:
      return nullptr;
  }
}

bool TIntermUnary::Visit(TIntermTraverser* traverser, bool pre) { return traverser->OnUnary(pre, this); }

TIntermAggregate::~TIntermAggregate() {
  if (pragmaTable_ != nullptr) {
    pragmaTable_->~TPragmaTable();
    pragmaTable_ = nullptr;
  }
}

void TIntermAggregate::AppendMemberNames(const TType& structType) {
  const TTypeList* fields = structType.StructFields();
  if (fields == nullptr) return;
  // Takes direct fields only, without descending into nested structures, and adds to the names
  // already there. Entries without a type are skipped, so positions may not match field indices.
  for (const TTypeLine& field : *fields)
    if (field.type != nullptr) memberNames_.push_back(field.type->FieldNameString());
}

void TIntermAggregate::SetPragmaTable(const TPragmaTable& table) {
  // The old table is destroyed before the copy is made, so `table` must not refer to the one this
  // node holds.
  if (pragmaTable_ != nullptr) pragmaTable_->~TPragmaTable();
  pragmaTable_ = PoolMake<TPragmaTable>(table);
}

bool TIntermAggregate::Visit(TIntermTraverser* traverser, bool pre) { return traverser->OnAggregate(pre, this); }

bool TIntermSelection::Visit(TIntermTraverser* traverser, bool pre) { return traverser->OnSelection(pre, this); }

TIntermNode* TIntermSelection::ChildAt(size_t i) const {
  switch (i) {
    case 0:
      return condition_;
    case 1:
      return trueBlock_;
    case 2:
      return falseBlock_;
    default:
      return nullptr;
  }
}

bool TIntermLoop::Visit(TIntermTraverser* traverser, bool pre) { return traverser->OnLoop(pre, this); }

TIntermNode* TIntermLoop::ChildAt(size_t i) const {
  switch (i) {
    case 0:
      return test_;
    case 1:
      return body_;
    case 2:
      return terminal_;
    default:
      return nullptr;
  }
}

bool TIntermBranch::Visit(TIntermTraverser* traverser, bool pre) { return traverser->OnBranch(pre, this); }

bool TRemoveTraverser::OnSymbol(TIntermSymbol* node) {
  node->~TIntermSymbol();
  return false;
}

bool TRemoveTraverser::OnConstantUnion(TIntermConstantUnion* node) {
  node->~TIntermConstantUnion();
  return false;
}

bool TRemoveTraverser::OnBinary(bool pre, TIntermBinary* node) {
  // Destruction waits for the post-visit because the walk still reads the child pointers from this
  // node until then. The false result would stop the descent on a pre-visit, so removal depends on
  // running with pre-visits off and post-visits on. Only the destructor runs; no memory is freed
  // here.
  if (!pre) node->~TIntermBinary();
  return false;
}

bool TRemoveTraverser::OnUnary(bool pre, TIntermUnary* node) {
  if (!pre) node->~TIntermUnary();
  return false;
}

bool TRemoveTraverser::OnSelection(bool pre, TIntermSelection* node) {
  if (!pre) node->~TIntermSelection();
  return false;
}

bool TRemoveTraverser::OnAggregate(bool pre, TIntermAggregate* node) {
  if (!pre) node->~TIntermAggregate();
  return false;
}

bool TRemoveTraverser::OnLoop(bool, TIntermLoop*) { return false; }
bool TRemoveTraverser::OnBranch(bool, TIntermBranch*) { return false; }

bool TRemoveTraverser::OnSwitch(TIntermSwitch* node) {
  node->~TIntermSwitch();
  return false;
}

bool TRemoveTraverser::OnCase(TIntermCase* node) {
  node->~TIntermCase();
  return false;
}

bool TRemoveTraverser::OnDefault(TIntermDefault* node) {
  node->~TIntermDefault();
  return false;
}

// Accepts null. Afterwards the caller must not use the tree, since the root is visited like any
// other node.
void RemoveTree(TIntermNode* root) {
  if (root == nullptr) return;
  TRemoveTraverser remover;
  root->Traverse(&remover);
}

}  // namespace orv::glsl
