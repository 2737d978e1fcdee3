// The organizer's main window over a real database file, driven through
// its ports: dialogs answered by script, messages and confirmations
// recorded, settings in memory, plain SQL to look at the file.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dataset/database.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/query/vell_query.h"

#include "organizer/main_logic.h"
#include "organizer/ports.h"
#include "organizer/schema.h"
#include "tests/support/temp_dir.h"

namespace kestro::test {

using Strings = std::vector<std::string>;

struct ScriptedMessages : TMessagePort {
  Strings shown, asked;
  std::deque<bool> answers;  // confirmations; OK when empty
  void ShowMessage(const std::string& text) override { shown.push_back(text); }
  bool Confirm(const std::string& text) override {
    asked.push_back(text);
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Each dialog runs the next scripted answer (OK when none is queued).
struct ScriptedDialogs : TDialogPort {
  std::deque<std::function<bool(TEdCatForm&)>> category;
  std::deque<std::function<bool(const TDelCatForm&)>> deletion;
  std::deque<std::function<bool(TEdResForm&)>> resource;
  std::deque<std::function<bool(TNewDbForm&)>> file;
  std::deque<std::string> passwords;  // answers to password prompts; Cancel when none
  TEdCatForm lastCategory;
  TNewDbForm lastFile;
  int passwordPrompts = 0;
  TDelCatForm lastDeletion;
  Strings lastDeletionGrid;
  TEdResForm lastResource;
  bool EditCategory(TEdCatForm& form) override {
    bool ok = true;
    if (!category.empty()) {
      ok = category.front()(form);
      category.pop_front();
    }
    lastCategory = form;
    return ok;
  }
  bool ConfirmDeleteCategory(const TDelCatForm& form) override {
    lastDeletion = form;
    lastDeletionGrid.clear();
    if (TDataSet* grid = form.subcategories != nullptr ? form.subcategories->DataSet() : nullptr)
      for (grid->First(); !grid->Eof(); grid->Next())
        lastDeletionGrid.push_back(grid->FieldByName("NmCat").AsString());
    if (deletion.empty()) return true;
    const bool ok = deletion.front()(form);
    deletion.pop_front();
    return ok;
  }
  bool EditDatabaseFile(TNewDbForm& form) override {
    bool ok = false;
    if (!file.empty()) {
      ok = file.front()(form);
      file.pop_front();
    }
    lastFile = form;
    return ok;
  }
  bool AskPassword(TPasswordForm& form) override {
    ++passwordPrompts;
    if (passwords.empty()) return false;
    form.password = passwords.front();
    passwords.pop_front();
    return true;
  }
  bool EditResource(TEdResForm& form) override {
    bool ok = true;
    if (!resource.empty()) {
      ok = resource.front()(form);
      resource.pop_front();
    }
    lastResource = form;
    return ok;
  }
};

struct RecordingView : TMainView {
  std::string caption, status[3], categoryCaption;
  TDatabaseState state = TDatabaseState::Closed;
  bool substringPanel = false, commentAvailable = true;
  int32_t viewPressed = 0, dragPressed = 0;
  int substringCleared = 0, actionsEnded = 0;
  Strings history;
  void SetCaption(const std::string& t) override { caption = t; }
  void SetStatusText(int panel, const std::string& t) override { status[panel] = t; }
  void SetDatabaseState(TDatabaseState s) override { state = s; }
  void SetCategoryCaption(const std::string& t) override { categoryCaption = t; }
  void ShowSubstringPanel(bool v) override { substringPanel = v; }
  void ClearSubstring() override { ++substringCleared; }
  void SetSubstringHistory(const std::vector<std::string>& e) override { history = e; }
  void SetCommentAvailable(bool a) override { commentAvailable = a; }
  void SetViewModePressed(int32_t m) override { viewPressed = m; }
  void SetDragModePressed(int32_t m) override { dragPressed = m; }
  void ActionEnded() override { ++actionsEnded; }
};

// Counts the hourglass: every SetBusy(true) must be paired.
struct CountingCursor : TCursorPort {
  int depth = 0, uses = 0;
  void SetBusy(bool busy) override {
    depth += busy ? 1 : -1;
    uses += busy ? 1 : 0;
  }
};

struct RecordingOpener : TShellOpener {
  Strings opened;
  bool opens = false;  // whether the system has a program for it
  bool Open(const std::string& target) override {
    opened.push_back(target);
    return opens;
  }
};

struct RecordingDebug : TDebugPort {
  Strings lines;
  void AppendLine(const std::string& line) override { lines.push_back(line); }
};

struct RecordingProgress : TProgressPort {
  bool visible = false;
  int32_t categoryRange = -1, categorySteps = 0, resourceSteps = 0;
  void Show() override { visible = true; }
  void Hide() override { visible = false; }
  void SetCategoryRange(int32_t max) override { categoryRange = max; }
  void StepCategory() override { ++categorySteps; }
  void StepResource() override { ++resourceSteps; }
  // Cancel pressed after this many category steps; -1: never.
  int32_t cancelAfter = -1;
  bool writing = false;
  bool Cancelled() override { return cancelAfter >= 0 && categorySteps >= cancelAfter; }
  void Writing() override { writing = true; }
};

class OrganizerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Stop();
    TPFSManager::Instance().Clear();
  }

  // Starts the main window as the program does: creation, then the first
  // showing.
  TFMain& Start(const Strings& args = {}) {
    Stop();
    TFMainPorts ports;
    ports.messages = &messages_;
    ports.cursor = &cursor_;
    ports.settings = &settings_;
    ports.opener = &opener_;
    ports.dialogs = &dialogs_;
    ports.progress = &progress_;
    ports.debug = &debug_;
    ports.view = &view_;
    ports.preferences = &prefs_;
    ports.defaultDatabaseFile = File();
    ports.programFolder = dir_.Path("bin");
    main_ = std::make_unique<TFMain>(ports);
    main_->FormCreate(args);
    main_->FormShow();
    return *main_;
  }
  void Stop() {
    if (!main_) return;
    main_->FormClose();
    main_.reset();
  }
  TFMain& M() { return *main_; }
  std::string File() const { return dir_.Path("Kestro.kvb"); }

  // Plain SQL against the open file, rows as "a|b|c".
  Strings Sql(const std::string& text) {
    TVellQuery q;
    q.SetDatabaseName("Res");
    q.SetParamCheck(false);
    q.SetSQLText(text);
    q.Open();
    Strings rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      bool first = true;
      for (size_t i = 0; i < q.FieldCount(); ++i) {
        if (!q.Fields(i).Visible()) continue;
        row += (first ? "" : "|") + q.Fields(i).AsString();
        first = false;
      }
      rows.push_back(row);
    }
    return rows;
  }
  void Run(const std::string& text) {
    TVellQuery q;
    q.SetDatabaseName("Res");
    q.SetParamCheck(false);
    q.SetSQLText(text);
    q.ExecSQL();
  }
  // The IdRes column of the resource list, in its order.
  Strings ListIds() {
    Strings ids;
    TVellQuery& q = M().QryRes;
    if (!q.Active()) return ids;
    const TBookmark at = q.GetBookmark();
    for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldByName("IdRes").AsString());
    if (at != 0) q.GotoBookmark(at);
    return ids;
  }
  int32_t CurrentRes() {
    return M().QryRes.IsEmpty() ? 0 : M().QryRes.FieldByName("IdRes").AsInteger();
  }

  // Adds a category through the dialog as a child (or root) of the current.
  int32_t AddCategory(const std::string& name, bool root = false, const std::string& comment = "") {
    dialogs_.category.push_back([=](TEdCatForm& f) {
      f.name = name;
      f.comment = comment;
      f.asRoot = root;
      f.asChild = !root;
      return true;
    });
    M().ActAddCatExecute();
    return M().DBTView.Selected();
  }
  // Adds a resource to the current category through the dialog.
  int32_t AddResource(const std::string& title, const std::string& path = "https://x.example",
                      int32_t rating = 1, int32_t type = 1) {
    dialogs_.resource.push_back([=](TEdResForm& f) {
      f.name = title;
      f.path = path;
      f.rating = rating;
      f.type = type;
      return true;
    });
    M().ActAddResExecute();
    return CurrentRes();
  }

  TempDir dir_;
  ScriptedMessages messages_;
  CountingCursor cursor_;
  TMemorySettingsStore settings_;
  RecordingOpener opener_;
  ScriptedDialogs dialogs_;
  RecordingProgress progress_;
  RecordingDebug debug_;
  RecordingView view_;
  TPreferences prefs_;
  std::unique_ptr<TFMain> main_;
};

}  // namespace kestro::test
