// TCatTree: the category tree component over TbCat (key IdCat, parent
// IdPrCat, text NmCat). It keeps its nodes, adds a node as a root, a child
// or a sibling by appending a Cat row, rebuilds from the table keeping the
// current row, keeps its selected node and the current row of TbCat in
// step, and runs the change handling when the selection changes. The
// desktop tree view and the command line are views over it.
//
// Nodes are held by identifier; a damaged table whose parents form a cycle
// still shows every category (a node that no root reaches becomes a root).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/dataset/dataset_base.h"

namespace kestro {

class TVellTable;

class TCatTree : private TDataLink {
 public:
  struct Node {
    int32_t id = 0;
    int32_t parent = 0;  // 0: a root
    std::string name;
    std::vector<int32_t> children;  // in table order
  };
  enum class TAddAs { Root, Child, Sibling };

  // `source` feeds the tree from TbCat.
  TCatTree(TDataSource& source, TVellTable& table);
  ~TCatTree() override;

  // The change handling (DBTViewChange): runs after the selected node
  // changed and TbCat's current row is that node's.
  std::function<void()> OnChange;
  // The nodes changed (for views over the tree).
  std::function<void()> OnNodesChanged;

  // Rebuilds every node from TbCat, keeping the current row.
  void Rebuild();
  const std::vector<int32_t>& Roots() const { return roots_; }
  const Node* Find(int32_t id) const;
  size_t Count() const { return nodes_.size(); }
  int32_t Selected() const { return selected_; }
  // Selects the node by making its row current; false when there is none.
  bool Select(int32_t id);
  // Appends a Cat row (IdCat one above the highest node, at least 1;
  // IdPrCat the parent's, for a root its own) and selects it.
  int32_t AddNode(TAddAs as, const std::string& text);
  // `id` and the categories below it, level by level, each level in table
  // order (never loops).
  std::vector<int32_t> Subtree(int32_t id) const;
  // Whether `id` is `ancestor` or lies below it (never loops).
  bool IsInSubtree(int32_t id, int32_t ancestor) const;
  int32_t HighestId() const;
  // Drops the node `id` on `target`: re-parents it through TbCat, or with
  // `copy` adds copies of its subtree under the target with new
  // identifiers. Refused (false) onto itself or a descendant.
  bool DropNode(int32_t id, int32_t target, bool copy);
  // The node's text was edited in place.
  void SetNodeText(int32_t id, const std::string& text);
  // The current row's IdCat (0 when the table is closed or empty).
  int32_t CurrentRowId() const;

 private:
  void ActiveChanged() override;
  void DataSetScrolled(int distance) override;
  void DataSetChanged() override;
  void Follow();
  void Link();
  void NodesChanged();

  TVellTable& table_;
  std::unordered_map<int32_t, Node> nodes_;
  std::vector<int32_t> roots_;
  int32_t selected_ = 0;
  int busy_ = 0;  // our own moves of TbCat
};

}  // namespace kestro
