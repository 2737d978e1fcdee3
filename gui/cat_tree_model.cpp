/*
 * Presents the category tree held by the main object to a Qt view without keeping a second copy of
 * the nodes. An index carries the category's id, and the id is looked up in the tree again on
 * every query; id 0 stands for the invisible root. Renames and drops are handed to the main object
 * through Perform, and the model does not alter nodes itself. When the nodes change, Rebuilt must
 * be called, or views go on using rows that no longer match.
 */
#include "gui/cat_tree_model.h"

#include <QMimeData>
#include <algorithm>

#include "organizer/main_logic.h"

namespace kestro {

// tree_ refers to the main object's own tree component, so the main object must outlive this
// model.
TCatTreeModel::TCatTreeModel(TFMain& main, QObject* parent)
    : QAbstractItemModel(parent), main_(main), tree_(main.DBTView) {}

void TCatTreeModel::Rebuilt() {
  beginResetModel();
  endResetModel();
}

// An unknown parent gives one shared empty list, so callers can ask for its size without a null
// test. The result refers into the tree and should not be kept across a change of the nodes.
const std::vector<int32_t>& TCatTreeModel::Siblings(int parentId) const {
  if (parentId == 0) return tree_.Roots();
  const TCatTree::Node* p = tree_.Find(parentId);
  static const std::vector<int32_t> none;
  return p != nullptr ? p->children : none;
}

int TCatTreeModel::IdOf(const QModelIndex& index) const {
  return index.isValid() ? int(index.internalId()) : 0;
}

// The row is the id's position among its siblings, found by a linear search. With siblings 7, 4, 9
// the id 4 gets row 1. An id that is gone gives an invalid index.
QModelIndex TCatTreeModel::IndexOf(int id) const {
  const TCatTree::Node* n = tree_.Find(id);
  if (n == nullptr) return {};
  const std::vector<int32_t>& siblings = Siblings(n->parent);
  const auto it = std::find(siblings.begin(), siblings.end(), id);
  if (it == siblings.end()) return {};
  return createIndex(int(it - siblings.begin()), 0, quintptr(id));
}

QModelIndex TCatTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const std::vector<int32_t>& siblings = Siblings(IdOf(parent));
  if (row >= int(siblings.size())) return {};
  return createIndex(row, 0, quintptr(siblings[size_t(row)]));
}

QModelIndex TCatTreeModel::parent(const QModelIndex& child) const {
  const TCatTree::Node* n = tree_.Find(IdOf(child));
  if (n == nullptr || n->parent == 0) return {};
  return IndexOf(n->parent);
}

// Children hang under column 0 alone, as Qt's tree views expect.
int TCatTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  return int(Siblings(IdOf(parent)).size());
}

int TCatTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TCatTreeModel::data(const QModelIndex& index, int role) const {
  const TCatTree::Node* n = tree_.Find(IdOf(index));
  if (n == nullptr) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) return QString::fromStdString(n->name);
  if (role == Qt::ToolTipRole) return QString::fromStdString(n->name) + QString(" (%1)").arg(n->id);
  return {};
}

bool TCatTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid()) return false;
  const int id = IdOf(index);
  // The rename works on the current row of TbCat: the node being edited.
  if (tree_.Selected() != id) main_.Perform([&] { tree_.Select(id); });
  const bool ok = main_.Perform([&] { main_.DBTViewEdited(value.toString().toStdString()); });
  // Sent after a failed rename too, so that the view reads the stored name again.
  emit dataChanged(index, index);
  return ok;
}

Qt::ItemFlags TCatTreeModel::flags(const QModelIndex& index) const {
  // The empty area takes drops as well, but canDropMimeData then lets resources through and
  // refuses categories.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
         Qt::ItemIsDropEnabled;
}

Qt::DropActions TCatTreeModel::supportedDropActions() const {
  return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions TCatTreeModel::supportedDragActions() const {
  return Qt::MoveAction | Qt::CopyAction;
}

QStringList TCatTreeModel::mimeTypes() const { return {kCategoryMime, kResourceMime}; }

QMimeData* TCatTreeModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty()) return nullptr;
  auto* mime = new QMimeData;
  // The id travels as decimal text, which the drop side reads back with toInt. Just the first
  // index is carried.
  mime->setData(kCategoryMime, QByteArray::number(IdOf(indexes.front())));
  return mime;
}

bool TCatTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                    const QModelIndex& parent) const {
  if (data->hasFormat(kResourceMime)) return true;  // every place accepts a resource
  if (!data->hasFormat(kCategoryMime) || !parent.isValid()) return false;
  const int node = data->data(kCategoryMime).toInt();
  // Putting a category below one of its own descendants would close a loop in the tree, so the
  // target is tested against the dragged node.
  return !tree_.IsInSubtree(IdOf(parent), node);
}

bool TCatTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                 const QModelIndex& parent) {
  const int target = IdOf(parent);
  if (data->hasFormat(kResourceMime)) {
    // The payload is not read: the handler gets the target alone, and 0 means the drop landed
    // outside any category.
    main_.Perform([&] { main_.DBTViewDragDrop(target); });
    return false;  // nothing leaves the grid
  }
  if (!data->hasFormat(kCategoryMime) || target == 0) return false;
  const int node = data->data(kCategoryMime).toInt();
  main_.Perform([&] { main_.DBTViewNodeDrop(node, target, action == Qt::CopyAction); });
  return false;  // the tree rebuilt itself; the view must not remove the source row
}

}  // namespace kestro
