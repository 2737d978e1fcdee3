// TCatTreeModel: the category tree component as a Qt item model. A node's
// internal id is its IdCat. Renaming a node runs the in-place rename, drops
// run the organizer's drop handling: resource rows filed into a category,
// category nodes re-parented (or copied with Ctrl).
#pragma once

#include <QAbstractItemModel>

namespace kestro {

class TFMain;
class TCatTree;

inline constexpr const char* kResourceMime = "application/x-kestro-resource";
inline constexpr const char* kCategoryMime = "application/x-kestro-category";

class TCatTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  TCatTreeModel(TFMain& main, QObject* parent = nullptr);

  QModelIndex IndexOf(int id) const;
  int IdOf(const QModelIndex& index) const;
  // The tree's nodes changed: the model is read again.
  void Rebuilt();

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  const std::vector<int32_t>& Siblings(int parentId) const;
  TFMain& main_;
  TCatTree& tree_;
};

}  // namespace kestro
