// TDatasetModel: a table model over an engine dataset (the resource list,
// the categories of a resource, the sub-categories of the delete dialog).
// Rows are read on demand at their position, without moving the dataset's
// cursor and without copying the list; the model resets when the dataset
// opens, closes or changes, and reports moves of the cursor so that the
// view can follow the current row.
#pragma once

#include <QAbstractTableModel>
#include <QPalette>
#include <functional>
#include <string>
#include <vector>

#include "engine/dataset/dataset_base.h"

namespace kestro {

class TVellDataset;

struct TColumnSpec {
  enum class Kind { Text, Number, Date, TypeIcon, RatingIcon };
  std::string field;
  QString title;
  QString hint;
  int width = 60;  // in the original's pixels; the view scales it
  Kind kind = Kind::Text;
};

class TDatasetModel : public QAbstractTableModel, private TDataLink {
  Q_OBJECT

 public:
  TDatasetModel(TDataSource& source, std::vector<TColumnSpec> columns, QObject* parent = nullptr);
  ~TDatasetModel() override;

  const std::vector<TColumnSpec>& Columns() const { return columns_; }
  // Rows drawn as marked (red): the row's Mark field is 1.
  void SetMarkField(const std::string& field) { markField_ = field; }
  bool RowMarked(int row) const;
  // The value of `field` in `row` ("" past the end).
  QString Text(int row, const std::string& field) const;
  int IntegerAt(int row, const std::string& field) const;
  void SetPalette(const QPalette& palette) { palette_ = palette; }
  // The cursor's row (-1: none).
  int CurrentRow() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

 signals:
  // The dataset's cursor moved to `row`.
  void CurrentRowMoved(int row);

 private:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  TVellDataset* Dataset() const;
  TField* FieldOf(const std::string& name) const;
  void Reset();

  std::vector<TColumnSpec> columns_;
  std::string markField_;
  QPalette palette_;
  int rows_ = 0;
};

}  // namespace kestro
