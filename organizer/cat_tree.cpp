/*
 * Mirrors the rows of the category table as nodes in memory and ties the selected node to the
 * table's current row. Notices from the table end in Follow, which compares the current row with
 * selected_ and runs OnChange when they differ. AddNode and DropNode write the table first, under
 * TBusy so that their own moves raise no change, then patch nodes_ and roots_, and finish with
 * NodesChanged and Follow. Rebuild reads everything again.
 */
#include "organizer/cat_tree.h"

#include <algorithm>
#include <unordered_set>

#include "engine/dataset/vell_table.h"

#include "organizer/schema.h"

namespace kestro {
namespace {

// Counts a scope of the tree's own moves of TbCat, which must not run the
// change handling half-way.
struct TBusy {
  int& count;
  explicit TBusy(int& c) : count(c) { ++count; }
  ~TBusy() { --count; }
};

}  // namespace

TCatTree::TCatTree(TDataSource& source, TVellTable& table) : table_(table) {
  SetDataSource(&source);
}

TCatTree::~TCatTree() { SetDataSource(nullptr); }

int32_t TCatTree::CurrentRowId() const {
  if (!table_.Active() || table_.IsEmpty()) return 0;
  return table_.FieldByName("IdCat").AsInteger();
}

const TCatTree::Node* TCatTree::Find(int32_t id) const {
  const auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

int32_t TCatTree::HighestId() const {
  int32_t highest = 0;
  for (const auto& [id, node] : nodes_) highest = std::max(highest, id);
  return highest;
}

void TCatTree::Rebuild() {
  nodes_.clear();
  roots_.clear();
  std::vector<int32_t> order;
  if (table_.Active()) {
    TBusy busy(busy_);
    // The scan moves the current row, so its bookmark is taken first and the controls are held off
    // until the row is restored.
    const TBookmark at = table_.GetBookmark();
    table_.DisableControls();
    try {
      TField& id = table_.FieldByName("IdCat");
      TField& parent = table_.FieldByName("IdPrCat");
      TField& name = table_.FieldByName("NmCat");
      for (table_.First(); !table_.Eof(); table_.Next()) {
        Node n;
        n.id = id.AsInteger();
        n.parent = parent.AsInteger();
        n.name = name.AsString();
        // emplace keeps the first row of a repeated IdCat. Later ones stay out of `order`, so no
        // node is linked to its parent twice.
        if (nodes_.emplace(n.id, n).second) order.push_back(n.id);
      }
      if (at != 0 && table_.BookmarkValid(at)) table_.GotoBookmark(at);
    } catch (...) {
      table_.EnableControls();
      throw;
    }
    table_.EnableControls();
  }
  // Children in table order; a parent that does not exist (or the row
  // itself, as a new root has it) makes a root.
  for (int32_t id : order) {
    Node& n = nodes_[id];
    const auto p = nodes_.find(n.parent);
    if (n.parent != 0 && n.parent != id && p != nodes_.end()) {
      p->second.children.push_back(id);
    } else {
      // Only the node is changed to 0; the row keeps the parent it has stored.
      n.parent = 0;
      roots_.push_back(id);
    }
  }
  // Nodes in a cycle of parents are reached from no root: each becomes one.
  std::unordered_set<int32_t> seen;
  std::vector<int32_t> stack(roots_.begin(), roots_.end());
  auto walk = [&] {
    while (!stack.empty()) {
      const int32_t id = stack.back();
      stack.pop_back();
      // Skipping nodes already seen is what ends the walk on a cycle.
      if (!seen.insert(id).second) continue;
      for (int32_t c : nodes_[id].children) stack.push_back(c);
    }
  };
  walk();
  for (int32_t id : order) {
    if (seen.count(id) != 0) continue;
    Node& n = nodes_[id];
    // With 5 under 7 and 7 under 5, and 5 first in the table, 5 is taken out of 7's children and
    // becomes a root. The walk then reaches 7 through it, so 7 stays its child.
    auto& siblings = nodes_[n.parent].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    roots_.push_back(id);
    stack.push_back(id);
    walk();
  }
  // Set directly and not through Follow, so a rebuild alone does not run OnChange.
  selected_ = CurrentRowId();
  NodesChanged();
}

void TCatTree::NodesChanged() {
  if (OnNodesChanged) OnNodesChanged();
}

void TCatTree::ActiveChanged() {
  selected_ = 0;
  if (!table_.Active()) {
    nodes_.clear();
    roots_.clear();
    NodesChanged();
    return;
  }
  Rebuild();
  // Rebuild has just set this to the current row. Clearing it makes Follow see a change, so
  // opening a table with rows runs OnChange, while an empty one gives 0 and does not.
  selected_ = 0;
  Follow();
}

void TCatTree::DataSetScrolled(int) { Follow(); }

void TCatTree::DataSetChanged() { Follow(); }

void TCatTree::Follow() {
  // Notices from our own moves are dropped here; the method that made the moves settles selected_
  // after its guard has ended.
  if (busy_ > 0) return;
  const int32_t id = CurrentRowId();
  if (id == selected_) return;
  selected_ = id;
  if (OnChange) OnChange();
}

bool TCatTree::Select(int32_t id) {
  if (!table_.Active()) return false;
  if (CurrentRowId() == id) {
    Follow();
    return true;
  }
  const bool found = table_.Locate("IdCat", {TVTblValue::Integer(id)}, 0);
  // If a notice from the table has already brought selected_ up to date, this finds equal ids and
  // OnChange does not run twice.
  Follow();
  return found;
}

std::vector<int32_t> TCatTree::Subtree(int32_t id) const {
  std::vector<int32_t> ids{id};
  std::unordered_set<int32_t> seen{id};
  // The list is its own queue: children are appended while `at` advances, which gives the level
  // order. It grows in the loop, so it is walked by index.
  for (size_t at = 0; at < ids.size(); ++at)
    if (const Node* n = Find(ids[at]))
      for (int32_t child : n->children)
        if (seen.insert(child).second) ids.push_back(child);
  return ids;
}

bool TCatTree::IsInSubtree(int32_t id, int32_t ancestor) const {
  // A node that Rebuild lifted out of a cycle keeps its old parent value, so the climb could go
  // round; the step count ends it.
  size_t steps = 0;
  for (const Node* n = Find(id); n != nullptr && steps <= nodes_.size(); ++steps) {
    if (n->id == ancestor) return true;
    if (n->parent == 0 || n->parent == n->id) return false;
    n = Find(n->parent);
  }
  return false;
}

int32_t TCatTree::AddNode(TAddAs as, const std::string& text) {
  const int32_t id = NextCategoryId(HighestId());
  const Node* selected = Find(selected_);
  int32_t parent = id;  // a root keeps its own identifier until the caller clears it
  if (as == TAddAs::Child && selected != nullptr) parent = selected->id;
  // A sibling of a root, or an add with nothing selected, keeps its own id as parent and so
  // becomes a root.
  if (as == TAddAs::Sibling && selected != nullptr && selected->parent != 0 &&
      selected->parent != selected->id)
    parent = selected->parent;
  {
    TBusy busy(busy_);
    table_.Append();
    table_.FieldByName("IdCat").SetAsInteger(id);
    table_.FieldByName("IdPrCat").SetAsInteger(parent);
    table_.FieldByName("NmCat").SetAsString(text);
    table_.Post();
    // The new row must be current here: its name is read back below, and Follow selects whatever
    // row is current.
    if (CurrentRowId() != id) table_.Locate("IdCat", {TVTblValue::Integer(id)}, 0);
  }
  Node n;
  n.id = id;
  // A root's row holds its own id at this point, but the node already uses 0, the mark of a root
  // in memory.
  n.parent = parent == id ? 0 : parent;
  n.name = CurrentRowId() == id ? table_.FieldByName("NmCat").AsString() : text;
  nodes_[id] = n;
  if (n.parent != 0)
    nodes_[n.parent].children.push_back(id);
  else
    roots_.push_back(id);
  NodesChanged();
  Follow();
  return id;
}

bool TCatTree::DropNode(int32_t id, int32_t target, bool copy) {
  const Node* node = Find(id);
  // IsInSubtree also holds for the node itself. Moving a node below its own descendant would close
  // a cycle and cut the branch off from the roots.
  if (node == nullptr || Find(target) == nullptr || IsInSubtree(target, id)) return false;
  if (!copy) {
    if (node->parent == target) return true;
    {
      TBusy busy(busy_);
      // A row that cannot be found ends the move before any node is changed.
      if (!table_.Locate("IdCat", {TVTblValue::Integer(id)}, 0)) return false;
      table_.Edit();
      table_.FieldByName("IdPrCat").SetAsInteger(target);
      table_.Post();
    }
    Node& moved = nodes_[id];
    if (moved.parent != 0) {
      auto& siblings = nodes_[moved.parent].children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    } else {
      roots_.erase(std::remove(roots_.begin(), roots_.end(), id), roots_.end());
    }
    moved.parent = target;
    // The node goes last among its new siblings; table order returns with the next Rebuild.
    nodes_[target].children.push_back(id);
    NodesChanged();
    Follow();
    return true;
  }
  // The subtree level by level, each node once.
  std::vector<int32_t> subtree{id};
  std::unordered_set<int32_t> seen{id};
  for (size_t i = 0; i < subtree.size(); ++i)
    for (int32_t c : nodes_[subtree[i]].children)
      if (seen.insert(c).second) subtree.push_back(c);
  std::unordered_map<int32_t, int32_t> copyOf;
  int32_t next = HighestId();
  {
    TBusy busy(busy_);
    for (int32_t old : subtree) {
      const Node original = nodes_[old];
      const int32_t fresh = NextCategoryId(next++);
      copyOf[old] = fresh;
      // Level order means a parent is copied before its children. Copying 4 with child 6 under 2,
      // when 9 is the highest id, makes 10 under 2 and then 11 under 10.
      const int32_t parent = old == id ? target : copyOf[original.parent];
      // Nodes hold no comment, so it is read from the original's row before Append starts the new
      // one. A null comment is not written to the copy.
      const std::vector<TVTblValue> comment =
          table_.Lookup("IdCat", {TVTblValue::Integer(old)}, "CommCat");
      table_.Append();
      table_.FieldByName("IdCat").SetAsInteger(fresh);
      table_.FieldByName("IdPrCat").SetAsInteger(parent);
      table_.FieldByName("NmCat").SetAsString(original.name);
      if (!comment.empty() && !comment[0].isNull)
        table_.FieldByName("CommCat").SetAsString(comment[0].Text());
      table_.Post();
      Node n;
      n.id = fresh;
      n.parent = parent;
      n.name = original.name;
      nodes_[fresh] = n;
      nodes_[parent].children.push_back(fresh);
    }
    // Back to the selected row, so that Follow finds no change and copying leaves the selection
    // alone.
    if (selected_ != 0) table_.Locate("IdCat", {TVTblValue::Integer(selected_)}, 0);
  }
  NodesChanged();
  Follow();
  return true;
}

// Changes the node only; the caller has to store the name in the table, as DBTViewEdited does.
void TCatTree::SetNodeText(int32_t id, const std::string& text) {
  const auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  it->second.name = text;
  NodesChanged();
}

}  // namespace kestro
