/*
 * Shows a synchronisation while it runs and its outcome afterwards. The caller starts with Begin,
 * the running work reports through Progress and AskLogin, and ShowSummary or ShowFailure ends the
 * run through Finish. The work happens in the caller's thread of control, so the window lives on
 * the events that Begin and Progress process. running_ decides whether a reject requests a stop or
 * closes the window, and cancelled_ carries that request back as the result of Progress.
 */
#include "gui/dialogs/sync_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialogs/login_dialog.h"

namespace kestro {

TSyncDialog::TSyncDialog(QWidget* parent) : QDialog(parent), login_(new TLoginDialog(this)) {
  setObjectName("TFSync");
  setWindowTitle("Synchronize");
  // Begin opens the window with show(), which does not block as exec() would; this flag still
  // keeps input from the windows behind it.
  setModal(true);
  LblStep = new QLabel(this);
  LblStep->setObjectName("LblStep");
  LblStep->setWordWrap(true);
  QFont bold = LblStep->font();
  bold.setBold(true);
  LblStep->setFont(bold);
  LblRemote = new QLabel(this);
  LblRemote->setObjectName("LblRemote");
  LblRemote->setWordWrap(true);
  LblRemote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  PBar = new QProgressBar(this);
  PBar->setObjectName("PBar");
  PBar->setAccessibleName("Progress");
  PBar->setTextVisible(false);
  counts_ = new QWidget(this);
  auto* grid = new QGridLayout(counts_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(fontMetrics().averageCharWidth() * 3);
  const char* const columns[] = {"Added", "Changed", "Removed"};
  const char* const rows[] = {"This machine: resources", "This machine: categories",
                              "The server: resources", "The server: categories"};
  for (int c = 0; c < 3; ++c)
    grid->addWidget(new QLabel(columns[c], counts_), 0, c + 1, Qt::AlignRight);
  for (int r = 0; r < 4; ++r) {
    grid->addWidget(new QLabel(rows[r], counts_), r + 1, 0);
    for (int c = 0; c < 3; ++c) {
      // Rows 0 and 1 are this machine's resources and categories, rows 2 and 3 the server's.
      // ShowSummary computes its row from this order, so the captions and that formula must change
      // together.
      cells_[r][c] = new QLabel(counts_);
      grid->addWidget(cells_[r][c], r + 1, c + 1, Qt::AlignRight);
    }
  }
  grid->setColumnStretch(0, 1);
  LblMessage = new QLabel(this);
  LblMessage->setObjectName("LblMessage");
  LblMessage->setWordWrap(true);
  LblMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LblConflicts = new QLabel("Conflicts settled (this machine's values kept):", this);
  MemoConflicts = new QPlainTextEdit(this);
  MemoConflicts->setObjectName("MemoConflicts");
  MemoConflicts->setAccessibleName("Conflicts settled");
  MemoConflicts->setReadOnly(true);
  MemoConflicts->setTabChangesFocus(true);
  MemoConflicts->setMinimumHeight(fontMetrics().lineSpacing() * 5);
  BtnCancel = new QPushButton("Cancel", this);
  BtnCancel->setObjectName("BtnCancel");
  BtnClose = new QPushButton("Close", this);
  BtnClose->setObjectName("BtnClose");
  connect(BtnCancel, &QPushButton::clicked, this, &TSyncDialog::reject);
  connect(BtnClose, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BtnCancel);
  buttons->addWidget(BtnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LblStep);
  layout->addWidget(LblRemote);
  layout->addWidget(PBar);
  layout->addWidget(counts_);
  layout->addWidget(LblMessage);
  layout->addWidget(LblConflicts);
  layout->addWidget(MemoConflicts, 1);
  layout->addLayout(buttons);
  setMinimumWidth(fontMetrics().averageCharWidth() * 64);
}

void TSyncDialog::Begin(const QString& remote) {
  running_ = true;
  cancelled_ = false;
  LblStep->setText("Connecting...");
  LblRemote->setText("Shared copy: " + remote);
  // A range of 0 to 0 makes the bar a busy indicator until a step reports a total.
  PBar->setRange(0, 0);
  PBar->show();
  // Clears away what an earlier run left. ShowSummary and ShowFailure each show only their own
  // widgets and count on the rest being hidden here. The list's type is spelled out because its
  // pointers differ in type.
  for (QWidget* w :
       std::initializer_list<QWidget*>{counts_, LblMessage, LblConflicts, MemoConflicts, BtnClose})
    w->hide();
  BtnCancel->show();
  BtnCancel->setEnabled(true);
  BtnCancel->setDefault(true);
  adjustSize();
  show();
  // Progress reads this clock on every call, so Begin must come first. The events are then
  // processed once so that the window can paint before the work begins.
  painted_.start();
  QApplication::processEvents();
}

bool TSyncDialog::Progress(const std::string& what, int64_t done, int64_t total) {
  // Painting and the Cancel button go through a few times a second; the
  // transfers call far more often.
  if (painted_.elapsed() >= 50 || LblStep->text() != QString::fromStdString(what) + "...") {
    LblStep->setText(QString::fromStdString(what) + "...");
    if (total > 0) {
      PBar->setRange(0, 1000);
      // Thousandths keep large byte counts within the bar's int range: 3,000,000 of 4,000,000
      // bytes gives 750. The multiplication comes first, in 64 bits, since done / total alone
      // would be 0 until the end.
      PBar->setValue(int(done * 1000 / total));
    } else {
      PBar->setRange(0, 0);
    }
    QApplication::processEvents();
    painted_.restart();
  }
  // The click that sets cancelled_ is handled in processEvents above, so this same call can
  // already return false and ask the work to stop.
  return !cancelled_;
}

bool TSyncDialog::AskLogin(const std::string& host, std::string& user, std::string& password) {
  return login_->Execute(host, user, password);
}

// Escape and the window's close button arrive here as well as Cancel. During a run the window
// stays open, because the work still reports to it and Finish has yet to show the outcome.
void TSyncDialog::reject() {
  if (running_) {
    // The step under way stops where it leaves both sides whole.
    cancelled_ = true;
    BtnCancel->setEnabled(false);
    LblStep->setText("Cancelling...");
    return;
  }
  QDialog::reject();
}

void TSyncDialog::Finish(const QString& title) {
  // From here on reject closes the window instead of asking for a stop.
  running_ = false;
  LblStep->setText(title);
  PBar->hide();
  BtnCancel->hide();
  BtnClose->show();
  BtnClose->setDefault(true);
  BtnClose->setFocus();
}

void TSyncDialog::ShowSummary(const TSyncSummary& s) {
  Finish(s.merge.conflicts.empty() ? "Synchronized." : "Synchronized, with conflicts settled.");
  const TSyncCounts sides[2] = {s.merge.LocalCounts(), s.merge.RemoteCounts()};
  for (int side = 0; side < 2; ++side) {
    const TSyncCounts& c = sides[side];
    // The values follow the column order Added, Changed, Removed set in the constructor. For the
    // server's categories, side 1 and kind 1 give row 1 * 2 + 1 = 3.
    const int values[2][3] = {{c.resourcesAdded, c.resourcesChanged, c.resourcesRemoved},
                              {c.categoriesAdded, c.categoriesChanged, c.categoriesRemoved}};
    for (int kind = 0; kind < 2; ++kind)
      for (int column = 0; column < 3; ++column)
        cells_[side * 2 + kind][column]->setText(QString::number(values[kind][column]));
  }
  counts_->show();
  QString conflicts;
  for (const std::string& c : s.merge.conflicts) conflicts += QString::fromStdString(c) + "\n";
  MemoConflicts->setPlainText(conflicts.trimmed());
  // Each conflict adds a line break, so this text is empty exactly when the list is, and the box
  // agrees with the title chosen above.
  LblConflicts->setVisible(!conflicts.isEmpty());
  MemoConflicts->setVisible(!conflicts.isEmpty());
  adjustSize();
}

void TSyncDialog::ShowFailure(const QString& text, bool cancelled) {
  Finish(cancelled ? "Cancelled." : "The synchronization failed.");
  // An empty text leaves the closing sentence alone, without blank lines before it.
  LblMessage->setText(
      (text.isEmpty() ? QString() : text + "\n\n") +
      (cancelled ? "This database and the shared copy are as they were before the step that was "
                   "under way."
                 : "This database and the shared copy are as they were before the step that "
                   "failed."));
  LblMessage->show();
  adjustSize();
}

}  // namespace kestro
