// The main window's data-bound views: the category tree, the resource grid
// with its marked-row drawing and its drag start, the comment editor bound
// to CommRes of TbRes, and the shell opener.
#pragma once

#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>

#include "engine/dataset/dataset_base.h"

#include "gui/tabbing_text_edit.h"
#include "organizer/ports.h"

namespace kestro {

class TFMain;
class TCatTreeModel;
class TDatasetModel;

// The selected rows keep their highlight when the view loses the focus.
void KeepSelectionVisible(QAbstractItemView& view);

// Marked rows in red with white text, except the focused cell; icon
// columns write their code number there.
class TMarkedRowDelegate : public QStyledItemDelegate {
 public:
  TMarkedRowDelegate(TDatasetModel& model, QTableView& view);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  TDatasetModel& model_;
  QTableView& view_;
};

class TResourceGrid : public QTableView {
  Q_OBJECT
 public:
  TResourceGrid(TFMain& main, QWidget* parent);
  void FollowCursor(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void startDrag(Qt::DropActions supported) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  TFMain& main_;
  bool dragAllowed_ = false;
  bool following_ = false;
};

class TCatTreeView : public QTreeView {
  Q_OBJECT
 public:
  TCatTreeView(TFMain& main, QWidget* parent);
  void SetTreeModel(TCatTreeModel* model);
  // Off for a database that can only be read: no drops, no rename.
  void SetChangesAllowed(bool allowed);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool Accepts(const QMimeData* data, const QPoint& at, Qt::KeyboardModifiers mods,
               Qt::DropAction& action) const;
  TFMain& main_;
  TCatTreeModel* model_ = nullptr;
  bool changesAllowed_ = true;
};

// DBREd: shows CommRes of TbRes; typing puts TbRes into edit state.
class TCommentEditor : public TTabbingTextEdit, private TDataLink {
  Q_OBJECT
 public:
  TCommentEditor(TFMain& main, QWidget* parent);
  ~TCommentEditor() override;
  void SetAvailable(bool available);
  // Off for a database that can only be read.
  void SetWritable(bool writable);

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ActiveChanged() override { Show(); }
  void DataSetScrolled(int) override { Show(); }
  void DataSetChanged() override { Show(); }
  void Show();
  void Typed();
  TFMain& main_;
  bool showing_ = false;
  bool available_ = true;
  bool writable_ = true;
};

// The shell's "open": web addresses in the browser, folders in the file
// manager, files in their program, e-mail addresses through mailto:.
class TQtOpener : public TShellOpener {
 public:
  bool Open(const std::string& target) override;
};

}  // namespace kestro
