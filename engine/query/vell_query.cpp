/*
 * Runs the SQL text of a query and then turns the query itself into a dataset over the result.
 * Opening saves the caller's database binding, fills parameters from the master dataset, executes
 * the script, and copies the scanned or materialised table's name into the query's own binding
 * before the base class opens it. Closing works backwards: the base closes, a temporary table is
 * deleted and the saved binding returns, so the next run starts from the caller's database. A move
 * of the master repeats the same close and open.
 */
#include "engine/query/vell_query.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "engine/common/scope_guard.h"
#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/operators.h"

namespace kestro {
namespace {

// The first byte at or after `from` that is one of `set`, or npos. (The
// library's find_first_of calls memchr for every byte of the text.)
size_t FindAny(std::string_view text, size_t from, std::string_view set) {
  // One flag per byte value, so a step through the text costs a single lookup however large the
  // set is. The casts keep bytes from 0x80 up from becoming negative indexes.
  bool stop[256] = {};
  for (char c : set) stop[static_cast<unsigned char>(c)] = true;
  for (size_t i = from; i < text.size(); ++i)
    if (stop[static_cast<unsigned char>(text[i])]) return i;
  return std::string_view::npos;
}

}  // namespace

// ---- parameter link --------------------------------------------------------------------------

void TVellQueryDataLink::ActiveChanged() {
  if (Active()) query_->ParamSourceChanged();
}

void TVellQueryDataLink::RecordChanged(TField* field) {
  if (field == nullptr) query_->ParamSourceChanged();
}

void TVellQueryDataLink::DataSetScrolled(int) { query_->ParamSourceChanged(); }

// ---- TVellQuery ------------------------------------------------------------------------------

TVellQuery::TVellQuery() : paramLink_(this) {}

TVellQuery::~TVellQuery() {
  // Close has to run here, while the object is still a TVellQuery: from a base destructor the
  // virtual call would no longer reach this class's InternalClose, and a temporary result table
  // would stay behind.
  try {
    Close();
  } catch (...) {
    // Destruction must not throw.
  }
  paramLink_.SetDataSource(nullptr);
}

std::string TVellQuery::SQLText() const {
  size_t size = 0;
  for (const std::string& line : sql_) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < sql_.size(); ++i) {
    if (i) text += "\r\n";
    text += sql_[i];
  }
  return text;
}

void TVellQuery::SetSQL(std::vector<std::string> lines) {
  // Equal lines leave an open query open and its parameters untouched.
  if (lines == sql_) return;
  Close();
  sql_ = std::move(lines);
  if (paramCheck_) TakeParamsFromText();
}

void TVellQuery::SetSQLText(const std::string& text) {
  // Lines end at CR LF, CR or LF.
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = FindAny(text, from, "\r\n")) != std::string::npos;) {
    lines.emplace_back(text, from, end - from);
    from = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  // A break at the very end adds no empty line, but an empty text still gives one. For A, CR LF, B
  // the first cut is at 1, scanning goes on at 3, and B is added here.
  if (from < text.size() || lines.empty()) lines.emplace_back(text, from);
  SetSQL(std::move(lines));
}

void TVellQuery::AddSQL(const std::string& line) {
  std::vector<std::string> lines = sql_;
  lines.push_back(line);
  SetSQL(std::move(lines));
}

void TVellQuery::TakeParamsFromText() {
  // Each colon followed by a name, outside quotes; values of surviving
  // names are kept.
  TVellParams fresh;
  const std::string text = SQLText();
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The loop's ++i has already stepped past the opening quote, so this search finds the closing
    // one. A doubled quote inside a literal ends it and at once starts another, so the text after
    // it still counts as quoted.
    if (quote != 0) {
      // Quoted text (the bulk of an INSERT) is passed over in one step.
      i = text.find(quote, i);
      if (i == std::string::npos) break;
      quote = 0;
      continue;
    }
    i = FindAny(text, i, ":'\"");
    if (i == std::string::npos) break;
    const char c = text[i];
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (i + 1 >= text.size()) continue;
    size_t j = i + 1;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
      ++j;
    if (j == i + 1) continue;
    const std::string name = text.substr(i + 1, j - i - 1);
    if (fresh.Find(name) == nullptr) {
      const TVellParam* old = params_.Find(name);
      if (old != nullptr)
        fresh.Add(name, old->dataType, old->value);
      else
        fresh.Add(name, 0);
    }
    // The loop adds one, so scanning resumes just after the name. In "a = :id" the colon is at 4,
    // j stops at 7 and i becomes 6.
    i = j - 1;
  }
  params_ = fresh;
  masterBound_.clear();
}

void TVellQuery::SetParams(const TVellParams& params) {
  for (size_t i = 0; i < params.Count(); ++i)
    if (TVellParam* p = params_.Find(params[i].name)) *p = params[i];
}

void TVellQuery::SetDataSource(TDataSource* source) {
  // Walks up the chain: the dataset behind this source, then that query's own source, and so on.
  // Meeting this query would make it depend on its own rows. A dataset that is not a TVellQuery
  // ends the walk.
  for (TDataSource* s = source; s != nullptr;) {
    TDataSet* ds = s->DataSet();
    if (ds == this) throw VTblException(1056, Name());
    auto* q = dynamic_cast<TVellQuery*>(ds);
    s = q != nullptr ? q->DataSource() : nullptr;
  }
  paramLink_.SetDataSource(source);
}

void TVellQuery::BindMasterParams() {
  TDataSet* master = paramLink_.DataSet();
  if (master == nullptr || !master->Active()) return;
  for (size_t i = 0; i < params_.Count(); ++i) {
    TVellParam& p = params_[i];
    // Names the master filled before are refreshed on each run although their value is no longer
    // NULL. Without masterBound_ the second run would take the first master row's value for one
    // set by the caller.
    const bool fromMaster =
        std::find(masterBound_.begin(), masterBound_.end(), p.name) != masterBound_.end();
    if (!p.value.isNull && !fromMaster) continue;  // set by the caller
    if (TField* f = master->FindField(p.name)) {
      p.value = f->Value();
      p.dataType = f->DataType();
      if (!fromMaster) masterBound_.push_back(p.name);
    }
  }
}

void TVellQuery::ParamSourceChanged() {
  TDataSet* master = paramLink_.DataSet();
  if (!Active() || master == nullptr || master->State() == dsSetKey) return;
  // Controls stay disabled across the close and the reopen, and the scope guard enables them again
  // even when Open throws.
  DisableControls();
  ScopeExit enable{[&] { EnableControls(); }};
  Close();
  Open();
}

void TVellQuery::RememberOwnBinding() {
  // While bound_ is set the current names are the result's, and saving them would lose the
  // caller's. The script reads the saved copies through ContextDatabaseName and its siblings, so
  // this has to run before a script does.
  if (bound_) return;
  ownDatabaseName_ = databaseName_;
  ownDatabaseFileName_ = databaseFileName_;
  ownInMemory_ = inMemory_;
  ownReadOnly_ = readOnly_;
  ownIndexName_ = indexName_;
}

void TVellQuery::RestoreOwnBinding() {
  if (!bound_) return;
  bound_ = false;
  databaseName_ = ownDatabaseName_;
  databaseFileName_ = ownDatabaseFileName_;
  inMemory_ = ownInMemory_;
  readOnly_ = ownReadOnly_;
  indexName_ = ownIndexName_;
  tableName_.clear();
  temporary_ = false;
  SetTableAlias({});
  SetConstraint(nullptr);
  SetRowLimit(-1, -1);
  SetDistinctFields({});
  renames_.clear();
  hidden_.clear();
  order_.clear();
  labels_.clear();
}

void TVellQuery::InternalOpen() {
  RememberOwnBinding();
  BindMasterParams();
  try {
    script_ = std::make_unique<TSQLScriptProcessor>(SQLText(), &params_);
    // Raised while the script runs; the guard lowers it before a catch handler or the base class's
    // open is reached.
    ++updateDepth_;
    struct Depth {
      int32_t& d;
      ~Depth() { --d; }
    } depth{updateDepth_};
    script_->Execute(*this);
    TVellSQLUnion* last = script_->LastQuery();
    if (last == nullptr || last->ResultOperator() == nullptr) throw VTblException(1088, Name());
    TVellAO* root = last->ResultOperator();
    // Set before the first name is overwritten, so that a throw halfway through the binding is
    // undone by RestoreOwnBinding.
    bound_ = true;
    if (last->Live()) {
      auto& scan = static_cast<TVellAOTable&>(*root);
      TVellTable& t = scan.Dataset();
      databaseName_ = t.DatabaseName();
      databaseFileName_ = t.DatabaseFileName();
      inMemory_ = t.InMemory();
      tableName_ = scan.TableName();
      password_ = t.Password();
      SetTableAlias(scan.Alias());
      readOnly_ = !requestLive_;
      indexName_ = scan.IndexFields().empty() ? std::string() : t.IndexName();
      indexFieldNames_.clear();
      SetDistinctFields(scan.DistinctFields());
      SetRowLimit(root->TopCount(), root->TopStart());
      if (scan.HasFilter()) SetConstraint(scan.FilterCondition());
      renames_ = scan.Renames();
      hidden_ = scan.PlainSelect() ? scan.HiddenFields() : std::vector<std::string>();
      order_.clear();
      for (int p : scan.VisibleColumns()) order_.push_back(scan.Columns()[size_t(p)].name);
    } else {
      TVellDataset* result = last->ResultTable();
      databaseName_ = result->DatabaseName();
      databaseFileName_.clear();
      inMemory_ = true;
      tableName_ = result->TableName();
      temporary_ = true;
      readOnly_ = true;
      indexName_ = last->ResultIndex();
      indexFieldNames_.clear();
      SetDistinctFields(root->DistinctFields());
      SetRowLimit(root->TopCount(), root->TopStart());
      labels_ = last->Labels();
    }
  } catch (...) {
    script_.reset();
    RestoreOwnBinding();
    throw;
  }
  try {
    TVellDataset::InternalOpen();
    // Points the filter at this dataset, so that it reads its columns from the query's own rows.
    if (Constraint() != nullptr) const_cast<TVTblExpression*>(Constraint())->Bind(this);
    for (const auto& [from, to] : renames_) RenameField(from, to);
    InvalidateView();
  } catch (...) {
    script_.reset();
    RestoreOwnBinding();
    throw;
  }
}

void TVellQuery::FieldsCreated() {
  for (const auto& [from, to] : renames_)
    if (TField* f = FindField(from)) f->SetFieldName(to);
  for (const std::string& name : hidden_)
    if (TField* f = FindField(name)) f->SetVisible(false);
  // An unnamed expression keeps its generated field name; it shows its text.
  for (const auto& [name, text] : labels_)
    if (TField* f = FindField(name)) f->SetDisplayLabel(text);
  // The selected fields come first, in the order the SELECT names them.
  size_t at = 0;
  // order_ holds the table's names while the fields were renamed above, so each name is translated
  // first. With B, A in order_ and A renamed to X, B moves to 0 and X to 1. The position advances
  // only when a field is found, which leaves no gaps.
  for (const std::string& name : order_) {
    std::string shown = name;
    for (const auto& [from, to] : renames_)
      if (SameTextAscii(from, name)) shown = to;
    if (TField* f = FindField(shown)) MoveField(*f, at++);
  }
}

void TVellQuery::InternalClose() {
  // Copied now because RestoreOwnBinding clears both. The delete waits until the base class has
  // closed the table, and a failure of that close is held back until script, table and binding are
  // dealt with.
  const bool temporary = temporary_;
  const std::string table = tableName_;
  std::exception_ptr failure;
  try {
    TVellDataset::InternalClose();
  } catch (...) {
    failure = std::current_exception();
  }
  script_.reset();
  if (temporary && !table.empty()) {
    // The materialised result goes with the query.
    try {
      TVellTable t;
      t.SetSessionName(sessionName_);
      t.SetDatabaseName("MEMORY");
      t.SetInMemory(true);
      t.SetTableName(table);
      t.DeleteTable();
    } catch (...) {
      // The temporary store forgets its files with the process anyway.
    }
  }
  RestoreOwnBinding();
  if (failure) std::rethrow_exception(failure);
}

void TVellQuery::ExecSQL() {
  CheckInactive();
  RememberOwnBinding();
  BindMasterParams();
  // A local script: unlike InternalOpen, this binds no result, so there is nothing to restore
  // afterwards.
  TSQLScriptProcessor script(SQLText(), &params_);
  // The statements' database stays bound while they run.
  SetUsageBit(ubExecSQL, true);
  ScopeExit release{[&] { SetUsageBit(ubExecSQL, false); }};
  script.Execute(*this);
}

}  // namespace kestro
