// TVellDataset: binding to a database and a table, the properties that
// take effect at the next open, and opening and closing the table.
#include "engine/dataset/vell_dataset.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/common/locale.h"
#include "engine/common/scope_guard.h"
#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/blob_stream.h"
#include "engine/dataset/database.h"
#include "engine/dataset/table_list.h"
#include "engine/dataset/vell_dataset_support.h"
#include "engine/sql/expression.h"

namespace kestro {

using namespace dataset_support;

TVellDataset::TVellDataset() = default;

// Close must run here, because once this body ends virtual calls no longer reach this class's
// overrides. The loop then releases reasons other than the cursor, lowest set bit first. Each
// round clears one bit, and clearing the last one unbinds the database.
TVellDataset::~TVellDataset() {
  UnregisterOwnedComponent(this);
  try {
    Close();
    while (usageBits_ != 0) SetUsageBit(__builtin_ctz(usageBits_), false);
  } catch (...) {
    // Destruction must not throw.
  }
}

// ---- binding ---------------------------------------------------------------------------------

void TVellDataset::SetSessionName(const std::string& name) {
  // SetUsageBit looks the session up by this name when the first usage bit is set, so a new name
  // could not move a binding that already exists.
  CheckInactive();
  sessionName_ = name;
}

// Name and file name exclude each other: a non-empty value here clears the file name, while an
// empty one leaves it as it is. SetDatabaseFileName mirrors this.
void TVellDataset::SetDatabaseName(const std::string& name) {
  Close();
  databaseName_ = name;
  if (!name.empty()) databaseFileName_.clear();
}

void TVellDataset::SetDatabaseFileName(const std::string& name) {
  Close();
  databaseFileName_ = name;
  if (!name.empty()) databaseName_.clear();
}

void TVellDataset::SetOwner(const void* owner) {
  if (owner == owner_) return;
  // Leaves the registry before owner_ changes and enters it again only under a non-null owner.
  UnregisterOwnedComponent(this);
  owner_ = owner;
  if (owner_ != nullptr) RegisterOwnedComponent(this);
}

void TVellDataset::ReapplyDatabaseSession() {
  // A database object created before its session existed waits in the
  // default session; it moves to its own session once that exists.
  if (sessionName_.empty() || databaseName_.empty()) return;
  TVellSessionList& list = TVellSessionList::Instance();
  TVellSession* named = list.FindSession(sessionName_);
  // Nothing to move when the named session does not exist yet or already has the database.
  if (named == nullptr || named->FindDatabase(databaseName_, databaseFileName_) != nullptr) return;
  TVellDatabase* waiting = list.DefaultSession().FindDatabase(databaseName_, databaseFileName_);
  if (waiting == nullptr || waiting->Connected()) return;
  // Assigning the database its own session name is meant to make it look its session up again; the
  // next line checks whether it really arrived in the named one.
  waiting->SetSessionName(waiting->SessionName());
  if (waiting->Session() == named) named->SetActive(true);
}

// Works like a reference count with one bit per reason: the first bit set binds the dataset, the
// last one cleared unbinds it. Opening a table and then holding it for maintenance takes
// usageBits_ from 1 to 9; closing the table leaves 8, so database_ and handle_ stay valid until
// bit 3 goes too.
void TVellDataset::SetUsageBit(int bit, bool on) {
  const uint16_t mask = uint16_t(1u << bit);
  if (on == ((usageBits_ & mask) != 0)) return;
  if (on) {
    if (usageBits_ == 0) {
      ReapplyDatabaseSession();
      TVellSession& session = TVellSessionList::Instance().GetSession(sessionName_);
      TVellDatabase* db = session.OpenDatabase(databaseName_, databaseFileName_, owner_);
      db->BindDataset(this);
      database_ = db;
      handle_ = db->Handle();
    }
    // Set only after the binding succeeded: if OpenDatabase throws, the bit stays clear and a
    // later call tries again.
    usageBits_ |= mask;
    return;
  }
  usageBits_ &= uint16_t(~mask);
  if (usageBits_ == 0 && database_ != nullptr) {
    // The members are cleared before UnbindDataset, so a call back into this dataset during it
    // finds no binding left to drop.
    TVellDatabase* db = database_;
    database_ = nullptr;
    handle_ = nullptr;
    db->UnbindDataset(this);
  }
}

void TVellDataset::CloseDataset() {
  if (Active() || State() == dsOpening) {
    Close();
  } else if (database_ != nullptr) {
    // Drops every reason at once for a dataset bound without an open table. A holder that later
    // clears its own bit finds it already clear, and SetUsageBit returns early.
    usageBits_ = 0;
    database_ = nullptr;
    handle_ = nullptr;
  }
}

// ---- properties ------------------------------------------------------------------------------

void TVellDataset::SetReadOnly(bool readOnly) {
  // The database handle marks datasets read-only while they open.
  if (State() == dsOpening || !Active()) {
    readOnly_ = readOnly;
    return;
  }
  // An open dataset is closed and stays closed; unlike SetInMemory, this does not reopen it.
  Close();
  readOnly_ = readOnly;
}

void TVellDataset::SetInMemory(bool inMemory) {
  if (inMemory == inMemory_) return;
  if (!Active()) {
    inMemory_ = inMemory;
    return;
  }
  if (inMemory_ && !inMemory) {
    // Keep what was changed in memory: save it, then drop the copy.
    const bool ro = readOnly_;
    if (!ro) {
      // Flush first, so that the memory files hold the buffered changes before they are copied to
      // the database's store. A read-only dataset skips the saving.
      table_->FlushBuffers();
      for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
        handle_->SaveMemoryCopy(tableName_ + ext);
    }
    TVellDatabaseManager* h = handle_;
    // Close clears the cursor bit, which could be the last one. The maintenance bit keeps the
    // database bound while the memory files are deleted.
    SetUsageBit(ubTableMaintenance, true);
    ScopeExit release{[&] { SetUsageBit(ubTableMaintenance, false); }};
    h = handle_;
    Close();
    // When the database itself lives in memory both stores are the same, and deleting there would
    // destroy the table. Otherwise the copy has to go: OpenTable keeps an existing memory file, so
    // the next switch to memory would show old rows.
    if (TAbstractPlainFileSystem* mem = h->GetFileStore(smMemory);
        mem != nullptr && mem != h->GetFileStore(0))
      for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) mem->DeleteFile(tableName_ + ext);
    inMemory_ = false;
    Open();
    return;
  }
  Close();
  inMemory_ = inMemory;
  Open();
}

// While the table is open its header decides; the property only tells what was asked for.
// BLOBCompression follows the same rule.
bool TVellDataset::Encrypted() const {
  return tableOpen_ ? table_->Header().encrypted != 0 : encrypted_;
}

void TVellDataset::SetExclusive(bool v) {
  CheckInactive();
  exclusive_ = v;
}

TCompressionLevel TVellDataset::BLOBCompression() const {
  return tableOpen_ ? TCompressionLevel(table_->Header().blobCompression) : blobCompression_;
}

void TVellDataset::SetBLOBCompression(TCompressionLevel level) {
  CheckInactive();
  blobCompression_ = level;
}

// Falls back to the property also when the open table reports no positive block size.
int32_t TVellDataset::BLOBBlockSize() const {
  return tableOpen_ && table_->Blobs().BlockSize() > 0 ? table_->Blobs().BlockSize()
                                                       : blobBlockSize_;
}

void TVellDataset::SetBLOBBlockSize(int32_t size) {
  CheckInactive();
  blobBlockSize_ = size;
}

// For an open table this is derived from index names: at least two must start with '@'. One such
// index gives false, two give true.
bool TVellDataset::AutoIndexes() const {
  if (!tableOpen_) return autoIndexes_;
  int automatic = 0;
  for (const TIndexHeader& ix : table_->Indexes())
    if (!ix.name.empty() && ix.name[0] == '@') ++automatic;
  return automatic > 1;
}

void TVellDataset::SetAutoIndexes(bool v) { autoIndexes_ = v; }

void TVellDataset::CheckTable(const char* operation) const {
  if (!tableOpen_)
    throw Exception(std::string("Error in TVellDataSet.") + operation + " - no table was opened.");
}

// ---- opening ---------------------------------------------------------------------------------

void TVellDataset::InternalOpen() {
  // The steps depend on each other: the blob cache and field definitions are sized from the open
  // table, and index names resolve against its indexes. If a later step fails, CloseTable undoes
  // OpenTable, including the registration and the cursor bit.
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  ++updateDepth_;
  ScopeExit depth{[&] { --updateDepth_; }};
  OpenTable();
  try {
    blobCache_.assign(table_->Fields().size(), BlobEntry());
    InitFieldDefs();
    ResolveIndexProperties("InternalOpen");
  } catch (...) {
    CloseTable();
    throw;
  }
  viewDirty_ = true;
}

TAbstractPlainFileSystem* TVellDataset::StoreFor(TTableStoreMode mode) {
  return handle_->GetFileStore(mode == tsmDatabase ? 0 : int(mode));
}

void TVellDataset::OpenTable() {
  // Remembers whether the cursor bit was set before, so a failed open releases only what it took
  // itself.
  const bool held = (usageBits_ & (1u << ubCursor)) != 0;
  if (!held) SetUsageBit(ubCursor, true);
  bool registered = false;
  try {
    if (handle_ == nullptr) throw Exception("TVellDataset.OpenTable - error.");
    handle_->AddDataset(this);
    registered = true;
    // Held from acquiring the handle until the dataset is connected, since in between the handle
    // may have no client and count as idle. CloseTable takes the same lock to disconnect and
    // release.
    std::lock_guard<std::recursive_mutex> guard(TableListLock());
    TVellDataManager* table = AcquireTableHandle(tableName_, handle_);
    table->SetIndexProgress(progress_);
    // An in-memory table of a stored database starts as a copy of its files.
    if (inMemory_ && table->Clients().empty() && handle_->StoreMode() != smMemory) {
      // A handle left idle on the disk files is closed first, so that connecting can open the
      // memory files instead.
      if (table->IsOpen() && table->StoreMode() != tsmMemory) table->CloseTable();  // idle on disk
      TAbstractPlainFileSystem* mem = handle_->GetFileStore(smMemory);
      TAbstractPlainFileSystem* own = handle_->GetFileStore(0);
      // Only files missing in memory are copied, so a memory copy that already exists keeps its
      // changes.
      if (mem != nullptr && own != nullptr && mem != own)
        for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
          if (!mem->FileExists(tableName_ + ext) && own->FileExists(tableName_ + ext))
            mem->CloseFile(handle_->OpenFile(tableName_ + ext, false, true, smMemory));
    }
    int result;
    try {
      // Failure comes either as an exception or as a result code; both paths must release the
      // handle acquired above.
      result = table->ConnectDataset(this);
    } catch (...) {
      ReleaseTableHandle(table);
      throw;
    }
    if (result != otOk) {
      ReleaseTableHandle(table);
      const std::string quoted = "\"" + tableName_ + "\"";
      if (result == otWrongPassword) throw Exception("TVellDataset.OpenTable - invalid password.");
      if (result == otCannotOpenFiles) {
        // Looks in the store this dataset would use, memory before temporary, to tell a missing
        // table from one whose files cannot be opened.
        TAbstractPlainFileSystem* store = StoreFor(inMemory_         ? tsmMemory
                                                   : temporaryFiles_ ? tsmTemporary
                                                                     : tsmDatabase);
        if (store == nullptr || !store->FileExists(tableName_ + ".dat"))
          throw Exception("TVellDataset.OpenTable - table " + quoted + " does not exist.");
        throw Exception("TVellDataset.OpenTable - table " + quoted +
                        " does not exist or some files of table are missed or locked.");
      }
      throw Exception("TVellDataset.OpenTable - error.");
    }
    // Assigned last, so tableOpen_ is true only with a connected table_.
    table_ = table;
    tableOpen_ = true;
  } catch (...) {
    if (registered && handle_ != nullptr) {
      // Unregister without letting the handle close this dataset again.
      TVellDatabaseManager* h = handle_;
      // Must precede clearing the cursor bit, which can reset handle_.
      h->RemoveDataset(this);
    }
    if (!held) SetUsageBit(ubCursor, false);
    throw;
  }
}

// Field numbers are 1-based positions. Strings report their stored size less one byte, wide
// strings less two: a stored string size of 21 gives 20. Types without a branch here report 0.
void TVellDataset::InitFieldDefs() {
  auto& defs = MutableFieldDefs();
  defs.clear();
  const auto& fields = table_->Fields();
  defs.reserve(fields.size() + 1);
  for (size_t i = 0; i < fields.size(); ++i) {
    const TVellFieldInfo& f = fields[i];
    int32_t size = 0;
    if (f.type == ftString)
      size = f.size - 1;
    else if (f.type == ftWideString)
      size = f.size - 2;
    else if (f.type == ftBytes)
      size = f.size;
    defs.push_back({f.name, f.type, size, f.required, int32_t(i + 1)});
  }
  // The identifier is not among the stored fields, so it gets the number after them: 4 in a table
  // with three stored fields.
  if (table_->Header().autoIncMarker == 240)
    defs.push_back({table_->AutoIncFieldName(), ftAutoInc, 0, false, int32_t(fields.size() + 1)});
}

// An index name wins over index field names; with neither, index 0 is used.
void TVellDataset::ResolveIndexProperties(const std::string& where) {
  const auto& indexes = table_->Indexes();
  if (!indexName_.empty()) {
    const int32_t i = table_->FindIndex(indexName_);
    if (i < 0)
      throw Exception("TVellDataSet." + where + " - Invalid index name '" + indexName_ + "'");
    currentIndex_ = i;
  } else if (!indexFieldNames_.empty()) {
    const std::vector<std::string> wanted = SplitFieldList(indexFieldNames_);
    int32_t found = -1;
    for (size_t i = 0; i < indexes.size() && found < 0; ++i) {
      const TIndexHeader& ix = indexes[i];
      // The wanted fields must lead the index in the same order, and further index fields are
      // allowed: "A;B" matches an index on A, B, C but not one on B, A. The first match is taken.
      if (ix.fields.size() < wanted.size()) continue;
      bool match = true;
      for (size_t k = 0; k < wanted.size() && match; ++k) {
        const int32_t f = ix.fields[k];
        const std::string name =
            f == kRecordIdField ? table_->AutoIncFieldName() : table_->Fields()[size_t(f)].name;
        // A case-insensitive key on a string field disqualifies the index; on other types that
        // flag is ignored.
        match = SameTextAscii(name, wanted[k]) &&
                !(f != kRecordIdField && IsStringType(table_->Fields()[size_t(f)].type) &&
                  ix.caseInsensitive[k]);
      }
      if (match) found = int32_t(i);
    }
    if (found < 0) {
      if (where == "InternalOpen")
        throw Exception("TVellDataSet.InternalOpen - Invalid index field names '" +
                        indexFieldNames_ + "'");
      throw Exception("Index for fields \"" + indexFieldNames_ + "\" does not exist.");
    }
    currentIndex_ = found;
  } else {
    currentIndex_ = 0;
  }
  // Finds the first index over the identifier alone; stays 0 when there is none.
  idIndex_ = 0;
  for (size_t i = 0; i < indexes.size(); ++i)
    if (indexes[i].fields.size() == 1 && indexes[i].fields[0] == kRecordIdField) {
      idIndex_ = int32_t(i);
      break;
    }
  currentIndexName_ = indexes.empty() ? std::string() : indexes[size_t(currentIndex_)].name;
  table_->SetCurrentIndex(currentIndex_);
  viewDirty_ = true;
}

void TVellDataset::InternalClose() {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  DropBlobCache();
  pendingAppend_.reset();
  // The index remembered by KeySeek belongs to this table and may not exist after the next open.
  seekIndex_.clear();
  seekFields_.clear();
  CloseTable();
}

void TVellDataset::CloseTable() {
  TVellDataManager* table = table_;
  // The dataset's state is reset before the table is let go, as order_ points into the table's
  // index order and must not outlive the connection.
  tableOpen_ = false;
  table_ = nullptr;
  order_ = nullptr;
  list_.clear();
  posOfSlot_.clear();
  posOfSlotValid_ = false;
  blobCache_.clear();
  currentPosition_ = -1;
  viewDirty_ = true;
  // The next open may bring other fields, so the filter text has to be parsed again.
  filterParsed_ = false;
  std::exception_ptr failure;
  if (table != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(TableListLock());
    try {
      table->DisconnectDataset(this, true);
    } catch (...) {
      // Kept until the end: even when disconnecting fails, the handle must be released, the
      // dataset unregistered and the cursor bit cleared.
      failure = std::current_exception();
    }
    ReleaseTableHandle(table);
  }
  // Comes before SetUsageBit, which sets handle_ to null when the cursor was the last reason.
  if (handle_ != nullptr) handle_->RemoveDataset(this);
  SetUsageBit(ubCursor, false);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestro
