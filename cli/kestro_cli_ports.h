// The ports of the kestro command line: the organizer's dialogs and
// questions answered from the command's arguments, --yes or the terminal.
#pragma once

#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/kestro_cli.h"
#include "cli/terminal.h"
#include "organizer/ports.h"
#include "platform/xdg_opener.h"
#include "tools/tool_ports.h"

namespace kestro {

// ---- ports -----------------------------------------------------------------------------------

struct TKestroCli::TPorts {
  // Errors of the actions are collected and fail the command; questions are
  // answered by --yes, at a terminal, or refused.
  struct Messages : TMessagePort {
    std::vector<std::string> errors;
    bool yes = false, refused = false;
    std::FILE* err = stderr;
    void ShowMessage(const std::string& text) override { errors.push_back(text); }
    void Notice(const std::string& text) override {
      std::fprintf(err, "kestro: note: %s\n", text.c_str());
    }
    bool Confirm(const std::string& text) override { return Ask(text); }
    bool Ask(const std::string& text) {
      if (yes) return true;
      if (!IsTerminal(STDIN_FILENO)) {
        refused = true;
        return false;
      }
      std::fprintf(stderr, "%s [y/N] ", text.c_str());
      std::fflush(stderr);
      std::string answer;
      std::getline(std::cin, answer);
      const bool ok = !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
      if (!ok) refused = true;
      return ok;
    }
  };
  struct Dialogs : TDialogPort {
    Messages* messages = nullptr;
    std::function<bool(TEdCatForm&)> category;
    std::function<bool(TEdResForm&)> resource;
    bool EditCategory(TEdCatForm& form) override { return category && category(form); }
    bool EditResource(TEdResForm& form) override { return resource && resource(form); }
    // Answers for the file dialog and the password prompts.
    std::function<bool(TNewDbForm&)> file;
    std::vector<std::string> passwords;  // given on the command line, used in order
    std::string unanswered;              // a file whose password was asked for off a terminal
    bool supplied = false;               // a password from the command line was tried
    int prompts = 0;                     // asked at the terminal so far
    bool EditDatabaseFile(TNewDbForm& form) override { return file && file(form); }
    bool AskPassword(TPasswordForm& form) override {
      if (!passwords.empty()) {
        form.password = passwords.front();
        passwords.erase(passwords.begin());
        supplied = true;
        return true;
      }
      if (!IsTerminal(STDIN_FILENO)) {
        // No password given and none to ask for: the command fails saying
        // so (a wrong one given has its own message).
        if (!supplied) unanswered = form.fileName;
        return false;
      }
      // Three tries at a terminal, as a login gives; an empty answer (or
      // the end of the input) gives up.
      if (++prompts > 3) return false;
      form.password = ReadSecret((form.caption + " for " + form.fileName + ": ").c_str());
      return !form.password.empty();
    }
    bool ConfirmDeleteCategory(const TDelCatForm& form) override {
      std::string text;
      for (const std::string& line : form.lines) text += (text.empty() ? "" : " ") + line;
      return messages->Ask(text);
    }
  };
  Messages messages;
  Dialogs dialogs;
  TMemorySettingsStore settings;
  // The system's opener; off while a command writes a file for the user
  // (the file is the result: nothing is left to open).
  struct Opener : TShellOpener {
    bool enabled = true;
    TXdgOpener xdg;
    bool Open(const std::string& target) override { return !enabled || xdg.Open(target); }
  } opener;
  // The tools' dialogs, answered from the command's arguments.
  struct ToolDialogs : TToolDialogs {
    std::optional<std::string> folder;
    std::function<bool(TExportForm&)> exportForm;
    std::function<bool(TBookmarkFileForm&)> bookmarkFile;
    std::vector<std::string> information;
    bool ConfirmFavoritesImport() override { return true; }
    std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
      return folder;
    }
    bool EditExport(TExportForm& form) override { return exportForm && exportForm(form); }
    bool ChooseBookmarkFile(TBookmarkFileForm& form) override {
      return bookmarkFile && bookmarkFile(form);
    }
    void Information(const std::string& text) override { information.push_back(text); }
  } tools;
  TToolProgress progress;
  TPreferences preferences = [] {
    TPreferences p;  // stay where the command put things
    p.copy = p.move = p.copyMoveMarked = true;
    p.autoSwitch = false;
    return p;
  }();
};

}  // namespace kestro
