/*
 * Checks the addresses of a chosen set of resources on a worker thread and lists the results,
 * whose permanent moves can then be written to the database. Start gathers the targets and
 * launches the worker; each result is queued to the window's thread, where Add appends it, and
 * Done joins the worker and marks the failed links. The worker counts as running from Start until
 * that join, which is what Running reports and the buttons follow. Rows carry their index into
 * results_, so the grid can be sorted freely while the results stay in the order they came.
 */
#include "gui/windows/link_check_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <map>

#include "gui/views.h"
#include "gui/windows/window_placement.h"
#include "organizer/main_logic.h"

namespace kestro {

namespace {

constexpr const char* kPlace = "LinkCheck/Geometry";
// The order has to match the header labels and the order in which Add fills a row; cCount is the
// number of columns.
enum TColumn { cResult, cCode, cTitle, cAddress, cDetail, cCount };
constexpr int kResultRole = Qt::UserRole + 1;  // the row's index into the results

// Every status without a case of its own gets the warning sign, including one added to the enum
// later.
QIcon StatusIcon(const QStyle& style, TLinkStatus status) {
  switch (status) {
    case TLinkStatus::Fine:
      return style.standardIcon(QStyle::SP_DialogApplyButton);
    case TLinkStatus::Moved:
      return style.standardIcon(QStyle::SP_ArrowRight);
    case TLinkStatus::NotChecked:
      return style.standardIcon(QStyle::SP_MessageBoxQuestion);
    default:
      return style.standardIcon(QStyle::SP_MessageBoxWarning);
  }
}

}  // namespace

TLinkCheckWindow::TLinkCheckWindow(QWidget* parent, TFMain& main, QSettings& settings)
    : QWidget(parent, Qt::Window), main_(main), settings_(settings) {
  setObjectName("TLinkCheckWindow");
  setWindowTitle("Check Links");
  resize(760, 460);

  scope_ = new QComboBox(this);
  scope_->setObjectName("scope");
  // Start casts the chosen position straight to TLinkScope, so these entries have to stay in the
  // order of that enum's values.
  scope_->addItems({"The current category", "The current category and its subtree",
                    "The marked resources", "All resources"});
  auto* scopeLabel = new QLabel("Chec&k:", this);
  scopeLabel->setBuddy(scope_);
  connections_ = new QSpinBox(this);
  connections_->setObjectName("connections");
  connections_->setRange(1, 64);
  // The range is set first, so a stored number outside it is clamped: 100 becomes 64. With nothing
  // stored, 16 is used.
  connections_->setValue(settings_.value("LinkCheck/Connections", 16).toInt());
  auto* connectionsLabel = new QLabel("Co&nnections:", this);
  connectionsLabel->setBuddy(connections_);
  timeout_ = new QSpinBox(this);
  timeout_->setObjectName("timeout");
  timeout_->setRange(1, 300);
  timeout_->setSuffix(" s");
  timeout_->setValue(settings_.value("LinkCheck/Timeout", 15).toInt());
  auto* timeoutLabel = new QLabel("&Timeout:", this);
  timeoutLabel->setBuddy(timeout_);
  check_ = new QPushButton("&Check", this);
  check_->setObjectName("check");
  check_->setDefault(true);
  stop_ = new QPushButton("&Stop", this);
  stop_->setObjectName("stop");

  progress_ = new QProgressBar(this);
  progress_->setObjectName("progress");
  // A range of 0 to 0 would turn the bar into a moving busy sign, so the maximum is at least 1,
  // here and in Start.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progress_->setFormat("%v of %m");

  model_ = new QStandardItemModel(0, cCount, this);
  model_->setHorizontalHeaderLabels(
      {"Result", "Code", "Title", "Address", "New address or reason"});
  sorted_ = new QSortFilterProxyModel(this);
  sorted_->setSourceModel(model_);
  sorted_->setSortCaseSensitivity(Qt::CaseInsensitive);
  grid_ = new QTableView(this);
  grid_->setObjectName("results");
  grid_->setModel(sorted_);
  grid_->setSortingEnabled(true);
  grid_->sortByColumn(-1, Qt::AscendingOrder);  // the checking order until a header is clicked
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setAlternatingRowColors(true);
  grid_->setWordWrap(false);
  grid_->setTabKeyNavigation(false);
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
  grid_->horizontalHeader()->setStretchLastSection(true);
  grid_->setColumnWidth(cResult, 130);
  grid_->setColumnWidth(cCode, 50);
  grid_->setColumnWidth(cTitle, 160);
  grid_->setColumnWidth(cAddress, 220);
  KeepSelectionVisible(*grid_);

  status_ = new QLabel(this);
  status_->setObjectName("status");
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  apply_ = new QPushButton("&Apply moves", this);
  apply_->setObjectName("apply");
  apply_->setToolTip(
      "Put the new address of each permanently moved resource (the selected ones, or all) into "
      "the database");
  close_ = new QPushButton("Close", this);

  auto* top = new QHBoxLayout;
  top->addWidget(scopeLabel);
  top->addWidget(scope_, 1);
  top->addSpacing(8);
  top->addWidget(connectionsLabel);
  top->addWidget(connections_);
  top->addSpacing(8);
  top->addWidget(timeoutLabel);
  top->addWidget(timeout_);
  top->addSpacing(8);
  top->addWidget(check_);
  top->addWidget(stop_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status_, 1);
  bottom->addWidget(apply_);
  bottom->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(progress_);
  layout->addWidget(grid_, 1);
  layout->addLayout(bottom);

  connect(check_, &QPushButton::clicked, this, &TLinkCheckWindow::Start);
  connect(stop_, &QPushButton::clicked, this, &TLinkCheckWindow::Stop);
  connect(apply_, &QPushButton::clicked, this, &TLinkCheckWindow::ApplyMoves);
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
  connect(grid_, &QAbstractItemView::activated, this, &TLinkCheckWindow::OpenRow);
  // setModel gives the grid its selection model, so this connection has to follow it.
  connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TLinkCheckWindow::UpdateButtons);
  // Escape stops a running check first; it closes the window only when none is running.
  new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] { Running() ? Stop() : (void)close(); });
  UpdateButtons();
}

// The worker uses targets_, the checker and this window, so it has to end before they are
// destroyed; destroying a joinable std::thread would also end the program. Stop comes first to
// keep the join from waiting for the whole check. Calls still queued for the window are dropped by
// Qt along with it.
TLinkCheckWindow::~TLinkCheckWindow() {
  if (checker_) checker_->Stop();
  if (worker_.joinable()) worker_.join();
}

void TLinkCheckWindow::ShowWindow() { ShowAtItsPlace(*this, settings_, kPlace); }

// Targets are gathered into a local vector, so a failed Perform leaves the earlier results on
// show. After that the old results, rows and sort order are cleared together. With no targets no
// worker is started, so Done does not run and Finished is not emitted.
void TLinkCheckWindow::Start() {
  if (Running()) return;
  const TLinkScope scope = static_cast<TLinkScope>(scope_->currentIndex());
  std::vector<TLinkTarget> targets;
  if (!main_.Perform([&] { targets = LinkTargets(main_, scope, main_.CurrentCategoryId()); }))
    return;
  settings_.setValue("LinkCheck/Connections", connections_->value());
  settings_.setValue("LinkCheck/Timeout", timeout_->value());
  // The worker reads targets_ without a lock. That holds because only Start writes it, and Start
  // returns early while a worker exists.
  targets_ = std::move(targets);
  results_.clear();
  results_.reserve(targets_.size());
  model_->removeRows(0, model_->rowCount());
  grid_->sortByColumn(-1, Qt::AscendingOrder);
  marked_ = 0;
  progress_->setRange(0, std::max<int>(1, int(targets_.size())));
  progress_->setValue(0);
  status_->setText(targets_.empty() ? "Nothing to check here." : "Checking...");
  if (targets_.empty()) return;
  // Begins with the base options, then puts the window's own two settings over them.
  TLinkCheckOptions options = baseOptions_;
  options.connections = connections_->value();
  options.timeout = std::chrono::seconds(timeout_->value());
  checker_ = std::make_unique<TLinkChecker>(options);
  // The thread reads only its targets and the checker; every result is
  // handed to this window's thread.
  worker_ = std::thread([this, checker = checker_.get()] {
    // The result is captured by value, because the queued call runs after this callback has
    // returned and its reference may be gone.
    checker->Run(targets_, [this](const TLinkResult& r, size_t) {
      QMetaObject::invokeMethod(
          this, [this, r] { Add(r); }, Qt::QueuedConnection);
    });
    // Qt delivers queued calls to one object in the order they were posted, so Done runs after
    // each Add posted before Run returned.
    QMetaObject::invokeMethod(
        this, [this] { Done(); }, Qt::QueuedConnection);
  });
  // Has to follow the assignment of worker_, since Running looks at whether that thread is
  // joinable.
  UpdateButtons();
}

// Only asks the checker to stop and does not wait. Running stays true until the queued Done has
// joined the worker. Between checks checker_ is null and this does nothing.
void TLinkCheckWindow::Stop() {
  if (checker_) checker_->Stop();
}

// Runs on the window's thread, so results_ and the model need no lock.
void TLinkCheckWindow::Add(const TLinkResult& r) {
  // Taken before the push, so it is the position the result is about to get. It is kept in the row
  // for finding the result again whatever the sort order.
  const int index = int(results_.size());
  results_.push_back(r);
  QList<QStandardItem*> row;
  auto* result = new QStandardItem(
      StatusIcon(*style(), r.status),
      QString::fromUtf8(LinkStatusName(r.status).data(), int(LinkStatusName(r.status).size())));
  result->setData(index, kResultRole);
  row << result;
  auto* code = new QStandardItem;
  // Stored as a number so that the column sorts by value; a code of 0 leaves the cell empty.
  if (r.code != 0) code->setData(r.code, Qt::DisplayRole);
  row << code;
  row << new QStandardItem(QString::fromStdString(r.target.title));
  row << new QStandardItem(QString::fromStdString(r.target.address));
  row << new QStandardItem(
      QString::fromStdString(r.status == TLinkStatus::Moved ? r.newAddress : r.detail));
  model_->appendRow(row);
  progress_->setValue(index + 1);
  // Tally counts all results again, so it is not run for each row. With 130 targets the text
  // changes at indexes 0, 64, 128 and 129. A stopped check may not reach the last one, but Done
  // writes the final text anyway.
  if (index % 64 == 0 || index + 1 == int(targets_.size())) status_->setText(Tally(false));
}

// Posted as the worker's last act, so the join hardly waits. The checker is released only after
// it, as the worker uses it through a plain pointer, and only once Stopped has been read.
void TLinkCheckWindow::Done() {
  if (worker_.joinable()) worker_.join();
  const bool stopped = checker_ && checker_->Stopped();
  checker_.reset();
  // If this step fails before the assignment, marked_ keeps the 0 that Start gave it and the text
  // names no marked links.
  main_.Perform([&] { marked_ = MarkFailedLinks(main_, results_); });
  QString text = Tally(stopped);
  if (marked_ > 0)
    text += QString(". %1 newly marked: View Marked (Ctrl+M) lists them.").arg(marked_);
  status_->setText(text);
  UpdateButtons();
  // Emitted last, so a receiver finds Running false and the results and status text complete.
  emit Finished();
}

// The map puts the statuses in the order of their enum values, so the text keeps one order from
// call to call; a status with no results is left out.
QString TLinkCheckWindow::Tally(bool stopped) const {
  std::map<TLinkStatus, int> counts;
  for (const TLinkResult& each : results_) ++counts[each.status];
  QString text = QString(stopped ? "Stopped: %1 of %2 checked" : "%1 of %2 checked")
                     .arg(results_.size())
                     .arg(targets_.size());
  for (const auto& [status, count] : counts)
    text += QString(", %1 %2").arg(count).arg(QString::fromUtf8(LinkStatusName(status).data()));
  return text;
}

// Takes the selected rows, or all rows when none is selected, and keeps the moved ones. The moves
// and their row numbers go into two vectors; the rows are changed only after Perform has
// succeeded.
void TLinkCheckWindow::ApplyMoves() {
  std::vector<int> rows;
  // Source rows are kept rather than view rows, because changing a cell below can make the proxy
  // sort again and shift the view rows.
  for (const QModelIndex& i : grid_->selectionModel()->selectedRows(cResult))
    rows.push_back(sorted_->mapToSource(i).row());
  if (rows.empty())
    for (int r = 0; r < model_->rowCount(); ++r) rows.push_back(r);
  std::vector<TLinkResult> moves;
  std::vector<int> moved;
  for (int r : rows) {
    const int index = model_->item(r, cResult)->data(kResultRole).toInt();
    if (results_[size_t(index)].status != TLinkStatus::Moved) continue;
    moves.push_back(results_[size_t(index)]);
    moved.push_back(r);
  }
  int32_t changed = 0;
  std::vector<std::string> notes;
  // The qualified name is needed: inside the class, plain ApplyMoves means this method and hides
  // the free function.
  if (!main_.Perform([&] { changed = kestro::ApplyMoves(main_, moves, &notes); })) return;
  for (size_t i = 0; i < moved.size(); ++i) {
    const int r = moved[i];
    const int index = model_->item(r, cResult)->data(kResultRole).toInt();
    TLinkResult& result = results_[size_t(index)];
    const bool tooLong = !TooLongMessage(kAddress, result.newAddress).empty();
    // A row whose new address is too long keeps its Moved status and its text.
    if (tooLong) continue;
    // No longer Moved, so a second Apply passes over this row, and the button goes off once no
    // moved result is left. The new target address is the one OpenRow will open.
    result.status = TLinkStatus::Fine;
    result.target.address = result.newAddress;
    model_->item(r, cResult)->setText("address updated");
    model_->item(r, cResult)->setIcon(StatusIcon(*style(), TLinkStatus::Fine));
    model_->item(r, cAddress)->setText(QString::fromStdString(result.newAddress));
    model_->item(r, cDetail)->setText({});
  }
  QString text = QString("%1 addresses updated.").arg(changed);
  for (const std::string& note : notes) text += " " + QString::fromStdString(note);
  status_->setText(text);
  UpdateButtons();
}

// Goes through the stored index because the activated row is a row of the sorted view. Without an
// opener nothing happens.
void TLinkCheckWindow::OpenRow(const QModelIndex& index) {
  const QModelIndex source = sorted_->mapToSource(index);
  const int i = model_->item(source.row(), cResult)->data(kResultRole).toInt();
  if (TShellOpener* opener = main_.Ports().opener) opener->Open(results_[size_t(i)].target.address);
}

void TLinkCheckWindow::UpdateButtons() {
  const bool running = Running();
  check_->setEnabled(!running);
  stop_->setEnabled(running);
  scope_->setEnabled(!running);
  connections_->setEnabled(!running);
  timeout_->setEnabled(!running);
  bool moves = false;
  for (const TLinkResult& r : results_) moves = moves || r.status == TLinkStatus::Moved;
  apply_->setEnabled(!running && moves);
}

// Closing does not wait for the worker. Results already queued still reach the hidden window, and
// Done finishes the check there.
void TLinkCheckWindow::closeEvent(QCloseEvent* event) {
  Stop();
  KeepPlace(*this, settings_, kPlace);
  event->accept();  // hidden, kept with its results
}

}  // namespace kestro
