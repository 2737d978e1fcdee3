// kestro: the organizer on the command line. A second front end over the
// organizer core: every command selects categories and rows and runs the
// main window's actions, with the dialogs answered from its arguments.
//
//   kestro [--db FILE] [--password P] [--csv|--json] [--yes] COMMAND [ARGS]
//
// Exit status: 0 done, 1 an error of the engine or of the command's
// arguments' meaning (an unknown category, a refused confirmation), 2 a
// usage error. A command checks its arguments before it changes anything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestro {

class TFMain;

class TKestroCli {
 public:
  TKestroCli(std::FILE* out, std::FILE* err);
  ~TKestroCli();
  int Main(int argc, char** argv);

  struct TCommand;
  // Thrown for a usage error (exit 2) or a failure of the command (exit 1).
  struct TFailure {
    int status;
    std::string message;
  };

 private:
  // The command's words and its --options (an option may take a value).
  struct TArgs {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
    bool Has(const std::string& o) const { return options.count(o) != 0; }
    std::optional<std::string> Get(const std::string& o) const;
  };

  static const std::vector<TCommand>& Commands();
  static const TCommand* FindCommand(const std::string& name);
  int Run(int argc, char** argv);
  TArgs Parse(const TCommand& command, const std::vector<std::string>& args);
  void Open();
  void Close();

  // ---- commands (the handlers of the command table) ----
  void Tree(const TArgs& a);
  void ListCategory(const TArgs& a);
  void ListMarked(const TArgs& a);
  void Find(const TArgs& a);
  void Add(const TArgs& a);
  void Edit(const TArgs& a);
  void Remove(const TArgs& a);
  void Copy(const TArgs& a);
  void Move(const TArgs& a);
  void CopyMarked(const TArgs& a);
  void MoveMarked(const TArgs& a);
  void Mark(const TArgs& a);
  void Unmark(const TArgs& a);
  void RemoveMarked(const TArgs& a);
  void MakeCategory(const TArgs& a);
  void EditCategory(const TArgs& a);
  void RemoveCategory(const TArgs& a);
  void MoveCategory(const TArgs& a);
  void CopyCategory(const TArgs& a);
  void OpenResource(const TArgs& a);
  void NewDatabase(const TArgs& a);
  void CopyTo(const TArgs& a);
  void Merge(const TArgs& a);
  void Password(const TArgs& a);
  // The tools (kestro_tool_commands.cpp).
  void ImportFavorites(const TArgs& a);
  void Export(const TArgs& a);
  void ExportHtml(const TArgs& a);
  void ImportHtml(const TArgs& a);
  void FindFiles(const TArgs& a);
  void CheckLinks(const TArgs& a);
  void Dupes(const TArgs& a);
  void Sync(const TArgs& a);
  // "Root/Child/Leaf", a "/" or "\\" in a name escaped as the arguments take it.
  std::string CategoryPath(int32_t id);
  // Runs a tool's action as a user action; the engine's message fails the command.
  void Tool(const std::function<void()>& action);
  // The shared steps of pairs of commands.
  void DropMarked(const TArgs& a, int32_t mode);
  void SetMarks(const TArgs& a, bool mark);
  void DropCategory(const TArgs& a, bool copy);

  // ---- helpers ----
  int32_t Category(const std::string& text);
  int32_t ResourceId(const std::string& text);
  int32_t Number(const std::string& text, const char* what, int32_t low, int32_t high);
  // Selects the category in the tree (the change handling runs).
  void SelectCategory(int32_t id);
  // Makes `id` the current row of the resource list (all resources).
  void FindResource(int32_t id);
  // The list of the current view as a table, CSV or JSON.
  void PrintList();
  void PrintTable(const std::vector<std::string>& header,
                  const std::vector<std::vector<std::string>>& rows,
                  const std::vector<std::string>& jsonKeys, const std::vector<bool>& numeric,
                  const std::vector<bool>& dates);
  // Runs a main window action; the engine's message fails the command.
  void Act(void (TFMain::*action)());
  void CheckMessages();
  void PrintUsage(std::FILE* to);
  void PrintCommandHelp(const TCommand& c);

  std::FILE* out_;
  std::FILE* err_;
  std::string db_, password_;
  bool dbGiven_ = false, passwordGiven_ = false;
  enum class TFormat { Table, Csv, Json } format_ = TFormat::Table;
  bool yes_ = false;
  struct TPorts;
  std::unique_ptr<TPorts> ports_;
  std::unique_ptr<TFMain> main_;
};

}  // namespace kestro
