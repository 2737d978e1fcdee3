/*
 * Finds the resources filed more than once under one address, shows them as a tree of groups and
 * copies, and folds groups into one resource each. Find fills groups_ and Fill builds the tree
 * from it, storing in the rows the indexes of their group and copy; opening or folding a row goes
 * back through those indexes, so groups_ and the tree have to change together. FoldAll works on
 * the window's own thread and lets events through between groups, which is how Stop, Escape or
 * closing reaches it. Database work runs inside main_.Perform, and a false result from it means
 * the step failed.
 */
#include "gui/windows/duplicates_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "gui/icons.h"
#include "gui/views.h"
#include "gui/windows/window_placement.h"
#include "organizer/main_logic.h"

namespace kestro {

namespace {

constexpr const char* kPlace = "Duplicates/Geometry";
// The order has to match the header labels and the order in which Fill adds the items of a row;
// cCount is the number of columns.
enum TColumn { cTitle, cId, cAddress, cCategories, cCount };
constexpr int kGroupRole = Qt::UserRole + 1;  // the row's group
constexpr int kCopyRole = Qt::UserRole + 2;   // the copy in it (-1 on a group's row)

}  // namespace

TDuplicatesWindow::TDuplicatesWindow(QWidget* parent, TFMain& main, QSettings& settings)
    : QWidget(parent, Qt::Window), main_(main), settings_(settings) {
  setObjectName("TDuplicatesWindow");
  setWindowTitle("Find Duplicates");
  resize(840, 460);

  find_ = new QPushButton("&Find again", this);
  find_->setObjectName("find");
  foldOne_ = new QPushButton("F&old group", this);
  foldOne_->setObjectName("foldGroup");
  foldOne_->setToolTip(
      "Make the group's copies one resource, filed in every category any copy was filed in");
  foldOne_->setDefault(true);
  foldAll_ = new QPushButton("Fold &all", this);
  foldAll_->setObjectName("foldAll");
  stop_ = new QPushButton("&Stop", this);
  stop_->setObjectName("stop");
  close_ = new QPushButton("Close", this);
  progress_ = new QProgressBar(this);
  progress_->setObjectName("progress");
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progress_->setFormat("%v of %m");
  progress_->hide();  // shown while all groups are folded
  status_ = new QLabel(this);
  status_->setObjectName("status");

  model_ = new QStandardItemModel(0, cCount, this);
  model_->setHorizontalHeaderLabels({"Title", "Id", "Address", "Categories"});
  sorted_ = new QSortFilterProxyModel(this);
  sorted_->setSourceModel(model_);
  sorted_->setSortCaseSensitivity(Qt::CaseInsensitive);
  tree_ = new QTreeView(this);
  tree_->setObjectName("groups");
  tree_->setModel(sorted_);
  tree_->setSortingEnabled(true);
  // Column -1 makes the proxy keep the source order, so the groups stand as they were found until
  // a header is clicked.
  tree_->sortByColumn(-1, Qt::AscendingOrder);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setAlternatingRowColors(true);
  tree_->setUniformRowHeights(true);
  tree_->setColumnWidth(cTitle, 280);
  tree_->setColumnWidth(cId, 50);
  tree_->setColumnWidth(cAddress, 240);
  KeepSelectionVisible(*tree_);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(find_);
  buttons->addStretch(1);
  buttons->addWidget(foldOne_);
  buttons->addWidget(foldAll_);
  buttons->addWidget(stop_);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_, 1);
  layout->addWidget(progress_);
  layout->addWidget(status_);
  layout->addLayout(buttons);

  connect(find_, &QPushButton::clicked, this, &TDuplicatesWindow::Find);
  connect(foldOne_, &QPushButton::clicked, this, &TDuplicatesWindow::FoldCurrent);
  connect(foldAll_, &QPushButton::clicked, this, &TDuplicatesWindow::FoldAll);
  connect(stop_, &QPushButton::clicked, this, &TDuplicatesWindow::Stop);
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
  connect(tree_, &QAbstractItemView::activated, this, &TDuplicatesWindow::OpenRow);
  // setModel gives the tree its selection model, so this connection has to come after it.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &TDuplicatesWindow::UpdateButtons);
  // Escape stops a running fold first; it closes the window only when none is running.
  new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] { folding_ ? Stop() : (void)close(); });
  UpdateButtons();
}

void TDuplicatesWindow::ShowWindow() {
  ShowAtItsPlace(*this, settings_, kPlace);
  Find();
}

// The search writes to a local vector, so a failed Perform leaves groups_ and the tree as they
// were, still matching each other. It returns at once while FoldAll runs, because that loop is
// walking groups_.
void TDuplicatesWindow::Find() {
  if (folding_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<TDuplicateGroup> groups;
  const bool found = main_.Perform([&] { groups = FindDuplicates(main_.EDb.DatabaseName()); });
  QApplication::restoreOverrideCursor();
  if (!found) return;
  groups_ = std::move(groups);
  Fill();
  size_t copies = 0;
  for (const TDuplicateGroup& g : groups_) copies += g.copies.size();
  status_->setText(groups_.empty() ? "No resource is filed twice under one address."
                                   : QString("%1 groups, %2 resources: a fold keeps the first "
                                             "of each group, filed in all their categories.")
                                         .arg(groups_.size())
                                         .arg(copies));
}

// Climbs from each category to the top, putting each parent's name in front of the names below it;
// a parent of 0 ends the climb. A category Linux whose parent is Software, itself with parent 0,
// gives "Software / Linux".
QString TDuplicatesWindow::Categories(const std::vector<int32_t>& ids) const {
  QStringList paths;
  for (int32_t id : ids) {
    QStringList names;
    for (const TCatTree::Node* n = main_.DBTView.Find(id); n != nullptr;
         n = n->parent != 0 ? main_.DBTView.Find(n->parent) : nullptr)
      names.prepend(QString::fromStdString(n->name));
    paths << names.join(" / ");
  }
  return paths.join("; ");
}

// Rebuilds the tree from groups_, with a bold head row for each group and its copies as child
// rows. The two roles are set on the title items only, so a reader of them has to go to the title
// column first. A group needs at least one copy, since the head takes its title from the first.
void TDuplicatesWindow::Fill() {
  model_->removeRows(0, model_->rowCount());
  // A sort chosen for the earlier groups is dropped, and the new ones appear in the order found.
  tree_->sortByColumn(-1, Qt::AscendingOrder);
  for (size_t g = 0; g < groups_.size(); ++g) {
    const TDuplicateGroup& group = groups_[g];
    QList<QStandardItem*> head;
    auto* title = new QStandardItem(QString("%1 copies of %2")
                                        .arg(group.copies.size())
                                        .arg(QString::fromStdString(group.copies.front().title)));
    title->setData(int(g), kGroupRole);
    title->setData(-1, kCopyRole);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    head << title << new QStandardItem << new QStandardItem(QString::fromStdString(group.key))
         << new QStandardItem;
    for (size_t c = 0; c < group.copies.size(); ++c) {
      const TDuplicateCopy& copy = group.copies[c];
      QList<QStandardItem*> row;
      auto* name = new QStandardItem(QString::fromStdString(copy.title));
      name->setData(int(g), kGroupRole);
      name->setData(int(c), kCopyRole);
      auto* id = new QStandardItem;
      // Stored as a number and not as text, so that Id 9 sorts before Id 10.
      id->setData(copy.id, Qt::DisplayRole);
      row << name << id << new QStandardItem(QString::fromStdString(copy.address))
          << new QStandardItem(Categories(copy.categories));
      title->appendRow(row);
    }
    model_->appendRow(head);
  }
  tree_->expandAll();
  if (model_->rowCount() > 0) tree_->setCurrentIndex(sorted_->index(0, 0));
  // Called here as well for an empty result, where no row is made current.
  UpdateButtons();
}

// The tree hands out indexes of the sorted proxy, while the roles sit on the source items. So the
// index is moved to the title column and mapped to the source before the role is read; this works
// for head rows and copies alike.
int TDuplicatesWindow::GroupOf(const QModelIndex& index) const {
  if (!index.isValid()) return -1;
  const QModelIndex first = sorted_->mapToSource(index.siblingAtColumn(cTitle));
  const QVariant g = model_->itemFromIndex(first)->data(kGroupRole);
  return g.isValid() ? g.toInt() : -1;
}

void TDuplicatesWindow::OpenRow(const QModelIndex& index) {
  const int g = GroupOf(index);
  if (g < 0) return;
  const QModelIndex first = sorted_->mapToSource(index.siblingAtColumn(cTitle));
  const int c = model_->itemFromIndex(first)->data(kCopyRole).toInt();
  // A head row carries -1 as its copy and has no address of its own, so activating it folds the
  // branch in or out.
  if (c < 0) {
    tree_->setExpanded(index, !tree_->isExpanded(index));
    return;
  }
  if (TShellOpener* opener = main_.Ports().opener)
    opener->Open(groups_[size_t(g)].copies[size_t(c)].address);
}

// Folds the group of the current row, whether that row is the head or one of the copies. Find then
// reads the groups again, since the database has changed.
void TDuplicatesWindow::FoldCurrent() {
  const int g = GroupOf(tree_->currentIndex());
  if (g < 0) return;
  if (!main_.Perform([&] { FoldDuplicates(main_, groups_[size_t(g)]); })) return;
  const TDuplicateGroup& group = groups_[size_t(g)];
  // Built before Find, which replaces groups_ and writes a status text of its own; that is also
  // why the text is set after it.
  const QString done = QString("Folded into \"%1\" (Id %2).")
                           .arg(QString::fromStdString(group.copies.front().title))
                           .arg(group.copies.front().id);
  Find();
  status_->setText(done);
}

void TDuplicatesWindow::FoldAll() {
  if (groups_.empty() || folding_) return;
  folding_ = true;
  // Stop sets this flag even when nothing is being folded, as closeEvent does each time, so it has
  // to be cleared here or the loop would end before its first group.
  stopping_ = false;
  UpdateButtons();
  progress_->setRange(0, int(groups_.size()));
  progress_->setValue(0);
  progress_->show();
  size_t folded = 0;
  bool failed = false;
  for (const TDuplicateGroup& group : groups_) {
    // Each group is its own step: Stop or a failure leaves the folded ones
    // folded and the rest as they were.
    QApplication::processEvents();
    // The events just handled may have pressed Stop or closed the window. They can't replace
    // groups_ under the loop, because Find returns while folding_ is set.
    if (stopping_ || !isVisible()) break;
    if (!main_.Perform([&] { FoldDuplicates(main_, group); })) {
      failed = true;
      break;
    }
    progress_->setValue(int(++folded));
  }
  // Has to be cleared before Find below, which would otherwise return without reading the groups
  // that are left.
  folding_ = false;
  progress_->hide();
  // Taken now because Find replaces groups_: with 3 of 10 groups folded, the text should still say
  // "3 of 10".
  const size_t total = groups_.size();
  Find();
  status_->setText(QString("%1 of %2 groups folded%3")
                       .arg(folded)
                       .arg(total)
                       .arg(failed      ? ": a fold failed, the rest are as they were."
                            : stopping_ ? ": stopped."
                                        : "."));
  // Find skips Fill when its search fails, so the buttons are brought up to date here in either
  // case.
  UpdateButtons();
}

void TDuplicatesWindow::UpdateButtons() {
  find_->setEnabled(!folding_);
  foldOne_->setEnabled(!folding_ && GroupOf(tree_->currentIndex()) >= 0);
  foldAll_->setEnabled(!folding_ && !groups_.empty());
  stop_->setEnabled(folding_);
}

// Closing only hides the window. A fold in progress sees the flag, or the hidden window, before
// its next group and ends there.
void TDuplicatesWindow::closeEvent(QCloseEvent* event) {
  Stop();
  KeepPlace(*this, settings_, kPlace);
  event->accept();
}

}  // namespace kestro
