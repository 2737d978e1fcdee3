// The desktop window driven through its widgets, offscreen: dialogs are
// answered by timers, drops are delivered as drop events, and what the
// window shows is read from its models.
#include "gui/main_window.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QtTest>

#include "engine/filestores/pfs_manager.h"

#include "gui/cat_tree_model.h"
#include "gui/dataset_model.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/bookmark_file_dialog.h"
#include "gui/dialogs/category_dialog.h"
#include "gui/dialogs/database_file_dialog.h"
#include "gui/dialogs/delete_category_dialog.h"
#include "gui/dialogs/export_dialog.h"
#include "gui/dialogs/favorites_dialog.h"
#include "gui/dialogs/password_dialog.h"
#include "gui/dialogs/preferences_dialog.h"
#include "gui/dialogs/progress_dialog.h"
#include "gui/dialogs/resource_dialog.h"
#include "gui/dialogs/sync_dialog.h"
#include "gui/icons.h"
#include "gui/single_instance.h"
#include "gui/views.h"
#include "gui/windows/convert_window.h"
#include "gui/windows/debug_window.h"
#include "gui/windows/duplicates_window.h"
#include "gui/windows/link_check_window.h"
#include "gui/windows/search_window.h"
#include "gui/windows/tool_progress.h"
#include "tests/gui/sample_data.h"
#include "tests/support/http_server.h"
#include "tools/favorites_import.h"

using namespace kestro;

// Every slot works on the same two paths, a database and a settings file in one temporary
// directory, and cleanup() removes both, so no slot sees what another stored. The private slots
// are the tests; the helpers above them are plain private methods, which the test runner does not
// call.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Declared before w_, so a window still alive at the end is destroyed before its directory is
  // removed.
  QTemporaryDir dir_;
  std::unique_ptr<TMainWindow> w_;

  std::string File() const { return (dir_.path() + "/Kestro.kvb").toStdString(); }
  std::string Settings() const { return (dir_.path() + "/settings.conf").toStdString(); }

  // Also serves as a restart: an earlier window is closed first and the new one finds the same
  // database and settings. The reference it returns, and any reference to the previous window, is
  // good only until the next Start() or Stop().
  TMainWindow& Start() {
    Stop();
    w_ = std::make_unique<TMainWindow>(Settings());
    w_->Start({File()});
    QApplication::processEvents();
    return *w_;
  }
  // The order matters: close() lets the window do its closing work while it is whole, then it is
  // destroyed, and only then are the stores dropped that it was using. Without a window it does
  // nothing, so cleanup() may call it after a test that has already stopped.
  void Stop() {
    if (!w_) return;
    w_->close();
    w_.reset();
    TPFSManager::Instance().Clear();
  }
  // A widget of a dialog or window, found by its object name.
  template <class W>
  static W* Child(QWidget& parent, const char* name) {
    W* w = parent.findChild<W*>(name);
    // QVERIFY returns without a value and cannot stand in a function that returns a pointer, so a
    // name that is not found ends the whole run here.
    if (w == nullptr) qFatal("no %s named %s", W::staticMetaObject.className(), name);
    return w;
  }
  // Runs `answer` on the next modal dialog, then presses its OK (or Cancel).
  static void Answer(std::function<void(QDialog&)> answer, bool ok = true) {
    // A modal dialog blocks its caller in an event loop of its own. The answer therefore has to be
    // queued before the action that opens the dialog, and the zero timer fires once that loop
    // runs. This is why Answer() stands before Trigger() throughout.
    QTimer::singleShot(0, [answer, ok] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      QVERIFY(d != nullptr);
      answer(*d);
      // accept() is virtual, so the dialog's own checks still run and may keep it open.
      ok ? d->accept() : d->reject();
    });
  }
  static void AcceptMessageBox() {
    QTimer::singleShot(0, [] {
      QWidget* box = QApplication::activeModalWidget();
      QVERIFY(box != nullptr);
      // The accelerator mark is taken out before comparing, so "&OK" matches too. The lambda
      // returns right after the click, because the click closes the box whose buttons are being
      // walked.
      for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text().remove('&') == "OK") return b->click();
      QFAIL("no OK button");
    });
  }
  // Closes the synchronisation's dialog once it shows how the run ended,
  // with the texts it showed in `seen`.
  void CloseSyncWhenDone(QStringList& seen) {
    // How long a run takes is not known, so a repeating timer polls for its end instead of a
    // single shot. It belongs to the window and dies with it if the run never gets that far.
    auto* timer = new QTimer(w_.get());
    QObject::connect(timer, &QTimer::timeout, [this, timer, &seen] {
      TSyncDialog* d = w_->SyncDialog();
      // Three things must hold: the dialog is shown, the run is over, and no other modal dialog
      // lies on top. Until then the tick does nothing, so a preferences dialog that comes first is
      // left to its own answer.
      if (!d->isVisible() || d->Running() || QApplication::activeModalWidget() != d) return;
      // Filled through a reference, so the caller's list must outlive the timer. Clearing it lets
      // one list serve several runs and hold only the latest texts.
      seen.clear();
      for (QLabel* l : d->findChildren<QLabel*>())
        if (l->isVisible()) seen << l->text();
      timer->stop();
      // The timer is in the middle of emitting its signal here, so it may only be deleted later,
      // from the event loop.
      timer->deleteLater();
      d->accept();
    });
    timer->start(10);
  }
  // Does not return until the modal dialogs the action opens are closed, so their answers have to
  // be queued beforehand. A disabled action does nothing when triggered.
  void Trigger(const char* action) {
    QAction* a = w_->Action(action);
    QVERIFY2(a != nullptr, action);
    a->trigger();
    QApplication::processEvents();
  }
  // Gives what the model holds for display, row by row. In the resource model the tests use column
  // 0 for the Id and column 2 for the name.
  QStringList Column(TDatasetModel* m, int column) {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, column).data().toString();
    return out;
  }
  // Asks the view logic behind the window, not the tree widget, so the tests see the category the
  // program itself works with.
  int SelectedCategory() { return w_->Main().DBTView.Selected(); }
  void SelectCategory(int id) {
    const QModelIndex at = w_->TreeModel()->IndexOf(id);
    QVERIFY(at.isValid());
    w_->Tree()->setCurrentIndex(at);
    QApplication::processEvents();
  }
  // The row counts within the list as shown at that moment, so it depends on the view mode and the
  // selected category.
  void SelectRow(int row) {
    w_->Grid()->setCurrentIndex(w_->ResourceModel()->index(row, 2));
    QApplication::processEvents();
  }
  // A drop on the tree, as the mouse delivers it.
  void Drop(const QString& mime, int payload, int target, Qt::KeyboardModifiers mods = {}) {
    auto* data = new QMimeData;
    // The dragged Id travels as decimal text, in the same form for resources and categories; the
    // mime type alone tells them apart.
    data->setData(mime, QByteArray::number(payload));
    // The rectangle is in the viewport's coordinates, which is where the events are sent. It is
    // invalid for a node inside a collapsed branch, so the target has to be showing.
    const QRect r = w_->Tree()->visualRect(w_->TreeModel()->IndexOf(target));
    QVERIFY(r.isValid());
    // Enter, move, drop: as a drag over the tree delivers them.
    QDragEnterEvent enter(r.center(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, mods);
    QApplication::sendEvent(w_->Tree()->viewport(), &enter);
    QDragMoveEvent move(r.center(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, mods);
    QApplication::sendEvent(w_->Tree()->viewport(), &move);
    QDropEvent drop(QPointF(r.center()), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                    mods);
    QApplication::sendEvent(w_->Tree()->viewport(), &drop);
    QApplication::processEvents();
    // The events only borrow the mime data, so it has to live until all three are delivered and is
    // freed here.
    delete data;
  }
  // Runs a statement through a query of its own, beside those of the window. It finds the database
  // by the name "Res", so a window must have opened one. Values stand in the text itself and no
  // parameters are bound.
  void Exec(const std::string& text) {
    TVellQuery q;
    q.SetDatabaseName("Res");
    q.SetParamCheck(false);
    q.SetSQLText(text);
    q.ExecSQL();
  }
  // Flattens a result into one string for comparing: cells are joined by a bar, rows by a
  // semicolon. Two rows of one column holding 2 and 3 give "2;3", and an empty result gives an
  // empty string.
  QString Sql(const std::string& text) {
    TVellQuery q;
    q.SetDatabaseName("Res");
    q.SetParamCheck(false);
    q.SetSQLText(text);
    q.Open();
    QStringList rows;
    for (q.First(); !q.Eof(); q.Next()) {
      QStringList cells;
      // Fields that are not visible are left out, so the text holds only the columns meant to be
      // seen.
      for (size_t i = 0; i < q.FieldCount(); ++i)
        if (q.Fields(i).Visible()) cells << QString::fromStdString(q.Fields(i).AsString());
      rows << cells.join('|');
    }
    return rows.join(';');
  }

 private slots:
  // Runs once before the tests; if it fails, none of them is run.
  void initTestCase() { QVERIFY(dir_.isValid()); }
  // Runs after each test, failed ones included. The window goes first because it holds the files
  // that are removed next.
  void cleanup() {
    Stop();
    QFile::remove(QString::fromStdString(File()));
    QFile::remove(QString::fromStdString(Settings()));
  }

  void modelsPassTheTester() {
    test::MakeSampleDatabase(File());
    // The sample was made through the same registry of stores, so it is emptied for the window to
    // open the file from disk.
    TPFSManager::Instance().Clear();
    TMainWindow& w = Start();
    // The testers stay attached until the slot ends and check the model at every signal it sends.
    // In the QtTest mode a broken rule counts as a failure of this test.
    QAbstractItemModelTester tree(w.TreeModel(),
                                  QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester grid(w.ResourceModel(),
                                  QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester cats(w.CategoryModel(),
                                  QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Changes of the data while the testers watch.
    SelectCategory(2);
    Trigger("ActViewAllResCat");
    Trigger("ActViewMarked");
    Trigger("ActViewBySubstr");
    w.SubstringBox()->setEditText("ex");
    Trigger("ActViewResMode1");
    SelectCategory(9);
    SelectRow(0);
    QCOMPARE(w.TreeModel()->rowCount(), 4);  // Common, Reading, Travel, Music
  }

  // Without a database only what opens or makes one is enabled; a file that
  // can only be read says so and offers nothing that would change it.
  void theActionsFollowWhatTheDatabaseAllows() {
    // 4096 bytes of "x" carry no valid header, so the window meets a damaged file on its very
    // first opening.
    WriteFile(QString::fromStdString(File()), QByteArray(4096, 'x'));
    QString text, detail;
    QWidget* parent = nullptr;
    // The message appears while Start() is still running, so its answer is queued before that
    // call. The texts and the parent are copied out, because the box is gone by the time they are
    // compared.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      text = box->text();
      detail = box->informativeText();
      parent = box->parentWidget();
      box->accept();
    });
    TMainWindow& failed = Start();
    QCOMPARE(text, QString("The file is not a Kestro database, or it is damaged."));
    QVERIFY(detail.endsWith("has corrupted header."));
    QCOMPARE(parent, &failed);
    for (const char* name : {"ActAddCat", "ActAddRes", "ActSaveDbAs", "ActViewMarked",
                             "ActMarkResAll", "ActExport", "ActSearchFiles"})
      QVERIFY2(!failed.Action(name)->isEnabled(), name);
    for (const char* name : {"ActNewDB", "ActOpenDB", "ActAbout", "ActClose"})
      QVERIFY2(failed.Action(name)->isEnabled(), name);
    Stop();
    // The damaged file has to go, so that the next start makes a new database instead of failing
    // again.
    QFile::remove(QString::fromStdString(File()));

    Start();
    Stop();
    // Changed only between two windows: a file already open for writing would not notice its new
    // permissions.
    QFile::setPermissions(QString::fromStdString(File()), QFile::ReadOwner);
    TMainWindow& w = Start();
    QVERIFY(w.windowTitle().endsWith("\" (read-only)"));
    QCOMPARE(w.StatusPanel(2)->text(), QString("read-only"));
    for (const char* name : {"ActAddCat", "ActDelCat", "ActAddRes", "ActMarkResAll",
                             "ActAddPassword", "ActSearchFiles", "ActImportBrowser"})
      QVERIFY2(!w.Action(name)->isEnabled(), name);
    for (const char* name : {"ActViewMarked", "ActSaveDbAs", "ActExport", "ActOpenIE"})
      QVERIFY2(w.Action(name)->isEnabled(), name);
    QCOMPARE(w.Tree()->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(w.CommentEditor()->isReadOnly());
    Stop();
    // Write permission comes back before cleanup(), so the file can be removed wherever removing
    // asks for it.
    QFile::setPermissions(QString::fromStdString(File()), QFile::ReadOwner | QFile::WriteOwner);
  }

  // A dialog left open holds nothing of earlier actions unwritten: they are
  // in the file before it shows.
  void nothingWaitsUnwrittenWhileADialogIsOpen() {
    Start();
    Answer([](QDialog& d) {
      Child<QLineEdit>(d, "LEdCat")->setText("Written out");
      Child<QCheckBox>(d, "ChBoxAddAsRoot")->setChecked(true);
    });
    Trigger("ActAddCat");
    bool inFile = false;
    Answer(
        [&](QDialog&) {
          // Reads the raw bytes past the engine, so the name is found only if it has been written
          // to the file, not merely kept in the program's memory.
          QFile f(QString::fromStdString(File()));
          QVERIFY(f.open(QIODevice::ReadOnly));
          inFile = f.readAll().contains("Written out");
        },
        false);
    // This second dialog only provides the moment for looking into the file. It is cancelled and
    // adds nothing.
    Trigger("ActAddCat");
    QVERIFY(inFile);
  }

  // What can be typed is what is stored: titles and names are limited by
  // their fields' width in bytes, and an address too long is refused
  // before the dialog closes.
  void theDialogsTakeWhatTheFieldsHold() {
    Start();
    QString warned;
    Answer([&](QDialog& d) {
      QDialog& dlg = d;
      // Emptied first, because insert() adds to whatever text the dialog put there.
      Child<QLineEdit>(dlg, "EdNmRes")->clear();
      for (int i = 0; i < 30; ++i)
        Child<QLineEdit>(dlg, "EdNmRes")->insert(QString(QChar(0xE9)));  // as typed
      // The letter takes two bytes in UTF-8, so 25 of them fill 50 bytes and the last five
      // insertions are refused.
      QCOMPARE(Child<QLineEdit>(dlg, "EdNmRes")->text(), QString(25, QChar(0xE9)));
      // The address starts with 10 characters, so 191 more make 201 bytes, one too many; the 190
      // used further down reach exactly 200.
      Child<QLineEdit>(dlg, "EdPathRes")->setText("https://x/" + QString(191, 'x'));
      // Queued before accept(), because the warning box blocks inside that call.
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        warned = box->text();
        box->accept();
      });
      // Refused, this call returns with the dialog still open. The text is then shortened, so that
      // the accept() which Answer() makes afterwards goes through.
      dlg.accept();
      QVERIFY(dlg.isVisible());
      Child<QLineEdit>(dlg, "EdPathRes")->setText("https://x/" + QString(190, 'x'));
    });
    Trigger("ActAddRes");
    QCOMPARE(warned, QString("The address is 201 bytes long; PathRes holds at most 200 bytes."));
    QCOMPARE(Column(w_->ResourceModel(), 2).contains(QString(25, QChar(0xE9))), true);
    Answer(
        [](QDialog& d) {
          QDialog& dlg = d;
          Child<QLineEdit>(dlg, "LEdCat")->clear();
          for (int i = 0; i < 20; ++i)
            Child<QLineEdit>(dlg, "LEdCat")->insert(QString(QChar(0xE0)));
          // Two bytes a letter again: 15 of them make 30 bytes, and five of the 20 are turned
          // away.
          QCOMPARE(Child<QLineEdit>(dlg, "LEdCat")->text(), QString(15, QChar(0xE0)));
        },
        false);
    Trigger("ActAddCat");
  }

  // Every action has its icon, and the icons come in a light and a dark
  // look, drawn from the SVG files compiled in.
  void theIconsComeInALightAndADarkLook() {
    TMainWindow& w = Start();
    for (QAction* a : w.findChildren<QAction*>())
      if (a->objectName().startsWith("Act"))
        QVERIFY2(!a->icon().isNull(), qPrintable(a->objectName()));
    // The two palettes are set apart in Base alone, so that role has to be enough for the icons to
    // choose their look.
    QPalette light, dark;
    light.setColor(QPalette::Base, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    for (int code = 0; code <= 5; ++code)
      for (auto icon : {&TypeIcon, &RatingIcon}) {
        // Compared as drawn images, since two icon objects would differ even if they looked the
        // same.
        const QImage l = icon(code, light).pixmap(32).toImage();
        const QImage d = icon(code, dark).pixmap(32).toImage();
        QVERIFY(!l.isNull() && !d.isNull());
        QVERIFY(l != d);
      }
    QVERIFY(!AppIcon().pixmap(64).isNull());
  }

  // Tab leaves the grids and the comment editors; Ctrl+Tab types a tab.
  void tabLeavesTheGridAndTheComments() {
    TMainWindow& w = Start();
    // Key and focus checks need an active window, which an offscreen start does not promise.
    w.activateWindow();
    w.Grid()->setFocus();
    QTest::keyClick(w.Grid(), Qt::Key_Tab);
    QVERIFY(!w.Grid()->hasFocus());
    w.CommentEditor()->setFocus();
    QTest::keyClick(w.CommentEditor(), Qt::Key_Tab, Qt::ControlModifier);
    QVERIFY(w.CommentEditor()->toPlainText().contains('\t'));
    QTest::keyClick(w.CommentEditor(), Qt::Key_Tab);
    QVERIFY(!w.CommentEditor()->hasFocus());
    // The resource dialog's comment is the same kind of editor.
    bool tabs = false;
    // The property is read while the dialog is open and checked after it has closed; the dialog is
    // cancelled, so the resource stays as it was.
    Answer([&](QDialog& d) { tabs = Child<QPlainTextEdit>(d, "DBREdComment")->tabChangesFocus(); },
           false);
    Trigger("ActEdRes");
    QVERIFY(tabs);
  }

  // A screen reader can name every field of the window and its dialogs.
  void everyWidgetHasAnAccessibleName() {
    TMainWindow& w = Start();
    QStringList unnamed;
    auto check = [&](QWidget& top) {
      for (QWidget* c : top.findChildren<QWidget*>()) {
        const bool field = qobject_cast<QLineEdit*>(c) || qobject_cast<QComboBox*>(c) ||
                           qobject_cast<QAbstractItemView*>(c) ||
                           qobject_cast<QPlainTextEdit*>(c) || qobject_cast<QTextEdit*>(c) ||
                           qobject_cast<QAbstractButton*>(c);
        // Names starting with "qt_" belong to parts Qt makes for itself. isVisibleTo() asks
        // whether the widget would show if `top` did, so dialogs can be checked without being
        // opened.
        if (!field || c->objectName().startsWith("qt_") || !c->isVisibleTo(&top)) continue;
        // A table's headers and corner button are parts of the table.
        if (qobject_cast<QHeaderView*>(c) || c->inherits("QTableCornerButton")) continue;
        // A combo box's own line edit is named by the box.
        if (qobject_cast<QComboBox*>(c->parentWidget())) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
        if (a == nullptr || a->text(QAccessible::Name).trimmed().isEmpty())
          unnamed << top.objectName() + "/" + c->objectName() + " (" +
                         c->metaObject()->className() + ")";
      }
    };
    check(w);
    // Seen from the main window, a closed dialog counts as hidden and its fields are skipped. Each
    // dialog is therefore checked once more with itself as the top.
    for (QDialog* d : w.findChildren<QDialog*>()) check(*d);
    check(*w.SearchWindow());
    // All names are gathered before failing, so one run lists every unnamed field.
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
  }

  // One long session in which each stage builds on the Ids, filings and marks left by the one
  // before. Moving or dropping a stage changes the numbers expected later on.
  void aSessionThroughTheWindow() {
    TMainWindow& w = Start();
    // A new database: "Common" with its first resource.
    QCOMPARE(w.windowTitle(),
             QString::fromStdString("Quorvel Kestro v 1.2 -  Manage \"" + File() + "\""));
    QCOMPARE(w.TreeModel()->rowCount(), 1);
    QCOMPARE(Column(w.ResourceModel(), 2), QStringList{"Quorvel Lab"});
    QCOMPARE(w.StatusPanel(0)->text(), QString(" Show resources of current category"));
    QCOMPARE(w.StatusPanel(1)->text(), QString("Drag & Drop mode: Copy "));
    QVERIFY(w.Action("ActViewResMode1")->isChecked());

    // Two categories through the dialog.
    for (const char* name : {"Tools", "Reading"}) {
      Answer([name](QDialog& d) {
        QDialog& dlg = d;
        QCOMPARE(dlg.windowTitle(), QString("Add new category"));
        Child<QLineEdit>(dlg, "LEdCat")->setText(name);
        Child<QCheckBox>(dlg, "ChBoxAddAsRoot")->setChecked(true);
      });
      Trigger("ActAddCat");
    }
    QCOMPARE(w.TreeModel()->rowCount(), 3);
    // A category just added becomes the selected one, which is how its Id is learned without
    // asking the database.
    const int reading = SelectedCategory();
    SelectCategory(2);  // Tools
    // A resource through its dialog: the new row is selected.
    Answer([](QDialog& d) {
      QDialog& dlg = d;
      Child<QLineEdit>(dlg, "EdNmRes")->setText("Drills");
      Child<QLineEdit>(dlg, "EdPathRes")->setText("https://drills.example");
      Child<QComboBox>(dlg, "dxImageComboBoxRating")->setCurrentIndex(4);
      Child<QPlainTextEdit>(dlg, "DBREdComment")->setPlainText("cordless");
    });
    Trigger("ActAddRes");
    QCOMPARE(Column(w.ResourceModel(), 2), QStringList{"Drills"});
    QCOMPARE(w.Grid()->currentIndex().row(), 0);
    QCOMPARE(w.CommentEditor()->toPlainText(), QString("cordless"));
    // Ins marks it: the row is drawn red.
    Trigger("ActMarkRes");
    QVERIFY(w.ResourceModel()->RowMarked(0));

    // A drop in each mode; the tree returns to the source each time.
    const int drills = w.ResourceModel()->index(0, 0).data().toInt();
    Answer([](QDialog& d) {
      Child<QLineEdit>(d, "LEdCat")->setText("Music");
      Child<QCheckBox>(d, "ChBoxAddAsRoot")->setChecked(true);
    });
    Trigger("ActAddCat");
    const int music = SelectedCategory();
    // One drop: the mode to switch on, the source and target categories, and the filings and
    // NumCat that Sql() should give afterwards.
    struct Step {
      const char* mode;
      int from, to;
      QString filings, numCat;
    };
    // Drills starts out filed in category 2 alone. The copy adds Reading; the move trades 2 for 1;
    // the marked copy brings 2 back; the marked move trades 1 for Music. NumCat counts the filings
    // and so runs 2, 2, 3, 3. The expected texts are sorted by Id and rely on Reading having been
    // made before Music.
    const Step steps[] = {
        {"ActCopyMode", 2, reading, QString("2;%1").arg(reading), "2"},
        {"ActMoveMode", 2, 1, QString("1;%1").arg(reading), "2"},
        {"ActCopyMarkedMode", 1, 2, QString("1;2;%1").arg(reading), "3"},
        {"ActMoveMarkedMode", 1, music, QString("2;%1;%2").arg(reading).arg(music), "3"},
    };
    for (const Step& step : steps) {
      Trigger(step.mode);
      SelectCategory(step.from);
      Trigger("ActViewResMode1");
      SelectRow(0);
      // Drop() only delivers the target's half of a drag, so the source's half, the press and the
      // start, is played to the view logic by hand.
      QVERIFY(w.Main().DBGMouseDown(true));
      w.Main().DBGStartDrag();
      Drop(kResourceMime, drills, step.to);
      QCOMPARE(
          Sql("Select IdCat From Link Where IdRes=" + std::to_string(drills) + " Order By IdCat"),
          step.filings);
      QCOMPARE(Sql("Select NumCat From Res Where IdRes=" + std::to_string(drills)), step.numCat);
      // The selection must be back on the source, although the drop itself went to another node.
      QCOMPARE(SelectedCategory(), step.from);
    }
    QCOMPARE(w.StatusPanel(1)->text(), QString("Drag & Drop mode: Move Marked"));

    // Rename a node in place, then drag it under another (Ctrl copies).
    SelectCategory(2);
    // Opens the in-place editor, which is then found as the tree's line edit child.
    w.Tree()->edit(w.TreeModel()->IndexOf(2));
    auto* editor = w.Tree()->findChild<QLineEdit*>();
    QVERIFY(editor != nullptr);
    // The editor takes what NmCat holds (30 bytes), as the dialog's box.
    editor->clear();
    for (int i = 0; i < 40; ++i) editor->insert(QString(QChar(0xE9)));  // as typed
    QCOMPARE(editor->text(), QString(15, QChar(0xE9)));
    // A double quote would end an SQL string early if it were put into a statement as it stands,
    // so the name is read back whole from the table to show that it survived.
    editor->setText("Gear \"& tackle\"");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    QCOMPARE(Sql("Select NmCat From Cat Where IdCat=2"), QString("Gear \"& tackle\""));
    Drop(kCategoryMime, 2, reading);
    QCOMPARE(Sql("Select IdPrCat From Cat Where IdCat=2"), QString::number(reading));
    // Category 2 lies under Reading by now, so this drop would close a loop. Reading keeps 0 as
    // its parent, the value of a root.
    Drop(kCategoryMime, reading, 2);  // into its own child: refused
    QCOMPARE(Sql("Select IdPrCat From Cat Where IdCat=" + std::to_string(reading)), QString("0"));
    Drop(kCategoryMime, 2, 1, Qt::ControlModifier);
    // The quote is doubled to stand inside the SQL literal. The count is 2 because the Ctrl drop
    // made a copy beside the original.
    QCOMPARE(Sql("Select Count(*) From Cat Where NmCat=\"Gear \"\"& tackle\"\"\""), QString("2"));

    // The four view modes and a substring.
    Trigger("ActViewAllResCat");
    QVERIFY(w.Action("ActViewAllResCat")->isChecked());
    Trigger("ActViewMarked");
    QCOMPARE(Column(w.ResourceModel(), 2), QStringList{"Drills"});
    Trigger("ActViewBySubstr");
    QVERIFY(w.SubstringBox()->isVisibleTo(&w));
    // Typed key by key, since the box's list of substrings grows while typing; a single letter
    // adds nothing to it.
    QTest::keyClicks(w.SubstringBox()->lineEdit(), "dri");
    QApplication::processEvents();
    QCOMPARE(Column(w.ResourceModel(), 2), QStringList{"Drills"});
    QCOMPARE(w.SubstringBox()->count(), 2);  // "dr" and "dri"
    // Case counts until "Aa" is pressed.
    w.SubstringBox()->setEditText("DRI");
    QApplication::processEvents();
    QCOMPARE(w.ResourceModel()->rowCount(), 0);
    Child<QToolButton>(w, "BtnIgnoreCase")->click();
    QCOMPARE(Column(w.ResourceModel(), 2), QStringList{"Drills"});
    QVERIFY(w.Main().SubstringIgnoresCase());
    // A second click has to switch the option back, which empties the list for "DRI" again.
    Child<QToolButton>(w, "BtnIgnoreCase")->click();
    QCOMPARE(w.ResourceModel()->rowCount(), 0);
    Trigger("ActViewResMode1");
    QVERIFY(!w.SubstringBox()->isVisibleTo(&w));

    // Delete Reading with its subtree through its dialog.
    SelectCategory(reading);
    // Enter alone keeps it; the dialog says what would go.
    QString said;
    // Answer() would end in accept() or reject(); here the Enter key itself is under test, so the
    // dialog gets a timer of its own. Enter has to close it, or Trigger() would not return.
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      QVERIFY(d != nullptr);
      said = Child<QTextEdit>(*d, "REd")->toPlainText();
      QTest::keyClick(d, Qt::Key_Return);
    });
    Trigger("ActDelCat");
    QVERIFY(said.contains("\"Reading\""));
    QVERIFY2(said.contains(QRegularExpression("\\d+ sub-categor(y|ies), \\d+ resources? filed "
                                              "nowhere else, and \\d+ filings? will be deleted.")),
             qPrintable(said));
    QVERIFY(w.TreeModel()->IndexOf(reading).isValid());
    // Nothing to fill in: Answer() accepts the dialog, and this time the category is deleted.
    Answer([](QDialog&) {});
    Trigger("ActDelCat");
    // Drills was filed in category 2, Reading and Music. Category 2 had been moved under Reading
    // and goes with it, so only the filing in Music is left.
    QCOMPARE(Sql("Select NumCat From Res Where IdRes=" + std::to_string(drills)), QString("1"));
    QCOMPARE(w.TreeModel()->rowCount(), 2);  // Common (with the copy of Tools) and Music
  }

  void aSecondStartHandsItsFileToTheFirst() {
    // The process Id keeps the key apart from those of other test runs going on at the same time.
    const QString key = QString("kestro-test-%1").arg(QCoreApplication::applicationPid());
    TSingleInstance first(key);
    QStringList received;
    QVERIFY(first.Listen([&](const QStringList& args) { received = args; }));
    TSingleInstance second(key);
    // Both ends live in this one process. HandOver() only sends the names; they reach `received`
    // through the event loop, so the comparison below keeps trying instead of looking once.
    QVERIFY(second.HandOver({"/tmp/other.kvb"}));
    QTRY_COMPARE(received, QStringList{"/tmp/other.kvb"});
    // The running window comes to the front and opens the file named.
    TMainWindow& w = Start();
    const std::string other = (dir_.path() + "/Other.kvb").toStdString();
    // No such file exists yet, so opening it makes a new database, with the same first resource as
    // any new one.
    w.OpenFromAnotherStart({QString::fromStdString(other)});
    QCOMPARE(w.Main().EDb.DatabaseFileName(), other);
    QVERIFY(w.windowTitle().contains("Other.kvb"));
    QCOMPARE(Column(w.ResourceModel(), 2), QStringList{"Quorvel Lab"});
  }

  void theDatabaseDialogsOnce() {
    TMainWindow& w = Start();
    // Save As through TFNewDb, then New, Open and a merge back.
    const QString copy = dir_.path() + "/Copy.kvb";
    Answer([&](QDialog& d) {
      QDialog& dlg = d;
      QCOMPARE(dlg.windowTitle(), QString("Save database As..."));
      // The dialog proposes a name of its own next to the open file, "Kestro1.kvb" for Kestro.kvb.
      QVERIFY(Child<QLineEdit>(dlg, "LblEd")->text().endsWith("Kestro1.kvb"));
      Child<QLineEdit>(dlg, "LblEd")->setText(copy);
    });
    Trigger("ActSaveDbAs");
    // After Save As the window goes on working with the copy, not with the file it came from.
    QVERIFY(w.windowTitle().contains("Copy.kvb"));
    const QString fresh = dir_.path() + "/Fresh.kvb";
    Answer([&](QDialog& d) { Child<QLineEdit>(d, "LblEd")->setText(fresh); });
    Trigger("ActNewDB");
    QVERIFY(w.windowTitle().contains("Fresh.kvb"));
    Answer([&](QDialog& d) {
      QDialog& dlg = d;
      QVERIFY(Child<QCheckBox>(dlg, "ChBoxMarked")->isVisibleTo(&dlg));
      QCOMPARE(Child<QCheckBox>(dlg, "ChBoxMarked")->text(),
               QString("&Only marked resources to category: \"Common\""));  // with its accelerator
      Child<QLineEdit>(dlg, "LblEd")->setText(copy);
      // Queued from inside the answer, so that it fires in the loop of the box that follows, after
      // this dialog has been accepted.
      AcceptMessageBox();  // then "Are you sure you want to add resources from another database "
    });
    Trigger("ActAddDb");
    QCOMPARE(w.TreeModel()->rowCount(), 2);  // Common and the merged Common
    Answer([&](QDialog& d) { Child<QLineEdit>(d, "LblEd")->setText(copy); });
    Trigger("ActOpenDB");
    QVERIFY(w.windowTitle().contains("Copy.kvb"));
    // A password: typed twice when set, asked when the file opens again.
    Answer([](QDialog& d) {
      QDialog& dlg = d;
      QVERIFY(Child<QLineEdit>(dlg, "EdPasswordAgain")->isVisibleTo(&dlg));
      Child<QLineEdit>(dlg, "EdPassword")->setText("s3cret");
      Child<QLineEdit>(dlg, "EdPasswordAgain")->setText("s3cret");
    });
    Trigger("ActAddPassword");
    QVERIFY(w.Main().Encrypted());
    // Another database is opened in between, so that going back to the protected one is a real
    // opening that asks for its password.
    Answer([&](QDialog& d) { Child<QLineEdit>(d, "LblEd")->setText(fresh); });
    Trigger("ActOpenDB");
    Answer([&](QDialog& d) {
      Child<QLineEdit>(d, "LblEd")->setText(copy);
      // Nested for the same reason as the message box above: the password dialog appears only
      // after the file dialog has closed.
      Answer([](QDialog& p) {  // then the password the file asks for
        QDialog& dlg = p;
        QVERIFY(!Child<QLineEdit>(dlg, "EdPasswordAgain")->isVisibleTo(&dlg));
        Child<QLineEdit>(dlg, "EdPassword")->setText("s3cret");
      });
    });
    Trigger("ActOpenDB");
    QVERIFY(w.windowTitle().contains("Copy.kvb"));
    QCOMPARE(Column(w.ResourceModel(), 2), QStringList{"Quorvel Lab"});
    // Preferences: a tick takes effect at once, Cancel undoes nothing.
    Answer(
        [](QDialog& d) {
          QDialog& dlg = d;
          Child<QCheckBox>(dlg, "ChBoxCopy")->setChecked(true);
          // The page shown last is remembered even when the dialog is cancelled; it is compared
          // with Preferences().page below.
          Child<QTabWidget>(dlg, "Pages")->setCurrentIndex(2);
          Child<QLineEdit>(dlg, "EdLang")->setText("/tmp/de.lng");
        },
        false);
    Trigger("ActPreferences");
    QVERIFY(w.Preferences().copy);
    QCOMPARE(w.Preferences().page, 2);
    // Read through a QSettings of the test's own, opened on the same path the window was given for
    // its settings.
    QSettings stored(QString::fromStdString(Settings()), QSettings::NativeFormat);
    QCOMPARE(stored.value("TFPrefs/EdLang.Text").toString(), QString("/tmp/de.lng"));
  }

  void theNextStartRestoresModesPositionAndPlacement() {
    test::MakeSampleDatabase(File());
    TPFSManager::Instance().Clear();
    TMainWindow& w = Start();
    w.setGeometry(QRect(40, 50, 900, 600));
    SelectCategory(4);  // Reading
    Trigger("ActViewAllResCat");
    Trigger("ActMoveMode");
    SelectRow(1);
    // Read before the restart, because the model goes away together with the first window.
    const int res = w.ResourceModel()->index(1, 0).data().toInt();
    const QRect placed = w.geometry();
    // The first window is destroyed here and `w` refers to nothing from now on, which is why the
    // resource Id and the geometry were copied out.
    TMainWindow& again = Start();
    QCOMPARE(again.Main().ShowMode, 2);
    QVERIFY(again.Action("ActViewAllResCat")->isChecked());
    QVERIFY(again.Action("ActMoveMode")->isChecked());
    QCOMPARE(SelectedCategory(), 4);
    QCOMPARE(again.Main().QryRes.FieldByName("IdRes").AsInteger(), res);
    QCOMPARE(again.Grid()->currentIndex().row(), 1);
    // Only the size is compared; where a window lands on the screen is up to the platform.
    QCOMPARE(again.geometry().size(), placed.size());
  }

  // Every tool window and dialog once: the favorites import, the export
  // (opened afterwards), the Converting Utility, browser bookmarks both
  // ways, and the file search with Stop, adding and closing.
  void theToolsOnce() {
    TMainWindow& w = Start();
    // Files the program asks the desktop to open go to Opened() instead of a browser, so the test
    // can see which ones they were.
    QDesktopServices::setUrlHandler("file", this, "Opened");
    const QString favorites = dir_.path() + "/Favorites";
    QDir().mkpath(favorites + "/Tools");
    // The folder becomes the category "Tools", and the file's name without its extension becomes
    // the resource "Drill".
    WriteFile(favorites + "/Tools/Drill.url",
              "[InternetShortcut]\r\nURL=https://drill.example/\r\n");
    // The import takes its folder from this setting, so it reads the one made above and not the
    // user's own favorites.
    w.Main().Ports().settings->WriteString(kMainKey, kFavoritesValue, favorites.toStdString());
    Answer([](QDialog& d) {
      QCOMPARE(d.objectName(), QString("TFF2B"));
      QCOMPARE(d.windowTitle(), QString("Import IExplorer Favorites"));
      AcceptMessageBox();  // "Your favorites have been copied ..."
    });
    Trigger("ActAddF2B");
    QCOMPARE(Sql("Select NmCat From Cat Where IdCat=2"), QString("Tools"));
    QCOMPARE(Sql("Select PathRes From Res Where NmRes=\"Drill\""),
             QString("https://drill.example/"));

    const QString page = dir_.path() + "/Export.htm";
    Answer([&](QDialog& d) {
      QDialog& dlg = d;
      QCOMPARE(dlg.windowTitle(), QString("Export information"));
      QVERIFY(Child<QLineEdit>(dlg, "LblEd")->text().endsWith("/Kestro1.htm"));
      QVERIFY(!Child<QCheckBox>(dlg, "ChBoxMarked")->isChecked());
      Child<QLineEdit>(dlg, "LblEd")->setText(page);
    });
    Trigger("ActExport");
    QVERIFY(QFileInfo(page).size() > 0);
    // The list holds exactly one address, so the page was opened once and nothing else was.
    QCOMPARE(opened_, QStringList{QUrl::fromLocalFile(page).toString()});

    Trigger("ActAddB2F");
    QVERIFY(w.ConvertWindow()->isVisible());
    const QString frame = dir_.path() + "/newbook.htm";
    Answer([&](QDialog& d) {
      QCOMPARE(d.windowTitle(), QString("Convert Resources to Netscape Navigator Bookmarks"));
      Child<QLineEdit>(d, "LblEd")->setText(frame);
      AcceptMessageBox();  // "Your resources have been copied ..."
    });
    Child<QToolButton>(*w.ConvertWindow(), "SBtnRes2NetNav")->click();
    QVERIFY(QFileInfo(frame).size() > 0);
    Child<QToolButton>(*w.ConvertWindow(), "SBtnClose")->click();
    QVERIFY(!w.ConvertWindow()->isVisible());

    const QString bookmarks = dir_.path() + "/bookmarks.html";
    Answer([&](QDialog& d) {
      // The cast holds only because this action shows a QFileDialog that is a Qt dialog; a native
      // one would not be found as the active modal widget.
      auto& files = static_cast<QFileDialog&>(d);
      QCOMPARE(files.acceptMode(), QFileDialog::AcceptSave);
      files.selectFile(bookmarks);
      AcceptMessageBox();  // "The bookmarks have been written to ..."
    });
    Trigger("ActExportBrowser");
    QVERIFY(QFileInfo(bookmarks).size() > 0);
    // The imported categories are hung under the selected one, here Tools, which the count of its
    // children checks.
    SelectCategory(2);
    Answer([&](QDialog& d) {
      static_cast<QFileDialog&>(d).selectFile(bookmarks);
      Answer([](QDialog& box) {  // the summary
        // This is the name Qt gives to the text label inside a QMessageBox.
        QVERIFY(box.findChild<QLabel*>("qt_msgbox_label") != nullptr);
        QCOMPARE(box.findChild<QLabel*>("qt_msgbox_label")->text(),
                 QString("2 categories, 2 resources, 2 filings"));
      });
    });
    Trigger("ActImportBrowser");
    // Two categories came in but only one of them hangs directly under Tools.
    QCOMPARE(Sql("Select Count(*) From Cat Where IdPrCat=2"), QString("1"));

    // The file search window.
    const QString docs = dir_.path() + "/Docs";
    WriteFile(docs + "/a.txt", "a Budget line");
    WriteFile(docs + "/b.txt", "nothing");
    // Enough files for the search to be still running when Stop is pressed further down.
    for (int i = 0; i < 400; ++i) WriteFile(docs + "/many/f" + QString::number(i) + ".log", "x");
    Trigger("ActSearchFiles");
    TSearchFilesWindow& s = *w.SearchWindow();
    QVERIFY(s.isVisible());
    QCOMPARE(s.windowTitle(), QString("Search Files Engine"));
    QCOMPARE(Child<QLabel>(s, "StatusPanel")->text(), QString("Ready"));
    QVERIFY(!Child<QRadioButton>(s, "rbInclude")->isEnabled());
    Child<QLineEdit>(s, "JvDirectoryBox1")->setText(docs);
    Child<QLineEdit>(s, "edFileMask")->setText("*.txt");
    // Written in small letters while the file says "Budget": the search for text ignores case.
    Child<QComboBox>(s, "cbContainText")->setEditText("budget");
    QVERIFY(Child<QRadioButton>(s, "rbInclude")->isEnabled());
    // The click returns only when the search has ended, so the results can be read on the next
    // line.
    Child<QPushButton>(s, "btnSearch")->click();
    QCOMPARE(Child<QPlainTextEdit>(s, "reFoundFiles")->toPlainText(), docs + "/a.txt");
    QCOMPARE(Child<QLabel>(s, "StatusPanel")->text(), QString("(1 matching items found)"));
    QVERIFY(Child<QPushButton>(s, "btnSearch")->isEnabled() &&
            !Child<QPushButton>(s, "btnCancel")->isEnabled());
    QCOMPARE(Child<QComboBox>(s, "cbContainText")->count(), 1);
    SelectCategory(1);
    Child<QPushButton>(s, "BtnAddFiles")->click();
    QCOMPARE(Sql("Select TypeRes, PathRes From Res Where TypeRes=3"), "3|" + docs + "/a.txt");
    // Stop: pressed while the search runs, it ends it.
    Child<QLineEdit>(s, "edFileMask")->setText("*");
    Child<QComboBox>(s, "cbContainText")->setEditText("");
    // The search handles events as it goes, so this timer fires inside the click() below and finds
    // the cancel button enabled only for that time.
    QTimer::singleShot(0, [&] {
      QVERIFY(Child<QPushButton>(s, "btnCancel")->isEnabled());
      Child<QPushButton>(s, "btnCancel")->click();
    });
    Child<QPushButton>(s, "btnSearch")->click();
    // The mask "*" fits all 402 files under Docs, so fewer than 100 line breaks show that the
    // search broke off early.
    QVERIFY(Child<QPlainTextEdit>(s, "reFoundFiles")->toPlainText().count('\n') < 100);
    QVERIFY(Child<QPushButton>(s, "btnSearch")->isEnabled());
    // Closing hides the window and keeps its list.
    const QString kept = Child<QPlainTextEdit>(s, "reFoundFiles")->toPlainText();
    Child<QPushButton>(s, "BitBtn1")->click();
    QVERIFY(!s.isVisible());
    Trigger("ActSearchFiles");
    QCOMPARE(Child<QPlainTextEdit>(s, "reFoundFiles")->toPlainText(), kept);
    s.close();
    QDesktopServices::unsetUrlHandler("file");
  }

  void linkChecksAndDuplicatesInTheirWindows() {
    // A local server plays the outcomes a check can meet: /new is found, /old moves to /new, /hang
    // is left without an answer, and any other path, such as /gone, is not there.
    THttpTestServer server([](const std::string&, const std::string& path) {
      if (path == "/old") return THttpTestServer::TReply{301, {{"Location", "/new"}}, "", false};
      if (path == "/new") return THttpTestServer::TReply{200, {}, "", false};
      if (path == "/hang") return THttpTestServer::TReply{0, {}, "", true};
      return THttpTestServer::TReply{404, {}, "", false};
    });
    // This first start only creates the database for the statements below. The second start lets a
    // window load the rows they added.
    Start();
    // A category of links and a second one where a copy of one is filed.
    const std::string url = server.Url("");
    Exec("Insert Into Cat (IdCat,IdPrCat,NmCat) Values (2,0,\"Links\")");
    Exec("Insert Into Cat (IdCat,IdPrCat,NmCat) Values (3,0,\"Elsewhere\")");
    // The last address differs from the first in its capital scheme and its fragment only, so the
    // two count as duplicates later on.
    const std::vector<std::pair<int, std::string>> resources = {
        {10, url + "/new"},
        {11, url + "/old"},
        {12, url + "/gone"},
        {13, "HTTP" + url.substr(4) + "/new#copy"}};
    for (const auto& [id, path] : resources) {
      Exec("Insert Into Res (IdRes,NmRes,PathRes,TypeRes,NumCat,Mark) Values (" +
           std::to_string(id) + ",\"R" + std::to_string(id) + "\",\"" + path + "\",1,1,0)");
      // Resource 13 is filed in category 3 and the others in 2, so a check of category 2 covers
      // three links.
      Exec("Insert Into Link (IdCat,IdRes) Values (" + std::string(id == 13 ? "3" : "2") + "," +
           std::to_string(id) + ")");
    }
    TMainWindow& w = Start();
    SelectCategory(2);
    QDesktopServices::setUrlHandler("http", this, "Opened");
    // The list is shared by the tests and may still hold the page opened by theToolsOnce().
    opened_.clear();

    Trigger("ActCheckLinks");
    TLinkCheckWindow& c = *w.LinkCheckWindow();
    QVERIFY(c.isVisible());
    QCOMPARE(c.windowTitle(), QString("Check Links"));
    Child<QComboBox>(c, "scope")->setCurrentIndex(0);  // the current category
    // Made before the click, so that a quick end of the check is not missed.
    QSignalSpy finished(&c, &TLinkCheckWindow::Finished);
    Child<QPushButton>(c, "check")->click();
    QVERIFY(!Child<QPushButton>(c, "check")->isEnabled());
    QVERIFY(finished.wait(10000));
    QTableView& grid = *Child<QTableView>(c, "results");
    QCOMPARE(grid.model()->rowCount(), 3);
    // Sorted by the result column, as a click on its header does.
    grid.sortByColumn(0, Qt::AscendingOrder);
    QStringList shown;
    for (int r = 0; r < 3; ++r)
      shown << grid.model()->index(r, 0).data().toString() + " " +
                   grid.model()->index(r, 2).data().toString();
    // Sorted by the words of the result column: fine, gone, moved. That puts R12 before R11.
    QCOMPARE(shown, (QStringList{"fine R10", "gone R12", "moved R11"}));
    // Only the link that is gone gets marked; one that has merely moved does not.
    QCOMPARE(Sql("Select IdRes From Res Where Mark=1"), QString("12"));
    QVERIFY(Child<QLabel>(c, "status")->text().contains("1 newly marked"));
    // A double click (activation) opens the address.
    emit grid.activated(grid.model()->index(2, 3));
    QCOMPARE(opened_, QStringList{QString::fromStdString(url + "/old")});
    QVERIFY(Child<QPushButton>(c, "apply")->isEnabled());
    // Stores the new address of the link that moved. With nothing left to take over, the button
    // goes grey again.
    Child<QPushButton>(c, "apply")->click();
    QCOMPARE(Sql("Select PathRes From Res Where IdRes=11"), QString::fromStdString(url + "/new"));
    QVERIFY(!Child<QPushButton>(c, "apply")->isEnabled());
    // Stop ends a check of servers that never answer at once.
    Exec("Update Res Set PathRes=\"" + url + "/hang\" Where IdRes=10");
    Child<QPushButton>(c, "check")->click();
    QElapsedTimer took;
    took.start();
    Child<QPushButton>(c, "stop")->click();
    QVERIFY(finished.wait(5000));
    // The bound is shorter than the wait above, so Stop has to cut off the open request and not
    // sit out a timeout.
    QVERIFY(took.elapsed() < 3000);
    QVERIFY(Child<QLabel>(c, "status")->text().startsWith("Stopped"));
    // R10 gets its working address back, because the search for duplicates below counts on it.
    Exec("Update Res Set PathRes=\"" + url + "/new\" Where IdRes=10");
    c.close();

    // Resources 10, 11 and 13 now name one place.
    Trigger("ActFindDuplicates");
    TDuplicatesWindow& d = *w.DuplicatesWindow();
    QVERIFY(d.isVisible());
    // R11 took over the address of R10 when the changes were applied above, and R13 had it from
    // the start but for the spelling. R12 points elsewhere and stays out.
    QCOMPARE(d.Groups().size(), size_t(1));
    QTreeView& groups = *Child<QTreeView>(d, "groups");
    QCOMPARE(groups.model()->rowCount(), 1);
    const QModelIndex group = groups.model()->index(0, 0);
    QCOMPARE(group.data().toString(), QString("3 copies of R10"));
    QCOMPARE(groups.model()->rowCount(group), 3);
    QCOMPARE(groups.model()->index(2, 3, group).data().toString(), QString("Elsewhere"));
    // The current row is the second copy, not the heading. Folding works on the whole group around
    // it and still keeps R10.
    groups.setCurrentIndex(groups.model()->index(1, 0, group));
    Child<QPushButton>(d, "foldGroup")->click();
    QCOMPARE(Sql("Select IdRes From Res Where IdRes>=10 Order By IdRes"), QString("10;12"));
    // R10 takes over the filings of its copies. R11 was in category 2 like R10 itself, and R13
    // adds category 3, so three copies leave two filings and NumCat is 2.
    QCOMPARE(Sql("Select IdCat From Link Where IdRes=10 Order By IdCat"), QString("2;3"));
    QCOMPARE(Sql("Select NumCat From Res Where IdRes=10"), QString("2"));
    QCOMPARE(groups.model()->rowCount(), 0);
    QCOMPARE(Child<QLabel>(d, "status")->text(), QString("Folded into \"R10\" (Id 10)."));
    QVERIFY(!Child<QPushButton>(d, "foldAll")->isEnabled());
    d.close();
    QDesktopServices::unsetUrlHandler("http");
  }

  void synchronizeWithASharedFolder() {
    TMainWindow& w = Start();
    QCOMPARE(w.Action("ActSync")->shortcut(), QKeySequence("Ctrl+Shift+S"));
    const QString shared = dir_.path() + "/shared";
    // The first time, the preferences ask where the shared copy lives.
    Answer([&](QDialog& d) {
      QCOMPARE(Child<QTabWidget>(d, "Pages")->currentIndex(), int(TPrefsDialog::kSyncPage));
      Child<QLineEdit>(d, "LEdRemote")->setText(shared);
    });
    QStringList seen;
    // Started before the action. It passes over the preferences dialog, which is answered first,
    // and waits until the synchronisation's own dialog is on top.
    CloseSyncWhenDone(seen);
    Trigger("ActSync");
    QVERIFY2(seen.contains("Synchronized."), qPrintable(seen.join(" | ")));
    QVERIFY(seen.contains("Shared copy: " + shared));
    QVERIFY(QFileInfo::exists(shared + "/Kestro.kvb.gz"));
    // Remembered for the database: the next time it just runs.
    CloseSyncWhenDone(seen);
    Trigger("ActSync");
    QVERIFY(seen.contains("Synchronized."));
    Answer([&](QDialog& d) { QCOMPARE(Child<QLineEdit>(d, "LEdRemote")->text(), shared); }, false);
    Trigger("ActPreferences");
    // A shared copy that is no database fails, clearly, and changes nothing.
    WriteFile(shared + "/Kestro.kvb.gz", "not a database");
    CloseSyncWhenDone(seen);
    Trigger("ActSync");
    QVERIFY2(seen.contains("The synchronization failed."), qPrintable(seen.join(" | ")));
    // The local database still has its one resource after the failed run.
    QCOMPARE(Column(w.ResourceModel(), 2), QStringList{"Quorvel Lab"});
  }

  void synchronizeWhenTheProgramCloses() {
    Start();
    const QString shared = dir_.path() + "/at-close";
    Answer([&](QDialog& d) {
      Child<QTabWidget>(d, "Pages")->setCurrentIndex(TPrefsDialog::kSyncPage);
      Child<QLineEdit>(d, "LEdRemote")->setText(shared);
      Child<QCheckBox>(d, "ChBoxSyncAtClose")->setChecked(true);
    });
    Trigger("ActPreferences");
    // Ticking the option does not start a run by itself; nothing is shared before the window
    // closes.
    QVERIFY(!QFileInfo::exists(shared + "/Kestro.kvb.gz"));
    // The first run changes the server, so its summary shows.
    QStringList seen;
    // The run takes place inside Stop(), so the timer has to be going before that call.
    CloseSyncWhenDone(seen);
    Stop();
    QVERIFY2(seen.contains("Synchronized."), qPrintable(seen.join(" | ")));
    QVERIFY(QFileInfo::exists(shared + "/Kestro.kvb.gz"));
    // With nothing changed, the program closes without a word.
    Start();
    // Nobody is waiting to close a dialog this time. If a summary came up, this call would not
    // return, so getting past it is the check.
    Stop();
    // Switched off again, so that a later window on the same settings path does not synchronise as
    // it closes.
    QSettings(QString::fromStdString(Settings()), QSettings::NativeFormat)
        .setValue("Sync/AtClose", false);
  }

 public slots:
  // QDesktopServices calls the handler by its name, so it must be a slot. It stands among the
  // public ones because QtTest runs the private slots as tests.
  void Opened(const QUrl& url) { opened_ << url.toString(); }

 private:
  QStringList opened_;
  // Makes the folders on the way first, so a path such as Docs/many needs no preparation.
  static void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
};

// Creates the QApplication the widgets need and runs the private slots in the order they are
// declared. The moc file is included after it because a Q_OBJECT class defined in a source file
// needs its generated code in the same unit.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
