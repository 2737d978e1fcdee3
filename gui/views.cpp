/*
 * Connects the main window's views with TFMain and its datasets. The grid and QryRes follow each
 * other: currentChanged moves the record to the row, FollowCursor moves the row to the record, and
 * following_ keeps the second from triggering the first. The comment editor does the same with
 * TbRes through Show and Typed, guarded by showing_. A drag starts in the grid or the tree, is
 * judged by the tree's Accepts at each move and again at the drop, and ends in a call to TFMain,
 * which makes the change.
 */
#include "gui/views.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDrag>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>

#include "gui/cat_tree_model.h"
#include "gui/dataset_model.h"
#include "gui/icons.h"
#include "organizer/main_logic.h"

namespace kestro {

namespace {

// A rounded label with an icon and a text, drawn for the screen's scale.
QPixmap DragLabel(const QIcon& icon, const QString& text, const QFont& font,
                  const QPalette& palette, qreal ratio) {
  const QFontMetrics fm(font);
  // Longer titles are cut with an ellipsis at about 40 average characters, so the label stays
  // small.
  const QString shown = fm.elidedText(text, Qt::ElideRight, 40 * fm.averageCharWidth());
  const int side = fm.height();
  // The 18 spare pixels are 5 before the icon, 6 between icon and text and 7 after the text. A
  // font height of 16 and a text 100 wide give 134 by 24.
  const QSize size(side + fm.horizontalAdvance(shown) + 18, side + 8);
  // The pixmap is allocated in device pixels, 268 by 48 for that size at ratio 2, while the
  // painting below stays in logical units.
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(palette.color(QPalette::Mid));
  p.setBrush(palette.color(QPalette::ToolTipBase));
  // The half-pixel inset centres the one-pixel outline on whole pixels; otherwise antialiasing
  // would blur it.
  p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
  icon.paint(&p, QRect(5, 4, side, side));
  p.setFont(font);
  p.setPen(palette.color(QPalette::ToolTipText));
  p.drawText(QRect(side + 11, 0, size.width() - side - 11, size.height()), Qt::AlignVCenter, shown);
  return pixmap;
}

}  // namespace

// ---- marked rows -----------------------------------------------------------------------------

TMarkedRowDelegate::TMarkedRowDelegate(TDatasetModel& model, QTableView& view)
    : QStyledItemDelegate(&view), model_(model), view_(view) {}

// Draws marked rows itself and leaves the others to the base class. The current index is read from
// the view at each paint, so the view has to repaint a row when its mark changes.
void TMarkedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  // The focused cell is the grid's own drawing, also on a marked row and
  // when the grid is not focused, so that the current cell never hides.
  const bool focused = index == view_.currentIndex();
  if (!model_.RowMarked(index.row()) || focused) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  painter->save();
  // The rest of a marked current row is a darker red: the row shows.
  const bool currentRow = index.row() == view_.currentIndex().row();
  painter->fillRect(option.rect, currentRow ? QColor(0x80, 0x00, 0x00) : QColor(0xd0, 0x10, 0x10));
  painter->setPen(Qt::white);
  const TColumnSpec& c = model_.Columns()[size_t(index.column())];
  const bool icon =
      c.kind == TColumnSpec::Kind::TypeIcon || c.kind == TColumnSpec::Kind::RatingIcon;
  // Icon columns are written as their number, taken from the edit role; the other columns use
  // their display text.
  const QString text = icon ? QString::number(index.data(Qt::EditRole).toInt())
                            : index.data(Qt::DisplayRole).toString();
  // Three pixels stay free on both sides, and the text is shortened to the width that remains.
  const QRect r = option.rect.adjusted(3, 0, -3, 0);
  const int align = c.kind == TColumnSpec::Kind::Number ? Qt::AlignRight | Qt::AlignVCenter
                                                        : Qt::AlignLeft | Qt::AlignVCenter;
  painter->drawText(r, align, option.fontMetrics.elidedText(text, Qt::ElideRight, r.width()));
  painter->restore();
}

// ---- resource grid ---------------------------------------------------------------------------

void KeepSelectionVisible(QAbstractItemView& view) {
  QPalette p = view.palette();
  // Background and text colour are copied together, so that the selected text stays readable on
  // its highlight. A palette set on the view later replaces both.
  p.setColor(QPalette::Inactive, QPalette::Highlight,
             p.color(QPalette::Active, QPalette::Highlight));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText,
             p.color(QPalette::Active, QPalette::HighlightedText));
  view.setPalette(p);
}

TResourceGrid::TResourceGrid(TFMain& main, QWidget* parent) : QTableView(parent), main_(main) {
  setObjectName("DBG");
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // With no edit trigger, a double click is free to open the resource.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setAlternatingRowColors(true);
  setWordWrap(false);
  // Tab moves on to the next field of the window, not from cell to cell.
  setTabKeyNavigation(false);
  KeepSelectionVisible(*this);
}

void TResourceGrid::mousePressEvent(QMouseEvent* event) {
  // The core is asked before the base class handles the press, because that may change the current
  // row and so move the record of QryRes. The answer is kept for startDrag, which Qt calls later,
  // once the mouse has moved far enough.
  dragAllowed_ = main_.DBGMouseDown(event->button() == Qt::LeftButton);
  QTableView::mousePressEvent(event);
}

void TResourceGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  dragAllowed_ = false;  // the double click opens, it drags nothing
  // The base handler is not called. A double click on the empty area below the rows gives an
  // invalid index and opens nothing.
  if (event->button() == Qt::LeftButton && indexAt(event->pos()).isValid())
    main_.Perform([&] { main_.ActOpenIEExecute(); });
  dragAllowed_ = main_.DBGMouseDown(false);
}

// Qt calls this when the mouse has moved far enough with the button down. A permission serves for
// one drag only: it is cleared here and set again by the next press.
void TResourceGrid::startDrag(Qt::DropActions supported) {
  if (!dragAllowed_) return;
  dragAllowed_ = false;
  // If the core's start step does not succeed, no drag begins.
  if (!main_.Perform([&] { main_.DBGStartDrag(); })) return;
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.isEmpty() || model() == nullptr) return;
  auto* drag = new QDrag(this);
  // The drag object takes over the mime data, so it is not deleted here.
  drag->setMimeData(model()->mimeData(rows));
  // A small label of the resource (its icon and title), not the whole row
  // laid over the tree it is dropped on.
  const TDataSet& q = main_.QryRes;
  // The label reads the current record of QryRes, which currentChanged has already moved to the
  // selected row.
  const QString title = QString::fromStdString(q.FieldByName("NmRes").AsString());
  const QIcon icon = TypeIcon(q.FieldByName("TypeRes").AsInteger(), palette());
  drag->setPixmap(DragLabel(icon, title, font(), palette(), devicePixelRatioF()));
  // A negative hot spot places the label 12 pixels right of the pointer and 4 below it, so the
  // drop place stays visible.
  drag->setHotSpot(QPoint(-12, -4));
  // The result is ignored: whatever the target did, the grid removes no row.
  drag->exec(supported | Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

void TResourceGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Stops when FollowCursor made the change, when no cell is current, and when only the column
  // changed, since the record is then the same.
  if (following_ || !current.isValid() || current.row() == previous.row()) return;
  // The grid's row is the current row of QryRes: the comment and the
  // category list follow it.
  TDataSet& q = main_.QryRes;
  // Records count from 1 and rows from 0, so row 4 is record 5. A record that is already current
  // is not set again.
  if (q.Active() && q.RecNo() != current.row() + 1)
    main_.Perform([&] { q.SetRecNo(current.row() + 1); });
}

// Shows a zero-based row as current without moving the dataset; a negative row clears the
// selection. following_ has to be set before the selection changes, because currentChanged runs
// inside that call.
void TResourceGrid::FollowCursor(int row) {
  if (model() == nullptr) return;
  following_ = true;
  // The current column is kept; when no cell is current its column is -1, and column 0 is used.
  const QModelIndex at = model()->index(row, std::max(currentIndex().column(), 0));
  if (row < 0) {
    selectionModel()->clear();
  } else if (at != currentIndex()) {
    selectionModel()->setCurrentIndex(
        at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(at);
  }
  following_ = false;
}

// ---- category tree ---------------------------------------------------------------------------

TCatTreeView::TCatTreeView(TFMain& main, QWidget* parent) : QTreeView(parent), main_(main) {
  setObjectName("DBTView");
  setHeaderHidden(true);
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setDropIndicatorShown(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  KeepSelectionVisible(*this);
}

// Use this rather than setModel alone: model_ is needed to turn a place in the tree into a
// category id, and while it is null nothing can be dropped.
void TCatTreeView::SetTreeModel(TCatTreeModel* model) {
  model_ = model;
  setModel(model);
}

// The flag closes the drop path and the edit triggers close the rename path, so both have to
// change together. The triggers for true are those set in the constructor.
void TCatTreeView::SetChangesAllowed(bool allowed) {
  changesAllowed_ = allowed;
  setEditTriggers(allowed ? QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked
                          : QAbstractItemView::NoEditTriggers);
}

void TCatTreeView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) return;  // Delete deletes nothing here
  QTreeView::keyPressEvent(event);
}

// Decides whether a drop at this place is allowed, and sets action only when it returns true. A
// category needs a target with a nonzero id that is not in its own subtree, or it would end up
// beneath itself.
bool TCatTreeView::Accepts(const QMimeData* data, const QPoint& at, Qt::KeyboardModifiers mods,
                           Qt::DropAction& action) const {
  if (!changesAllowed_) return false;
  if (data->hasFormat(kResourceMime)) {
    action = Qt::CopyAction;
    return true;  // every place of the tree takes a resource
  }
  if (!data->hasFormat(kCategoryMime) || model_ == nullptr) return false;
  const int target = model_->IdOf(indexAt(at));
  const int node = data->data(kCategoryMime).toInt();
  if (target == 0 || main_.DBTView.IsInSubtree(target, node)) return false;
  // Holding Ctrl copies the category; otherwise it is moved.
  action = (mods & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
  return true;
}

void TCatTreeView::dragEnterEvent(QDragEnterEvent* event) {
  // Only the kind of data is checked here, as the pointer may enter over a bad place and go on to
  // a good one. If the enter were ignored, Qt would send no moves to judge.
  if (changesAllowed_ &&
      (event->mimeData()->hasFormat(kResourceMime) || event->mimeData()->hasFormat(kCategoryMime)))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TCatTreeView::dragMoveEvent(QDragMoveEvent* event) {
  QTreeView::dragMoveEvent(event);  // auto-scroll and the indicator
  Qt::DropAction action = Qt::MoveAction;
  // The base class has already accepted or ignored the event by its own rules; this answer
  // replaces that one.
  if (Accepts(event->mimeData(), event->position().toPoint(), event->modifiers(), action)) {
    event->setDropAction(action);
    event->accept();
  } else {
    event->ignore();
  }
}

void TCatTreeView::dropEvent(QDropEvent* event) {
  Qt::DropAction action = Qt::MoveAction;
  const QPoint at = event->position().toPoint();
  // Checked again, because the place and the keys may have changed since the last move. The base
  // class is not called, so the model's own drop handling does not run.
  if (model_ == nullptr || !Accepts(event->mimeData(), at, event->modifiers(), action)) {
    event->ignore();
    return;
  }
  const int target = model_->IdOf(indexAt(at));
  const QMimeData* data = event->mimeData();
  // Nothing is removed from where the drag came from: the core did it all.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  if (data->hasFormat(kResourceMime)) {
    main_.Perform([&] { main_.DBTViewDragDrop(target); });
  } else {
    const int node = data->data(kCategoryMime).toInt();
    // The local action still holds the copy or move that Accepts chose; the event's action cannot
    // be used, as it was set to copy above.
    main_.Perform([&] { main_.DBTViewNodeDrop(node, target, action == Qt::CopyAction); });
  }
}

// ---- comment editor --------------------------------------------------------------------------

TCommentEditor::TCommentEditor(TFMain& main, QWidget* parent)
    : TTabbingTextEdit(parent), main_(main) {
  setObjectName("DBREd");
  SetDataSource(&main.DSTbRes);
  // Connected after the data source is set, so a text shown during the link-up is not taken for
  // typing.
  connect(this, &QPlainTextEdit::textChanged, this, &TCommentEditor::Typed);
}

// Leaves the data source while the editor is still whole, so no dataset notice can reach Show
// during destruction.
TCommentEditor::~TCommentEditor() { SetDataSource(nullptr); }

void TCommentEditor::Show() {
  TDataSet& t = main_.TbRes;
  if (t.State() == dsEdit || t.State() == dsInsert) return;  // the user's own typing
  // setPlainText emits textChanged at once, and without the flag Typed would put the dataset into
  // edit state just for showing a record.
  showing_ = true;
  setPlainText(t.Active() && !t.IsEmpty()
                   ? QString::fromStdString(t.FieldByName("CommRes").AsString())
                   : QString());
  showing_ = false;
}

// Writes the whole text to the field at each change by the user. The first change takes the
// dataset from browse to edit; from then on Show returns early, so notices caused by the write do
// not reset the text or the cursor.
void TCommentEditor::Typed() {
  if (showing_ || isReadOnly()) return;
  TDataSet& t = main_.TbRes;
  if (!t.Active() || t.IsEmpty()) return;
  main_.Perform([&] {
    if (t.State() == dsBrowse) t.Edit();
    t.FieldByName("CommRes").SetAsString(toPlainText().toStdString());
  });
}

void TCommentEditor::focusOutEvent(QFocusEvent* event) {
  // Runs at each loss of focus, also to a menu or another window and also when nothing was typed.
  TTabbingTextEdit::focusOutEvent(event);
  main_.Perform([&] { main_.DBREdExit(); });
}

// The editor is writable only when both flags are true. They are kept apart so that a change of
// one does not undo the other: making a resource available does not unlock a read-only database.
void TCommentEditor::SetWritable(bool writable) {
  writable_ = writable;
  setReadOnly(!(available_ && writable_));
}

void TCommentEditor::SetAvailable(bool available) {
  available_ = available;
  setReadOnly(!(available_ && writable_));
  QPalette p = palette();
  // Not found: the text is drawn in the background colour, so no other
  // resource's comment shows.
  p.setColor(QPalette::Text,
             available ? QApplication::palette().color(QPalette::Text) : p.color(QPalette::Base));
  // The text colour comes from the application's palette on the way back, as the editor's own may
  // hold the hiding colour.
  setPalette(p);
}

// ---- opener ----------------------------------------------------------------------------------

bool TQtOpener::Open(const std::string& target) {
  const QString t = QString::fromStdString(target).trimmed();
  QUrl url;
  // The part before the @ may hold no colon or slash, so a web address with a user name in it is
  // not taken for e-mail.
  static const QRegularExpression email("^[^@\\s/:]+@[^@\\s/]+\\.[^@\\s/]+$");
  if (email.match(t).hasMatch()) {
    url = QUrl("mailto:" + t);
  } else if (QFileInfo::exists(t)) {
    // Existing files and folders come before web addresses. A relative name is made absolute,
    // since a file URL needs the full path.
    url = QUrl::fromLocalFile(QFileInfo(t).absoluteFilePath());
  } else {
    // Guesses the missing scheme, so a bare host name becomes an http address.
    url = QUrl::fromUserInput(t);
  }
  // A text that gives no valid URL returns false without the desktop being asked.
  return url.isValid() && QDesktopServices::openUrl(url);
}

}  // namespace kestro
