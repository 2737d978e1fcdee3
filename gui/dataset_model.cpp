/*
 * Shows an engine dataset as a Qt table by linking to its data source and reading values by row
 * position when the view asks. The link's notifications keep rows_, the row count last announced
 * to the view, in step with the dataset, and the bounds checks of the readers use that count.
 * Cursor moves are passed on as CurrentRowMoved. What a cell yields depends on the kind of its
 * column: text, number, date or an icon chosen by a code.
 */
#include "gui/dataset_model.h"

#include <QMimeData>

#include "engine/common/datetime.h"
#include "engine/dataset/vell_dataset.h"

#include "gui/icons.h"
#include "organizer/schema.h"

namespace kestro {

TDatasetModel::TDatasetModel(TDataSource& source, std::vector<TColumnSpec> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {
  SetDataSource(&source);
  // Reads the count here, so a dataset that is already open shows its rows without waiting for a
  // notification.
  Reset();
}

// Detaches while the members still exist, since a notification arriving later would run callbacks
// that use them.
TDatasetModel::~TDatasetModel() { SetDataSource(nullptr); }

TVellDataset* TDatasetModel::Dataset() const { return dynamic_cast<TVellDataset*>(DataSet()); }

// A non-null field also proves that the dataset is there and open. Text, IntegerAt and data rely
// on this when they call Dataset() without a test.
TField* TDatasetModel::FieldOf(const std::string& name) const {
  TVellDataset* d = Dataset();
  return d != nullptr && d->Active() ? d->FindField(name) : nullptr;
}

void TDatasetModel::Reset() {
  beginResetModel();
  TVellDataset* d = Dataset();
  // The count has to change between the begin and end calls, because views may ask for rows as
  // soon as the reset ends.
  rows_ = d != nullptr && d->Active() ? d->RecordCount() : 0;
  endResetModel();
}

void TDatasetModel::ActiveChanged() { Reset(); }

void TDatasetModel::DataSetChanged() {
  TVellDataset* d = Dataset();
  const int rows = d != nullptr && d->Active() ? d->RecordCount() : 0;
  // A changed count needs a full reset; an equal one just refreshes the cells, which keeps the
  // view's selection and scroll position. Going from 12 rows to 11 resets, while an edit among 12
  // rows refreshes rows 0 to 11.
  if (rows != rows_) {
    Reset();
  } else if (rows_ > 0) {
    emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
  }
  // Comes after a possible reset, which makes views forget their current row.
  emit CurrentRowMoved(CurrentRow());
}

void TDatasetModel::DataSetScrolled(int) { emit CurrentRowMoved(CurrentRow()); }

int TDatasetModel::CurrentRow() const {
  TVellDataset* d = Dataset();
  if (d == nullptr || !d->Active() || d->IsEmpty()) return -1;
  // RecNo counts from 1 and model rows from 0, so record 1 is row 0.
  return d->RecNo() - 1;
}

int TDatasetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int TDatasetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

QString TDatasetModel::Text(int row, const std::string& field) const {
  TField* f = FieldOf(field);
  if (f == nullptr || row < 0 || row >= rows_) return {};
  const TVTblValue v = Dataset()->ValueAt(row, *f);
  return QString::fromStdString(v.isNull ? std::string() : ValueToText(v));
}

// NULL, an unknown field and a row out of range all read as 0, so a row with a NULL mark is not
// marked. The field must hold a whole number, as the integer member is taken without looking at
// the type.
int TDatasetModel::IntegerAt(int row, const std::string& field) const {
  TField* f = FieldOf(field);
  if (f == nullptr || row < 0 || row >= rows_) return 0;
  const TVTblValue v = Dataset()->ValueAt(row, *f);
  return v.isNull ? 0 : int(v.i);
}

bool TDatasetModel::RowMarked(int row) const {
  return !markField_.empty() && IntegerAt(row, markField_) == 1;
}

QVariant TDatasetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_) return {};
  const TColumnSpec& c = columns_[size_t(index.column())];
  const bool icon =
      c.kind == TColumnSpec::Kind::TypeIcon || c.kind == TColumnSpec::Kind::RatingIcon;
  switch (role) {
    case Qt::DisplayRole: {
      if (icon) return {};  // the delegate writes the code in marked rows
      TField* f = FieldOf(c.field);
      if (f == nullptr) return {};
      const TVTblValue v = Dataset()->ValueAt(index.row(), *f);
      if (v.isNull) return QString();
      if (c.kind == TColumnSpec::Kind::Date) {
        // The date part, in the user's short date format.
        TTimeStamp ts;
        // A date field holds its day in the integer member, while a date-time holds milliseconds
        // in the floating one and must be converted first. Any other type, or a failed conversion,
        // leaves the cell blank.
        if (v.type == ftDate)
          ts.date = int32_t(v.i);
        else if (v.type != ftDateTime || !TryMSecsToTimeStamp(v.f, ts))
          return QString();
        return QString::fromStdString(ValueToText(TVTblValue::Date(ts.date)));
      }
      if (c.kind == TColumnSpec::Kind::Number) return qlonglong(v.i);
      return QString::fromStdString(ValueToText(v));
    }
    case Qt::EditRole:
      // Icon columns have no display text, so their code is available through this role: a rating
      // of 3 gives 3 here and nothing for display.
      return icon ? QVariant(IntegerAt(index.row(), c.field)) : data(index, Qt::DisplayRole);
    case Qt::DecorationRole:
      if (c.kind == TColumnSpec::Kind::TypeIcon)
        return TypeIcon(IntegerAt(index.row(), c.field), palette_);
      if (c.kind == TColumnSpec::Kind::RatingIcon)
        return RatingIcon(IntegerAt(index.row(), c.field), palette_);
      return {};
    case Qt::ToolTipRole:
      if (c.kind == TColumnSpec::Kind::TypeIcon)
        return QString::fromUtf8(TypeGridName(IntegerAt(index.row(), c.field)).data());
      if (c.kind == TColumnSpec::Kind::RatingIcon)
        return QString::fromUtf8(RatingGridName(IntegerAt(index.row(), c.field)).data());
      return {};
    case Qt::TextAlignmentRole:
      if (c.kind == TColumnSpec::Kind::Number) return int(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default:
      return {};
  }
}

QVariant TDatasetModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || section < 0 || section >= int(columns_.size())) return {};
  const TColumnSpec& c = columns_[size_t(section)];
  if (role == Qt::DisplayRole) return c.title;
  if (role == Qt::ToolTipRole) return c.hint.isEmpty() ? c.title : c.hint;
  // A rating column without a title shows the icon of rating 5 as its heading.
  if (role == Qt::DecorationRole && c.kind == TColumnSpec::Kind::RatingIcon && c.title.isEmpty())
    return RatingIcon(5, palette_);
  return {};
}

Qt::ItemFlags TDatasetModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TDatasetModel::mimeTypes() const { return {"application/x-kestro-resource"}; }

QMimeData* TDatasetModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty()) return nullptr;
  auto* mime = new QMimeData;
  // The format name must equal kResourceMime of the category tree model, or the tree refuses the
  // drop.
  mime->setData("application/x-kestro-resource",
                QByteArray::number(IntegerAt(indexes.front().row(), "IdRes")));
  return mime;
}

}  // namespace kestro
