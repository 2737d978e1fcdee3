// TVellDataManager, the table handle: creating, opening and closing a
// table's files, its records through the record cache and write log, its
// blobs, and its file operations. It stays one file: the steps of a record
// write (cache, log, blob store, indexes) share invariants that are easier
// to check side by side than across files.
#include "engine/tables/data_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <type_traits>
#include <utility>

#include <strings.h>

#include "engine/common/clock.h"
#include "engine/common/exception.h"
#include "engine/common/field_types.h"
#include "engine/common/little_endian.h"
#include "engine/common/memory_probe.h"
#include "engine/common/text.h"
#include "engine/crypto/checksums.h"
#include "engine/crypto/cipher.h"
#include "engine/tables/deferred_write_outs.h"

namespace kestro {
namespace {

// The fixed 64-byte buffer is enough for ordinary numbers, 2.5 giving "2.50". OpenTable passes a
// double straight from a file header, which may be huge; snprintf then cuts the text at 63
// characters instead of writing past the buffer.
std::string TwoDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Throws on a bad name and returns nothing on success. The length limit counts bytes, so a name
// with multi-byte characters reaches it with fewer visible characters. An empty name passes here;
// CreateTable tests for that itself.
void CheckName(const std::string& name, const char* kind, const char* kindLower) {
  if (name.size() > kMaxNameLength)
    throw Exception(std::string(kind) + " name must have <= " + std::to_string(kMaxNameLength) +
                    " chars. Please shorten " + kindLower + " name " + Quoted(name));
  // The cast to uint8_t matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
  // there, count as less than 32 and make an accented name invalid.
  const bool bad = name.find_first_of(".[]") != std::string::npos ||
                   (!name.empty() && (name.front() == ' ' || name.back() == ' ')) ||
                   std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 32; });
  if (bad)
    throw Exception("Invalid " + std::string(kindLower) + " name " + Quoted(name) + ". " +
                    "Make sure that the name doen't contain a period (.)," +
                    "bracket ([]) leading or trailing space, or non-printable " +
                    "character such as a carriage return");
}

}  // namespace

TVellDataManager::TVellDataManager(std::string tableName, TAbstractPlainFileSystem& store)
    : name_(std::move(tableName)), storePtr_(&store) {}

TTableStoreMode TVellDataManager::DetectFileStoreMode() const {
  if (clients_.empty())
    throw Exception(
        "TVellDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = 0");
  bool temporary = false, memory = false, other = false;
  for (const TVellTableClient* c : clients_) {
    if (temporary && !c->Temporary())
      throw Exception(
          "TVellDataManager.DetectFileStoreMode - more then one dataset was opened in temporary "
          "mode!");
    temporary |= c->Temporary();
    (c->InMemory() ? memory : other) = true;
  }
  // Tested before the mix of memory and other datasets below, so a temporary dataset decides the
  // mode without that check being reached.
  if (temporary) return tsmTemporary;
  if (memory && other)
    throw Exception(
        "TVellDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not "
        "InMemory modes.");
  return memory ? tsmMemory : tsmDatabase;
}

int TVellDataManager::ConnectDataset(TVellTableClient* client) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (clients_.size() >= 2) {
    if (client->InMemory() != (storeMode_ == tsmMemory))
      throw Exception(
          "TVellDataManager.ConnectDataset - Cannot open dataset in both InMemory and other "
          "modes.");
    if (client->Temporary() && storeMode_ != tsmTemporary)
      throw Exception(
          "TVellDataManager.ConnectDataset - Cannot open dataset in both Temporary and other "
          "modes.");
  }
  clients_.push_back(client);
  // The newcomer is already in clients_ here, because DetectFileStoreMode reads the list and
  // throws when it is empty. A size of 1 with open_ still set is the state DisconnectDataset
  // leaves behind when called with keepOpen.
  if (clients_.size() == 1 && open_) {
    // Kept open since its last dataset left: reuse it when the newcomer
    // wants the same store, password and writability.
    const TTableStoreMode mode = DetectFileStoreMode();
    if (mode == storeMode_ && (!header_.encrypted || client->TablePassword() == password_) &&
        (client->ReadOnly() || !readOnly_) && client->CacheEnabled() == cacheEnabled_) {
      if (readOnly_) client->SetReadOnly(true);
      return otOk;
    }
    // Something differs, so the files are closed and the block below opens the table afresh with
    // the newcomer's mode, password and cache setting.
    CloseTable();
  }
  if (clients_.size() == 1) {
    storeMode_ = DetectFileStoreMode();
    cacheEnabled_ = client->CacheEnabled();
    // The store has to be chosen before OpenTable, which opens its files through storePtr_.
    // Without a resolver the store given to the constructor stays in use.
    if (resolver_) {
      TAbstractPlainFileSystem* store = resolver_(storeMode_);
      if (store == nullptr) {
        clients_.clear();
        return otCannotOpenFiles;
      }
      storePtr_ = store;
    }
    int result;
    try {
      result = OpenTable(client->TablePassword(), client->ReadOnly());
    } catch (...) {
      // The list is emptied on failure so that the next dataset to connect counts as the first
      // again and goes through the opening path, not through the branch for an already open table.
      clients_.clear();
      throw;
    }
    if (result != otOk) {
      clients_.clear();
      return result;
    }
  } else {
    if (header_.encrypted && client->TablePassword() != password_) {
      clients_.pop_back();
      throw Exception("TVellDataManager.ConnectDataset - Inavlid password for table \"" + name_ +
                      "\"");
    }
    if (!client->ReadOnly() && readOnly_ && !storePtr_->ReadOnly()) {
      // Read-only only by the first dataset's choice: reopen for writing.
      CloseTable();
      // When the files cannot be opened for writing, the table is opened read-only again for the
      // datasets already connected, and the newcomer is made read-only below.
      if (OpenTable(password_, false) != otOk) OpenTable(password_, true);
    }
  }
  if (readOnly_) client->SetReadOnly(true);
  return otOk;
}

// Returns true when the last dataset has left. With keepOpen the files stay open and the changes
// are handed to SaveChanges, which may put off the write-out; ConnectDataset can then reuse the
// open table. Otherwise the table is closed, which flushes at once.
bool TVellDataManager::DisconnectDataset(TVellTableClient* client, bool keepOpen) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
  if (clients_.empty()) {
    if (keepOpen && open_)
      SaveChanges();
    else
      CloseTable();
    return true;
  }
  storeMode_ = DetectFileStoreMode();
  return false;
}

TVellDataManager::~TVellDataManager() {
  // CloseTable rethrows a failed write after closing the files. An exception leaving a destructor
  // would end the program, so it stops here; a caller that needs to know about the failure must
  // call CloseTable itself.
  try {
    CloseTable();
  } catch (...) {
  }
}

// Field names compare without regard to ASCII case, and the first match wins. The result is the
// field's position in fields_, or -1; InternalGetFieldNo turns the -1 into an exception.
int32_t TVellDataManager::FindFieldNo(const std::string& name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (strcasecmp(fields_[i].name.c_str(), name.c_str()) == 0) return int32_t(i);
  return -1;
}

int32_t TVellDataManager::InternalGetFieldNo(const std::string& name) const {
  if (const int32_t f = FindFieldNo(name); f >= 0) return f;
  throw Exception("Error in TVellDataManager.InternalGetFieldNo - field " + name + " not found!");
}

// Derives the in-memory field list, the record layout and the blob field list from the
// descriptors. Whatever uses layout_ or HasBlobs must run after it. Fields lie one behind the
// other without padding: sizes 4, 21 and 8 give offsets 0, 4 and 25 and 33 field bytes in total.
void TVellDataManager::ComputeFields(const std::vector<TFieldDescriptor>& descriptors) {
  fields_.clear();
  int32_t offset = 0;
  for (const TFieldDescriptor& d : descriptors) {
    TVellFieldInfo f;
    f.name = ReadShortString(d.name);
    f.type = d.type;
    f.size = d.size;
    f.required = d.required != 0;
    f.offset = offset;
    offset += d.size;
    fields_.push_back(std::move(f));
  }
  layout_ = ComputeLayout(int32_t(descriptors.size()), offset);
  blobFields_.clear();
  for (size_t i = 0; i < fields_.size(); ++i)
    if (IsBlobType(fields_[i].type)) blobFields_.push_back(int32_t(i));
}

// The blob store numbers its columns by blob fields alone, so a field number must be translated
// first. If fields 2 and 5 are the blobs, field 5 has ordinal 1. Other fields give -1, which
// Prefetch skips and BlobOrdinal reports as an error.
int32_t TVellDataManager::FindBlobOrdinal(int32_t field) const {
  const auto at = std::find(blobFields_.begin(), blobFields_.end(), field);
  return at == blobFields_.end() ? -1 : int32_t(at - blobFields_.begin());
}

int32_t TVellDataManager::BlobOrdinal(int32_t field) const {
  if (const int32_t ordinal = FindBlobOrdinal(field); ordinal >= 0) return ordinal;
  throw Exception("Error in TVellDataManager.vlReadBLOBValue - field " + std::to_string(field) +
                  " is not a blob field.");
}

// ---- creation ------------------------------------------------------------------------

void TVellDataManager::CreateTable(const std::vector<TVellFieldDef>& fields,
                                   const TVellTableOptions& options,
                                   const std::vector<TVellIndexDef>& indexes, bool autoIndexes) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Names are checked before a file is created, so a bad one leaves the files of an existing table
  // with the same name untouched.
  for (const auto& f : fields) CheckName(f.name, "Field", "field");
  for (const auto& ix : indexes) {
    if (ix.name.empty())
      throw Exception("Index name cannot be not blank. Please set non-blank index name.");
    CheckName(ix.name, "Index", "index");
  }
  header_ = TTableHeader{};
  header_.tableVersion = kTableVersion;
  header_.autoIncMarker = kAutoIncHidden;
  header_.blobCompression = options.compression;
  header_.encrypted = options.password.empty() ? 0 : 1;
  descriptors_.clear();
  bool autoIncTaken = false;
  int64_t fieldBytes = 0;
  for (const auto& f : fields) {
    if (f.name.empty()) throw Exception("TVellDataManager.CreateTable - field name is empty.");
    // The first auto-increment field gets no descriptor: its value is the record ID that follows
    // the field bytes, and the header keeps its name. A second one falls through and is stored as
    // an ordinary ftInteger field.
    if (f.type == ftAutoInc && !autoIncTaken) {
      autoIncTaken = true;
      WriteShortString(header_.autoIncFieldName, f.name);
      header_.autoIncMarker = kAutoIncShown;
      continue;
    }
    const uint8_t type = f.type == ftAutoInc ? uint8_t(ftInteger) : f.type;
    if (type == ftString && f.size <= 0)
      throw Exception("Error in TVellDataManager.CreateTable - illegal string size !");
    if (type == ftBytes && f.size <= 0)
      throw Exception("Error in TVellDataManager.CreateTable - illegal ftBytes size !");
    if (type == ftWideString && f.size <= 0)
      throw Exception("Error in TVellDataManager.CreateTable - illegal wide string size !");
    const int32_t size = FieldStorageSize(type, f.size);
    // FieldStorageSize answers a negative size for a type it does not support; OpenTable uses the
    // same test on descriptors read from a file.
    if (size < 0) throw Exception("Error in TVellDataManager.CreateTable - Unsupported DB type!");
    TFieldDescriptor d{};
    WriteShortString(d.name, f.name);
    d.type = type;
    d.size = size;
    d.required = f.required ? 1 : 0;
    descriptors_.push_back(d);
    fieldBytes += size;
  }
  // A table without an auto-increment field still has a record ID, so the ID column gets a
  // generated name, "id" and a number from 0 to 99999. The marker stays at kAutoIncHidden as set
  // above.
  if (!autoIncTaken) {
    static std::mt19937 rng(std::random_device{}());
    WriteShortString(header_.autoIncFieldName, "id" + std::to_string(rng() % 100000));
  }
  // Record sizes are 16-bit quantities in the format.
  const TRecordLayout l = ComputeLayout(int32_t(descriptors_.size()),
                                        int32_t(std::min<int64_t>(fieldBytes, INT32_MAX)));
  // The sum is made with the 64-bit fieldBytes, not the value clamped for ComputeLayout, so a very
  // large field list is refused here instead of wrapping round to a small size.
  if (fieldBytes + l.trailerBytes > 65535)
    throw Exception("Error in TVellDataManager.CreateTable - record size " +
                    std::to_string(fieldBytes + l.trailerBytes) + " exceeds 65535 bytes!");
  header_.fieldCount = int32_t(descriptors_.size());
  // Sets layout_ for TruncateRecords and blobFields_ for HasBlobs, both used below.
  ComputeFields(descriptors_);

  TAbstractFile* dat = storePtr_->OpenFile(FileName(".dat"), true, false, false);
  // SaveHeaders and TruncateRecords write through dat_, so the member is set for the time of these
  // two calls. With a record count of 0, TruncateRecords makes the file exactly as long as its
  // header.
  dat_ = dat;
  SaveHeaders();
  TruncateRecords();
  storePtr_->CloseFile(dat);
  dat_ = nullptr;
  idx_ = storePtr_->OpenFile(FileName(".idx"), true, false, false);
  indexes_.clear();
  CreateBuiltInIndexes(autoIndexes);
  // Names starting with '@' are skipped, as CreateBuiltInIndexes has just dealt with the built-in
  // ones. Reading name[0] is valid because blank index names were refused at the top.
  for (const auto& ix : indexes)
    if (ix.name[0] != '@')
      AddIndex(ix.name, ix.fields, ix.caseInsensitiveFields, ix.descendingFields, ix.options, true);
  SaveIndexesToDisk();
  storePtr_->CloseFile(idx_);
  idx_ = nullptr;
  indexes_.clear();
  // Blob files left by an earlier table of this name are removed when the new one has no blob
  // fields. Otherwise an empty directory is saved and an empty T.bdf created, since OpenTable
  // needs both files to be there.
  if (!HasBlobs()) {
    storePtr_->DeleteFile(FileName(".bdf"));
    storePtr_->DeleteFile(FileName(".bif"));
  } else {
    blobs_.Reset(options.blobBlockSize, int32_t(blobFields_.size()));
    TAbstractFile* bif = storePtr_->OpenFile(FileName(".bif"), true, false, false);
    blobs_.Save(*bif);
    storePtr_->CloseFile(bif);
    storePtr_->CloseFile(storePtr_->OpenFile(FileName(".bdf"), true, false, false));
  }
  // The table is left closed after creation: the file handles are null, the index list is empty
  // and open_ has not been set. Callers go through OpenTable to use it.
  password_ = options.password;
}

// ---- open and close ------------------------------------------------------------------

TOpenTableResult TVellDataManager::OpenTable(const std::string& password, bool readOnly) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (open_) return otOk;
  readOnly_ = readOnly || storePtr_->ReadOnly();
  try {
    dat_ = storePtr_->OpenFile(FileName(".dat"), false, readOnly_, false);
  } catch (const Exception&) {
    dat_ = nullptr;
    return otCannotOpenFiles;
  }
  try {
    // The store may hand out a read-only file although writing was asked for; the rest of the
    // opening must know this before it opens or creates the other files.
    if (dat_->ReadOnly()) readOnly_ = true;
    TTableHeader h{};
    dat_->Seek(0, 0);
    dat_->ReadBuffer(&h, sizeof h);
    // Older layouts are not converted (nothing writes them): refused alike.
    if (h.tableVersion > kTableVersion + 0.001 || h.tableVersion < kTableVersion - 0.001 ||
        !(h.tableVersion == h.tableVersion))
      throw Exception("Error in TVellDataManager.OpenTable - Invalid db engine version in file " +
                      name_ + ".dat (version = " + TwoDecimals(h.tableVersion) +
                      ", internalCurrentVersion = " + TwoDecimals(kTableVersion) + ") !");
    // The field count is held against the file size before it sizes the descriptor array, so a
    // damaged header cannot ask for an enormous allocation. The product is made in 64 bits because
    // a large count times the descriptor size would overflow 32.
    if (h.fieldCount < 0 || h.recordCount < 0 ||
        int64_t(h.fieldCount) * int64_t(kFieldDescriptorSize) > dat_->Size())
      throw Exception("Error in TVellDataManager.OpenTable - table header of " + name_ +
                      ".dat is corrupted.");
    if (h.autoIncMarker != kAutoIncShown && h.autoIncMarker != kAutoIncHidden)
      h.autoIncMarker = kAutoIncShown;
    header_ = h;
    descriptors_.assign(size_t(h.fieldCount), TFieldDescriptor{});
    if (h.fieldCount > 0)
      dat_->ReadBuffer(descriptors_.data(), int64_t(descriptors_.size() * kFieldDescriptorSize));
    // Sizes are limited to 0 to 65535 before ComputeFields adds them up into offsets, and an
    // unknown type is refused here instead of turning up later when a value is read.
    for (const auto& d : descriptors_)
      if (FieldStorageSize(d.type, 1) < 0 || d.size < 0 || d.size > 65535)
        throw Exception("Error in TVellDataManager.OpenTable - field descriptors of " + name_ +
                        ".dat are corrupted.");
    ComputeFields(descriptors_);
    // A file shorter than its records is damage; a longer one is cut
    // (below, once the table is known to be writable).
    const int64_t want = layout_.headerSize + int64_t(h.recordCount) * layout_.recordSize;
    if (dat_->Size() < want)
      throw Exception("Error in TVellDataManager.OpenTable - " + name_ +
                      ".dat is shorter than its header says.");
    if (header_.encrypted) {
      // The comma expression closes the files first and then yields the result code.
      if (password.empty()) return CloseFiles(), otWrongPassword;
      cipher_ = std::make_unique<TVellCipher>(password);
      // Spend a quarter of a second, then test record 0's check string.
      std::vector<uint8_t> work(size_t(layout_.fieldBytes), 0);
      const uint64_t start = TickCount();
      do {
        cipher_->Encrypt(work.data(), work.size());
        cipher_->Decrypt(work.data(), work.size());
      } while (TickCount() - start < 256);
      if (header_.recordCount > 0) {
        std::vector<uint8_t> rec(size_t(layout_.recordSize));
        dat_->Seek(layout_.headerSize, 0);
        dat_->ReadBuffer(rec.data(), int64_t(rec.size()));
        // A wrong password shows itself as a check string that does not match the decrypted field
        // bytes, so the exception becomes a result code here. Damage to record 0 looks the same
        // from this place and gives the same answer.
        try {
          DecodeRecord(rec.data());
        } catch (const Exception&) {
          cipher_.reset();
          CloseFiles();
          return otWrongPassword;
        }
      }
    }
    password_ = password;
    try {
      idx_ = storePtr_->OpenFile(FileName(".idx"), false, readOnly_, false);
    } catch (const Exception&) {
      // A table that can be written gets a new, empty T.idx when the old one cannot be opened. A
      // read-only table goes on with idx_ null, which is why the code that uses idx_ tests the
      // pointer.
      idx_ = readOnly_ ? nullptr : storePtr_->OpenFile(FileName(".idx"), true, false, false);
    }
    if (HasBlobs()) {
      try {
        bif_ = storePtr_->OpenFile(FileName(".bif"), false, readOnly_, false);
        bdf_ = storePtr_->OpenFile(FileName(".bdf"), false, readOnly_, false);
      } catch (const Exception&) {
        CloseFiles();
        return otCannotOpenFiles;
      }
      // The directory must have as many entries per record as the table has blob fields; otherwise
      // the ordinals from BlobOrdinal would lead to entries of other fields or records.
      if (!blobs_.Load(*bif_, bdf_->Size(), KeepsDirectoryCopies()) ||
          blobs_.FieldsPerRecord() != int32_t(blobFields_.size()))
        throw Exception("Error in TVellDataManager.OpenTable - blob directory " + name_ +
                        ".bif is corrupted.");
    }
    // A table is written as a whole: one of its files that cannot be
    // written (a read-only T.idx, T.bif or T.bdf) makes it read-only.
    if (!readOnly_ &&
        ((idx_ != nullptr && idx_->ReadOnly()) || (bif_ != nullptr && bif_->ReadOnly()) ||
         (bdf_ != nullptr && bdf_->ReadOnly()))) {
      readOnly_ = true;
      dat_->SetReadOnly(true);
    }
    // Cut only after the read-only checks above. ReadRecords works out from the file size how many
    // records the file holds, so bytes past the last counted record would be taken for records
    // later on.
    if (dat_->Size() > want && !readOnly_) dat_->SetSize(want);
    // Records come in by page when first read: opening reads none.
    pages_.Reset(size_t(layout_.recordSize), [this](int32_t first, int32_t count, uint8_t* out) {
      ReadRecords(first, count, out);
    });
    UpdateCacheBudget();
    // Set before the steps that follow, because FlushBuffers returns at once on a table that is
    // not open.
    open_ = true;
    savedChangeCount_ = header_.changeCount;
    committedTick_ = TickCount();  // the first second's statements share a write-out
    LoadIndexes();
    if (HasBlobs() && blobs_.RecordCount() != header_.recordCount) {
      // Entries missing after a crash are added empty; extra ones dropped.
      while (blobs_.RecordCount() < header_.recordCount) blobs_.AppendRecord();
      while (blobs_.RecordCount() > header_.recordCount)
        blobs_.DeleteRecord(blobs_.RecordCount() - 1);
      blobsDirty_ = true;
      if (!readOnly_) {
        // The raised count differs from savedChangeCount_, so FlushBuffers writes the header
        // together with the repaired directory.
        ++header_.changeCount;
        FlushBuffers();
      }
    }
    // Other tables may share the container, and its write-out can be started by one of them. The
    // hook lets this table bring its own files up to date first. CloseFiles takes the hook out
    // again, with 0 meaning that none is set.
    if (!readOnly_) writeOutHook_ = storePtr_->AddWriteOutHook([this] { BringInChanges(); });
    return otOk;
  } catch (const Exception&) {
    CloseFiles();
    throw;
  }
}

// Releases the files without writing pending changes, so callers that want those kept must flush
// first. It copes with a half-finished opening, as each pointer is tested. The hook goes first:
// open_ stays true until the end, so a write-out during the closing would otherwise run
// BringInChanges on files already closed.
void TVellDataManager::CloseFiles() {
  if (writeOutHook_ != 0) storePtr_->RemoveWriteOutHook(writeOutHook_);
  writeOutHook_ = 0;
  if (bdf_ != nullptr) storePtr_->CloseFile(bdf_);
  if (bif_ != nullptr) storePtr_->CloseFile(bif_);
  bif_ = bdf_ = nullptr;
  // The directory may be read from T.bif again while it is loaded.
  blobs_.Reset(blobs_.BlockSize(), blobs_.FieldsPerRecord());
  if (idx_ != nullptr) storePtr_->CloseFile(idx_);
  if (dat_ != nullptr) storePtr_->CloseFile(dat_);
  idx_ = dat_ = nullptr;
  pages_.Clear();
  textColumns_.clear();
  columnBuild_.reset();
  preparation_.reset();
  open_ = false;
}

void TVellDataManager::CloseTable() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_) return;
  // The files close whatever happens; a failure to write goes to the caller.
  std::exception_ptr failed;
  // The flag is read and cleared in one step, so a discard holds for this close and not for a
  // later one of the same handle.
  const bool discard = std::exchange(discard_, false);
  try {
    if (!discard) FlushBuffers();
    // FlushBuffers does not write the indexes. They are saved here when the count they were saved
    // at differs from the header's, and then need a write-out of their own.
    if (!readOnly_ && !discard && idxChangeCount_ != header_.changeCount) {
      SaveIndexesToDisk();
      CommitFiles();
    }
  } catch (const Exception&) {
    failed = std::current_exception();
  }
  // The directory the last save wrote is what the next open reads.
  if (!failed && !discard && HasBlobs() && KeepsDirectoryCopies()) blobs_.KeepSavedCopy();
  CloseFiles();
  indexes_.clear();
  if (failed) std::rethrow_exception(failed);
}

// Asks the store to flush the files; it does not bring in the log or the header, so callers do
// that first. The tick is taken before the flushes: if one throws, uncommitted_ stays set and
// CommitIfDue tries again after another interval, not at once.
void TVellDataManager::CommitFiles() {
  // For a container this is one write-out of everything written before.
  committedTick_ = TickCount();
  dat_->Flush();
  if (HasBlobs()) {
    bdf_->Flush();
    bif_->Flush();
  }
  if (idx_ != nullptr) idx_->Flush();
  uncommitted_ = false;  // a failed write-out is tried again (and reported) later
}

void TVellDataManager::SaveHeaders() {
  // The header repeats the low byte of the change count: 300 gives 300 & 0xFF = 44. It is set here
  // so that the two agree in each header written.
  header_.changeCountLow = uint8_t(header_.changeCount & 0xFF);
  dat_->Seek(0, 0);
  dat_->WriteBuffer(&header_, sizeof header_);
  if (!descriptors_.empty())
    dat_->WriteBuffer(descriptors_.data(), int64_t(descriptors_.size() * kFieldDescriptorSize));
}

// Gives T.dat the exact length its record count calls for, which cuts off the slots freed by
// deletions. Called after WriteOutLog, when the queued records are in the file.
void TVellDataManager::TruncateRecords() {
  const int64_t want = layout_.headerSize + int64_t(header_.recordCount) * layout_.recordSize;
  if (dat_->Size() != want) dat_->SetSize(want);
}

void TVellDataManager::WriteOutLog() {
  log_.WriteOut(*dat_, layout_.headerSize, layout_.recordSize, bdf_);
}

// Takes a plain record and leaves it plain, as the same bytes may serve the caller or the record
// cache; encryption works on a copy. What reaches the log or the file is encoded, and ReadRecords
// counts on that when it decodes log records and file records alike.
void TVellDataManager::PutRecordBytes(int32_t slot, const uint8_t* record) {
  ++writes_;
  PutTextColumns(slot, record);
  const int32_t r = layout_.recordSize;
  std::vector<uint8_t> encoded;
  const uint8_t* bytes = record;
  if (header_.encrypted) {
    encoded.assign(record, record + r);
    EncodeRecord(encoded.data());
    bytes = encoded.data();
  }
  if (!WritesThrough()) {
    log_.QueueRecord(slot, bytes, size_t(r));
    return;
  }
  dat_->Seek(layout_.headerSize + int64_t(slot) * r, 0);
  dat_->WriteBuffer(bytes, r);
}

void TVellDataManager::FlushBuffers() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || readOnly_) return;
  if (savedChangeCount_ == header_.changeCount && log_.Empty() && !blobsDirty_) {
    CommitFiles();  // the files hold every change: what is left is their write-out
    return;
  }
  // The order matters: records and blob data go from the log into the files, then the header with
  // the new count, then the file length follows that count. savedChangeCount_ is set last, so an
  // exception on the way leaves the table marked as changed.
  WriteOutLog();
  SaveHeaders();
  TruncateRecords();
  if (HasBlobs()) {
    // With no records left, no block of T.bdf is in use, so the file is emptied and the directory
    // starts again with the same block size. The dirty flag is set to make SaveBlobDirectory write
    // the empty directory even if it was saved before.
    if (header_.recordCount == 0) {
      bdf_->SetSize(0);
      blobs_.Reset(blobs_.BlockSize(), int32_t(blobFields_.size()));
      blobsDirty_ = true;
    }
    SaveBlobDirectory(true);
  }
  // Records, header and blob directory go out together.
  CommitFiles();
  savedChangeCount_ = header_.changeCount;
}

// Marks the end of a statement. It may write nothing to the files itself: it notes that there is
// something to write out and leaves the time to CommitIfDue.
void TVellDataManager::SaveChanges() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || readOnly_) return;
  // The statement's records stay in the log, where reads find them, until
  // the next write-out brings them into the files with the header (or the
  // log fills): a burst of statements writes each page once, not once each.
  if (header_.changeCount != savedChangeCount_ || !log_.Empty()) uncommitted_ = true;
  CommitIfDue();
}

bool TVellDataManager::CommitIfDue(bool now) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A burst of statements pays for one write-out a second, not one each;
  // the rest goes out with a later save, the owner's timer or the close.
  // Inside a user action the second counts from the action's start too.
  constexpr uint64_t kCommitMillis = 1000;
  // The later of the two ticks counts. If the last write-out was at tick 5000 and Since() gives
  // 5600, a call before 6600 returns false. With `now` the waiting is skipped, but a table with
  // nothing uncommitted still returns false.
  if (!open_ || readOnly_ || !uncommitted_ ||
      (!now && TickCount() < std::max(committedTick_, TDeferredWriteOuts::Since()) + kCommitMillis))
    return false;
  BringInChanges();  // the blob directory goes out with the blobs it describes
  CommitFiles();
  return true;
}

void TVellDataManager::CheckFlush() {
  if (!autoFlush_ || readOnly_ || !log_.MustWriteOut()) return;
  // Into the files only: the write-out to the disk waits for the end of
  // the statement (SaveChanges), so that it never holds half of one (a new
  // record without its memo).
  WriteOutLog();
  // savedChangeCount_ is left alone here, so the next FlushBuffers or BringInChanges still sees a
  // changed table and writes the header and blob directory again at a point where the statement is
  // complete.
  SaveHeaders();
  TruncateRecords();
  if (!DirectoryWaitsForWriteOut()) SaveBlobDirectory(false);
}

void TVellDataManager::BringInChanges() {
  // Before a write-out of the shared container (this table's or another's):
  // this table's part of it must be whole too (records, header, and the
  // blob directory of the blob blocks already in the container).
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || readOnly_) return;
  // The blobsDirty_ test is needed besides the count: CheckFlush may have emptied the log while
  // the directory was still waiting to be saved.
  if (header_.changeCount == savedChangeCount_ && log_.Empty() && !blobsDirty_) return;
  WriteOutLog();
  SaveHeaders();
  TruncateRecords();
  if (HasBlobs()) SaveBlobDirectory(true);
  savedChangeCount_ = header_.changeCount;
}

void TVellDataManager::SaveBlobDirectory(bool force) {
  constexpr uint64_t kBlobDirectoryMillis = 2000;
  if (!HasBlobs() || readOnly_ || !blobsDirty_) return;
  const uint64_t now = TickCount();
  // Without `force` the directory is saved at most once in two seconds, since Save writes it
  // whole. A skipped save leaves blobsDirty_ set, so a later call makes up for it. The flag is
  // cleared after Save, so an exception there keeps it set too.
  if (!force && now - blobsSavedTick_ < kBlobDirectoryMillis) return;
  blobs_.Save(*bif_);
  blobsDirty_ = false;
  blobsSavedTick_ = now;
}

// ---- records -----------------------------------------------------------------------

std::vector<uint8_t> TVellDataManager::NewRecord() const {
  std::vector<uint8_t> r;
  InitRecord(r);
  return r;
}

// A new record has zero bytes, record ID 0 and the null bit set for its fields; SetFieldValue
// clears the bit as values are stored.
void TVellDataManager::InitRecord(std::vector<uint8_t>& record) const {
  record.assign(size_t(layout_.recordSize), 0);
  for (int32_t i = 0; i < header_.fieldCount; ++i) SetNull(record.data(), i, true);
}

// A record consists of the field bytes, a 4-byte record ID, the null bits and, in an encrypted
// table, the check string. The ID can therefore start at an odd address, which is why it is copied
// with memcpy and not read through an int32_t pointer.
int32_t TVellDataManager::RecordID(const uint8_t* record) const {
  int32_t id;
  std::memcpy(&id, record + layout_.fieldBytes, 4);
  return id;
}

void TVellDataManager::SetRecordID(uint8_t* record, int32_t id) const {
  std::memcpy(record + layout_.fieldBytes, &id, 4);
}

TVTblValue TVellDataManager::FieldValue(const uint8_t* record, int32_t field) const {
  if (field == kRecordIdField) return TVTblValue::Int(ftAutoInc, RecordID(record));
  const TVellFieldInfo& f = fields_.at(size_t(field));
  // Blob fields give null here whatever their null bit says, because their contents are not in the
  // record; ReadBLOBValue fetches them.
  if (IsNull(record, field) || IsBlobType(f.type)) return TVTblValue::Null(f.type);
  const uint8_t* p = record + f.offset;
  switch (f.type) {
    case ftString:
      // The length is bounded by the field size, so text that fills its field without a
      // terminating zero does not run on into the next field.
      return TVTblValue::String(
          std::string_view(reinterpret_cast<const char*>(p),
                           strnlen(reinterpret_cast<const char*>(p), size_t(f.size))));
    case ftBoolean: {
      uint16_t b;
      std::memcpy(&b, p, 2);
      return TVTblValue::Boolean(b != 0);
    }
    case ftDate:
    case ftTime:
      return TVTblValue::FromBuffer(f.type, p, 4);
    default:
      return TVTblValue::FromBuffer(f.type, p, size_t(f.size));
  }
}

void TVellDataManager::SetFieldValue(uint8_t* record, int32_t field,
                                     const TVTblValue& value) const {
  if (field == kRecordIdField) {
    TVTblValue v = value;
    ConvertValue(v, ftInteger);
    SetRecordID(record, v.isNull ? 0 : int32_t(v.i));
    return;
  }
  const TVellFieldInfo& f = fields_.at(size_t(field));
  uint8_t* p = record + f.offset;
  if (IsBlobType(f.type))
    throw Exception(
        "Error in TVellDataManager.SetFieldValue - blob fields are written as streams.");
  // The field is cleared first, so a shorter value leaves no bytes of the longer one before it and
  // a null field holds zeros. The zeros also end the strings stored below.
  std::memset(p, 0, size_t(f.size));
  if (value.isNull) {
    SetNull(record, field, true);
    return;
  }
  // The type the value is stored from; a value of that type already is
  // written without a copy.
  const uint8_t from = f.type == ftBytes ? uint8_t(ftString)
                       : f.type == ftBCD ? uint8_t(ftFloat)
                                         : f.type;
  TVTblValue converted;
  const TVTblValue* src = &value;
  // Bytes fields are filled from a string and BCD fields from a float; other types use their own
  // type. The converted copy lives outside this block because src points to it until the end.
  if (value.type != from) {
    converted = value;
    ConvertValue(converted, from);
    src = &converted;
  }
  const TVTblValue& v = *src;
  switch (f.type) {
    case ftString: {
      // One byte is kept for the terminating zero: a field of 21 bytes takes up to 20 bytes of
      // text. Utf8Prefix makes the cut, so that it need not fall inside a multi-byte character.
      const std::string_view cut = Utf8Prefix(v.s, size_t(f.size - 1));
      std::memcpy(p, cut.data(), cut.size());
      break;
    }
    case ftWideString: {
      // Two bytes are kept for the terminator and a unit takes two: a field of 22 bytes holds (22
      // - 2) / 2 = 10 units. Longer text is cut without an error.
      const size_t chars = std::min(v.w.size(), size_t(f.size - 2) / 2);
      for (size_t i = 0; i < chars; ++i) StoreLE(p + 2 * i, uint16_t(v.w[i]));
      break;
    }
    case ftBoolean: {
      const uint16_t b = v.i ? 1 : 0;
      std::memcpy(p, &b, 2);
      break;
    }
    case ftBytes:
      std::memcpy(p, v.s.data(), std::min(v.s.size(), size_t(f.size)));
      break;
    case ftBCD:
      std::memcpy(p, &v.f, 8);
      break;
    default: {
      const std::string bytes = v.ToBuffer();
      std::memcpy(p, bytes.data(), std::min(bytes.size(), size_t(f.size)));
      break;
    }
  }
  SetNull(record, field, false);
}

void TVellDataManager::SetNull(uint8_t* record, int32_t field, bool null) const {
  // The null bits follow the 4-byte record ID, eight fields to a byte with the lowest bit first.
  // Field 10 is bit 2 of byte 1, so its mask is 4. A set bit means null.
  uint8_t& b = record[layout_.fieldBytes + 4 + field / 8];
  const uint8_t mask = uint8_t(1u << (field % 8));
  b = null ? uint8_t(b | mask) : uint8_t(b & ~mask);
}

void TVellDataManager::EncodeRecord(uint8_t* record) const {
  // The check string is made from the plain field bytes.
  const uint32_t crc = Crc32(record, size_t(layout_.fieldBytes));
  const std::string text = Base64Encode(std::string_view(reinterpret_cast<const char*>(&crc), 4));
  // The check string lies behind the null bits as a length byte and text. Base64 of the 4 CRC
  // bytes is 8 characters, and the rest is zeroed so that equal records give equal bytes.
  uint8_t* check = record + layout_.fieldBytes + 4 + layout_.nullBytes;
  std::memset(check, 0, kCheckStringSize);
  check[0] = uint8_t(text.size());
  std::memcpy(check + 1, text.data(), text.size());
  cipher_->Encrypt(record, size_t(layout_.fieldBytes));
}

// Decrypts in place and compares the check string afterwards, so when it throws the buffer no
// longer holds the stored bytes and must not be used. OpenTable relies on this exception to
// recognise a wrong password.
void TVellDataManager::DecodeRecord(uint8_t* record) const {
  if (!cipher_)
    throw Exception("Error in TVellDataManager.ChangeBufferEncryption - decoding error.");
  cipher_->Decrypt(record, size_t(layout_.fieldBytes));
  const uint32_t crc = Crc32(record, size_t(layout_.fieldBytes));
  const std::string text = Base64Encode(std::string_view(reinterpret_cast<const char*>(&crc), 4));
  const uint8_t* check = record + layout_.fieldBytes + 4 + layout_.nullBytes;
  if (check[0] != text.size() || std::memcmp(check + 1, text.data(), text.size()) != 0)
    throw Exception("Error in TVellDataManager.ChangeBufferEncryption - crc error, decoding");
}

void TVellDataManager::GetRecord(int32_t slot, uint8_t* out) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || slot < 0 || slot >= header_.recordCount)
    throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
  // InPlaceRecord may answer null, in which case the record comes from the cache, which loads its
  // page through ReadRecords. The copy is made under the lock, so the caller's bytes stay as they
  // are when the table changes.
  const uint8_t* record = InPlaceRecord(slot);
  if (record == nullptr) record = pages_.Record(slot, header_.recordCount);
  std::memcpy(out, record, size_t(layout_.recordSize));
}

void TVellDataManager::Prefetch(int32_t slot, TVellBlobStore::TPrefetch stage,
                                const std::vector<int32_t>& blobFields) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || slot < 0 || slot >= header_.recordCount) return;
  // The record's own bytes are asked for along with the blob runs, one request per 64 bytes.
  // Resident is used, not Record, so that a hint does not load a page.
  if (stage == TVellBlobStore::pfRuns) {
    const uint8_t* record = InPlaceRecord(slot);
    if (record == nullptr) record = pages_.Resident(slot);
    if (record != nullptr)
      for (int32_t at = 0; at < layout_.recordSize; at += 64) __builtin_prefetch(record + at);
  }
  if (bdf_ == nullptr) return;
  for (int32_t field : blobFields)
    if (const int32_t ordinal = FindBlobOrdinal(field); ordinal >= 0)
      blobs_.Prefetch(stage, slot, ordinal, *bdf_);
}

// The loader of the record cache: fills `out` with `count` plain records from `first` on. File
// contents come first, queued records are laid over them because they are newer, and decoding
// comes last, once the final bytes are in place.
void TVellDataManager::ReadRecords(int32_t first, int32_t count, uint8_t* out) {
  const int64_t r = layout_.recordSize;
  const int64_t inFile = r == 0 ? 0 : (dat_->Size() - layout_.headerSize) / r;
  // With 100 records in the file, a page from 96 with 8 records takes 4 from the file; a page from
  // 104 gives -4, clamped to 0, and is filled from the log alone.
  const int64_t fromFile = std::clamp<int64_t>(inFile - first, 0, count);
  if (fromFile > 0) {
    dat_->Seek(layout_.headerSize + first * r, 0);
    dat_->ReadBuffer(out, fromFile * r);
  }
  int64_t pastFile = 0;
  log_.ForEachRecordIn(first, count, [&](int32_t slot, const uint8_t* bytes) {
    std::memcpy(out + (slot - first) * r, bytes, size_t(r));
    // Counts the log records past the file's part. In the example of 96 to 103, slots 100 to 103
    // must bring this to 4; a smaller count would mean that part of `out` was not filled.
    pastFile += slot - first >= fromFile;
  });
  // Records past the file's end exist only in the log; one in neither (a
  // file cut short under the table) is a read error, as a read of it was.
  if (pastFile != count - fromFile) throw Exception("TAbstractFile.ReadBuffer - Stream read error");
  if (header_.encrypted)
    for (int32_t k = 0; k < count; ++k) DecodeRecord(out + k * r);
  // Free memory changes while the program runs, so the budget is worked out anew after 64 page
  // loads rather than at each one.
  if (++pageLoadsSinceBudget_ >= 64) UpdateCacheBudget();
}

void TVellDataManager::UpdateCacheBudget() {
  pageLoadsSinceBudget_ = 0;
  constexpr size_t kFewPages = 16;
  // A third of the free physical memory for a cached table. With the cache turned off, 16 pages
  // remain, so that neighbouring reads do not load the same page again and again.
  pages_.SetBudget(cacheEnabled_ ? size_t(FreePhysicalMemory() / 3)
                                 : kFewPages * pages_.PageBytes());
}

int32_t TVellDataManager::AppendRecord(const uint8_t* record) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || readOnly_)
    throw Exception("Error in TVellDataManager.AppendRecord - table is read-only.");
  const int32_t slot = header_.recordCount;
  const std::vector<bool> keep = MaintainedIndexes();
  std::vector<uint8_t> scratch;
  // Places in the orders are searched before anything is changed, so an exception from
  // InsertPosition leaves the orders and the record count as they were. -1 stands for an index
  // that is not maintained.
  std::vector<int32_t> positions(indexes_.size(), -1);
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (!keep[i]) continue;
    // When the record's key cannot be held in the index's key array, the array is given up before
    // the search. This clears `keyed`, which the insertion below tests.
    if (indexes_[i].keyed && !KeyFits(indexes_[i], record)) DropKeys(indexes_[i]);
    positions[i] = InsertPosition(indexes_[i], record, slot, scratch);
  }
  const int32_t id = RecordID(record);
  // The counter only rises here: an ID of 50 set by the caller lifts a counter of 40 to 50, while
  // an ID of 7 leaves it alone.
  if (id > header_.lastAutoInc) header_.lastAutoInc = id;
  ++header_.changeCount;
  pages_.Put(slot, record);
  ++header_.recordCount;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (!keep[i]) continue;
    TIndexHeader& ix = indexes_[i];
    ix.order.insert(size_t(positions[i]), slot);
    if (ix.keyed) ix.keys.insert(size_t(positions[i]), OrderKey(ix, record));
  }
  if (HasBlobs()) {
    // The blob directory needs an entry set for the new slot even without a value, since
    // WriteBLOBValue and ReadBLOBValue address it by slot.
    blobs_.AppendRecord();
    blobsDirty_ = true;
  }
  PutRecordBytes(slot, record);
  CheckFlush();
  return slot;
}

void TVellDataManager::UpdateRecord(const uint8_t* record, int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || readOnly_)
    throw Exception("Error in TVellDataManager.UpdateRecord - table is read-only.");
  if (slot < 0 || slot >= header_.recordCount)
    throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
  std::vector<bool> keep = MaintainedIndexes();
  {
    // An order whose key bytes the update leaves as they were stays as it
    // is: no search for the record's place in it (most updates change no key).
    std::vector<uint8_t> unused;
    // The comparison must come before pages_.Put, as the pointer may lead to the cached record
    // that Put replaces. The braces end its life in time.
    const uint8_t* before = RecordPtr(slot, unused);
    for (size_t i = 0; i < indexes_.size(); ++i)
      if (keep[i] && SameKeyBytes(indexes_[i], before, record)) keep[i] = false;
  }
  // The old places are looked up while the stored record still has its old key; after pages_.Put
  // the order and the record would no longer agree.
  std::vector<int32_t> old(indexes_.size(), -1);
  for (size_t i = 0; i < indexes_.size(); ++i)
    if (keep[i]) old[i] = FindPosition(int32_t(i), slot);
  const int32_t id = RecordID(record);
  if (id > header_.lastAutoInc) header_.lastAutoInc = id;
  ++header_.changeCount;
  pages_.Put(slot, record);
  std::vector<uint8_t> scratch;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (!keep[i]) continue;
    TIndexHeader& ix = indexes_[i];
    auto& order = ix.order;
    const int32_t from = old[i];
    if (ix.keyed && !KeyFits(ix, record)) DropKeys(ix);
    // The order did not contain this slot, so there is nothing to take out and no key at a
    // matching position. The keys are dropped and the slot is inserted where the new record
    // belongs.
    if (from < 0) {
      DropKeys(ix);
      order.insert(size_t(InsertPosition(ix, record, slot, scratch)), slot);
      continue;
    }
    // Most updates leave the key between its neighbours: nothing moves.
    // Otherwise the run between the old and the new place shifts by one,
    // so an update costs the distance moved, not the table's size.
    if (StaysInPlace(ix, from, record, scratch)) {
      if (ix.keyed) ix.keys[size_t(from)] = OrderKey(ix, record);
      continue;
    }
    // The old entry is removed before the new place is searched, so `to` counts without it. Moving
    // A behind C in A B C D first gives B C D, then to = 2, then B C A D. Keys take the same two
    // steps to stay parallel to the order.
    order.erase(size_t(from));
    if (ix.keyed) ix.keys.erase(size_t(from));
    const int32_t to = InsertPosition(ix, record, slot, scratch);
    order.insert(size_t(to), slot);
    if (ix.keyed) ix.keys.insert(size_t(to), OrderKey(ix, record));
  }
  PutRecordBytes(slot, record);
  CheckFlush();
}

void TVellDataManager::DeleteRecord(int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || readOnly_)
    throw Exception("Error in TVellDataManager.vlDeleteRecord - table is read-only.");
  if (slot < 0 || slot >= header_.recordCount)
    throw Exception("TVellDataManager.vlDeleteRecord - invalid record Number, recPos = " +
                    std::to_string(slot));
  const int32_t last = header_.recordCount - 1;
  const std::vector<bool> keep = MaintainedIndexes();
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (!keep[i]) continue;
    const int32_t at = FindPosition(int32_t(i), slot);
    if (at < 0)
      throw Exception("TVellDataManager.vlDeleteRecord - invalid record Number, recPos = " +
                      std::to_string(slot));
    // The last record will move into the freed slot, so its entry in the order has to be found as
    // well, while both records are still where the orders say. -1 means that the last record
    // itself is being deleted and nothing moves.
    const int32_t lastAt = slot == last ? -1 : FindPosition(int32_t(i), last);
    if (slot != last && lastAt < 0)
      throw Exception("TVellDataManager.vlDeleteRecord - invalid record Number, last = " +
                      std::to_string(last));
    auto& order = indexes_[i].order;
    order.erase(size_t(at));
    if (indexes_[i].keyed) indexes_[i].keys.erase(size_t(at));
    if (lastAt < 0) continue;
    // Removing the entry at `at` shifts the later ones down by one: with at = 3, an entry found at
    // 7 is now at 6, while one found at 2 stays. Its slot number changes but its key does not, and
    // PlaceBySlot is given the entry because of the new number.
    const int32_t moved = lastAt > at ? lastAt - 1 : lastAt;
    order[size_t(moved)] = slot;
    PlaceBySlot(indexes_[i], moved);
  }
  RemoveSlot(slot);
  CheckFlush();
}

// Removes a slot from the record cache, log, blob directory and text columns and lowers the count.
// The index orders are left to the callers, DeleteRecord before this call and DeleteRecords after
// its loop.
void TVellDataManager::RemoveSlot(int32_t slot) {
  const int32_t last = header_.recordCount - 1;
  ++header_.changeCount;
  if (slot != last) {
    // The last record moves into the freed slot.
    std::vector<uint8_t> moved(size_t(layout_.recordSize));
    // Reads the last record while the count still covers it; GetRecord would refuse the slot once
    // the count is lowered below.
    GetRecord(last, moved.data());
    pages_.Put(slot, moved.data());
    PutRecordBytes(slot, moved.data());
  }
  if (HasBlobs()) {
    blobs_.DeleteRecord(slot);
    blobsDirty_ = true;
  }
  // The last slot ceases to exist, so a queued copy of its record must go too, or a later
  // write-out would put it behind the table's end.
  log_.DropRecordsFrom(last);
  --header_.recordCount;
  for (auto& column : textColumns_)
    if (column) column->Truncate(header_.recordCount);
  // A text column build that has already passed the new end is set back to it, so that it
  // continues with slots that exist and takes in a record appended later at the freed place.
  if (columnBuild_ && columnBuild_->next > header_.recordCount) {
    for (auto& column : columnBuild_->columns) column->Truncate(header_.recordCount);
    columnBuild_->next = header_.recordCount;
  }
  ++writes_;
}

int32_t TVellDataManager::DeleteRecords(const std::vector<int32_t>& slots) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || readOnly_)
    throw Exception("Error in TVellDataManager.vlDeleteRecord - table is read-only.");
  const int32_t count = header_.recordCount;
  // The whole list is checked before the first deletion, so one bad slot number leaves the table
  // unchanged.
  for (const int32_t slot : slots)
    if (slot < 0 || slot >= count)
      throw Exception("TVellDataManager.vlDeleteRecord - invalid record Number, recPos = " +
                      std::to_string(slot));
  if (slots.empty()) return 0;
  const std::vector<bool> keep = MaintainedIndexes();
  std::vector<uint8_t> gone(static_cast<size_t>(count), 0);
  std::vector<int32_t> victims;
  // A slot named twice counts once; {3, 3} deletes one record and returns 1.
  for (const int32_t slot : slots)
    if (!gone[size_t(slot)]) gone[size_t(slot)] = 1, victims.push_back(slot);
  const int32_t left = count - int32_t(victims.size());
  // Only records from slot `left` on ever move (into a freed slot, from the
  // last one): where each of them is now (-1: deleted), and which of them
  // each slot from `left` on holds.
  std::vector<int32_t> now(victims.size()), held(victims.size());
  for (size_t i = 0; i < victims.size(); ++i) now[i] = held[i] = left + int32_t(i);
  for (const int32_t victim : victims) {
    // A victim from `left` on may have been moved by an earlier deletion. With 6 records and
    // victims 1 and 5, left is 4: deleting 1 moves record 5 into slot 1, so now for 5 is 1. The
    // second step therefore deletes slot 1, and record 4 moves there.
    const int32_t slot = victim < left ? victim : now[size_t(victim - left)];
    const int32_t last = header_.recordCount - 1;
    const int32_t moving = held[size_t(last - left)];
    RemoveSlot(slot);
    if (victim >= left) now[size_t(victim - left)] = -1;
    if (slot != last) {
      now[size_t(moving - left)] = slot;
      if (slot >= left) held[size_t(slot - left)] = moving;
    }
  }
  // Deleted entries leave each order; moved ones keep their place under
  // their new slot.
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (!keep[i]) continue;
    TIndexHeader& ix = indexes_[i];
    // An order that holds fewer or more entries than the table had records, or a slot out of
    // range, cannot be renumbered reliably; `whole` remembers this for the test after the pass.
    bool whole = ix.order.size() == size_t(count);
    std::vector<uint8_t> dropped(ix.keyed ? ix.order.size() : 0, 0);
    ix.order.KeepIf([&](size_t p, int32_t& s) {
      if (s < 0 || s >= count) {
        whole = false;
        return false;
      }
      // Below `left`, a slot either was deleted or kept its number. From `left` on, the table of
      // moves gives the new number or -1. One pass thus renumbers the order without searching for
      // the records one at a time.
      s = s < left ? (gone[size_t(s)] ? -1 : s) : now[size_t(s - left)];
      if (s >= 0) return true;
      if (ix.keyed) dropped[p] = 1;
      return false;
    });
    if (!whole || ix.order.size() != size_t(left)) {
      ix.valid = false;  // it did not hold every slot once: rebuilt when next used
      DropKeys(ix);
      continue;
    }
    if (!ix.keyed) continue;
    // Keys are filtered by the positions noted in the first pass, which keeps them parallel to the
    // order. The order's own values cannot be used for this, as they have been renumbered by now.
    ix.keys.KeepIf([&](size_t p, int64_t&) { return dropped[p] == 0; });
    SortRunsBySlot(ix);
  }
  CheckFlush();
  return count - header_.recordCount;
}

// ---- blobs -------------------------------------------------------------------------

namespace {

// Base64 of the 4 CRC bytes has 8 characters, so the limit of 12 does not shorten it; it matches
// the room the directory format gives the text.
std::string CheckText(const uint8_t* data, size_t size) {
  const uint32_t crc = Crc32(data, size);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(&crc), 4)).substr(0, 12);
}

}  // namespace

// Stores, replaces or, with size 0, removes a value. `record` may be null; when given, its null
// bit is set to match, but writing that record is left to the caller. The value goes through
// compression, then encryption, then the blob store, and ReadBLOBInto undoes these in reverse.
void TVellDataManager::WriteBLOBValue(int32_t field, int32_t slot, const uint8_t* data, size_t size,
                                      uint8_t* record) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || readOnly_)
    throw Exception("Error in TVellDataManager.vlWriteBLOBValue - table is read-only.");
  if (slot < 0 || slot >= header_.recordCount)
    throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
  const int32_t ordinal = BlobOrdinal(field);
  // A bitmap behind the 8-byte graphic header is stored without it.
  static constexpr uint8_t kGraphic[4] = {0x01, 0x00, 0x00, 0x01};
  // The size test comes first because data[9] is read. At least 2 bytes remain after the 8 are
  // skipped, so a header cannot turn the value into an empty one, and the null data of
  // DeleteBLOBValue is not touched.
  if (size >= 10 && std::memcmp(data, kGraphic, 4) == 0 && data[8] == 'B' && data[9] == 'M') {
    data += 8;
    size -= 8;
  }
  if (size == 0) {
    blobs_.Free(slot, ordinal);
  } else {
    const auto level = TCompressionLevel(header_.blobCompression);
    std::vector<uint8_t> stored;
    try {
      stored = CompressBlob(data, size, level);
    } catch (const Exception&) {
      throw Exception(
          "Error in TVellDataManager.vlWriteBLOBValue - vlCompress compressing error! mode = " +
          std::to_string(int(level)) + ", tSize = " + std::to_string(size) + ", hSize = 0");
    }
    if (header_.encrypted) {
      if (!cipher_)
        throw Exception("Error in TVellDataManager.vlWriteBLOBValue - no password specified.");
      cipher_->Encrypt(stored.data(), stored.size());
    }
    // The size and check text describe the plain bytes after the graphic header was removed, as
    // these are what reading must give back. A table that writes through stores an empty check
    // text, and ReadBLOBInto skips the comparison for it.
    blobs_.Write(slot, ordinal, std::move(stored), int32_t(size),
                 WritesThrough() ? std::string() : CheckText(data, size), log_,
                 WritesThrough() ? bdf_ : nullptr);
  }
  if (record != nullptr) SetNull(record, field, size == 0);
  blobsDirty_ = true;
  ++header_.changeCount;
  CheckFlush();
}

void TVellDataManager::DeleteBLOBValue(int32_t field, int32_t slot, uint8_t* record) {
  WriteBLOBValue(field, slot, nullptr, 0, record);
}

template <typename Bytes>
void TVellDataManager::ReadBLOBInto(int32_t field, int32_t slot, Bytes& plain) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || slot < 0 || slot >= header_.recordCount)
    throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
  const int32_t ordinal = BlobOrdinal(field);
  if (!readOnly_) {
    // The value's bytes may still be in the log; queued records stay there.
    log_.WriteOutBlobs(bdf_);
    // The directory of a stored table follows the blocks it describes; a
    // memory or temporary table (a query's result) needs it only at its close.
    if (storeMode_ == tsmDatabase && !DirectoryWaitsForWriteOut()) SaveBlobDirectory(true);
  }
  // Cleared before the entry is looked at, so a field without a value gives an empty result even
  // if the caller's buffer held an earlier one.
  plain.clear();
  const TBLOBHeader h = blobs_.Entry(slot, ordinal);
  if (h.Empty()) return;
  auto decompressing = [&] {
    return Exception("Error in TVellDataManager.vlReadBLOBValue - decompressing error, mode=" +
                     std::to_string(int(header_.blobCompression)) + ".");
  };
  Bytes stored;
  blobs_.ReadStored(slot, ordinal, *bdf_, stored);
  // The sizes come from the directory and are tested before they are cast to size_t, where a
  // negative one would become enormous. Bytes read past storedSize are cut off next, so that
  // decryption and decompression see the value alone.
  if (h.storedSize < 0 || h.plainSize < 0 || stored.size() < size_t(h.storedSize))
    throw decompressing();
  stored.resize(size_t(h.storedSize));
  uint8_t* storedBytes = reinterpret_cast<uint8_t*>(stored.data());
  if (header_.encrypted) {
    if (!cipher_)
      throw Exception("Error in TVellDataManager.vlReadBLOBValue - no password specified.");
    cipher_->Decrypt(storedBytes, stored.size());
  }
  const auto level = TCompressionLevel(header_.blobCompression);
  // Moving empties `stored`, so the check below is made on `plain`. An uncompressed value whose
  // two sizes differ takes the other branch, where DecompressBlob has to accept or refuse it.
  if (level == clNone && stored.size() == size_t(h.plainSize)) {
    plain = std::move(stored);  // stored as it is: no copy
  } else {
    std::vector<uint8_t> out;
    if (!DecompressBlob(storedBytes, stored.size(), level, size_t(h.plainSize), out))
      throw decompressing();
    if constexpr (std::is_same_v<Bytes, std::vector<uint8_t>>)
      plain = std::move(out);
    else
      plain.assign(out.begin(), out.end());
  }
  if (!WritesThrough()) {
    const std::string fresh =
        CheckText(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    // The stored text has to begin with the fresh one. An empty stored text does not match either,
    // so it raises the error in a table that does not write through.
    if (h.Check().compare(0, fresh.size(), fresh) != 0)
      throw Exception("Error in TVellDataManager.vlReadBLOBValue - crc error");
  }
}

std::vector<uint8_t> TVellDataManager::ReadBLOBValue(int32_t field, int32_t slot) {
  std::vector<uint8_t> plain;
  ReadBLOBInto(field, slot, plain);
  return plain;
}

void TVellDataManager::ReadBLOBValue(int32_t field, int32_t slot, std::string& out) {
  ReadBLOBInto(field, slot, out);
}

// ---- files ---------------------------------------------------------------------------

void TVellDataManager::SetLastAutoInc(int32_t value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || readOnly_)
    throw Exception("Error in TVellDataManager.SetLastAutoInc - table is read-only.");
  // Sets the counter to the given value even if that is lower than before, unlike AppendRecord and
  // UpdateRecord, which only raise it. The change count goes up so that the next flush writes the
  // header.
  header_.lastAutoInc = value;
  ++header_.changeCount;
}

void TVellDataManager::DeleteTable() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CloseTable();
  // T.dat goes last, so when one of the other files cannot be deleted the table's header and
  // records are still there. Files that do not exist, such as the blob files of a table without
  // blobs, are skipped.
  for (const char* ext : {".bdf", ".bif", ".idx", ".dat"}) {
    const std::string file = FileName(ext);
    if (storePtr_->FileExists(file) && !storePtr_->DeleteFile(file))
      throw Exception("Error in TVellDataManager.DeleteTable - " + file +
                      " file cannot be deleted.");
  }
}

void TVellDataManager::RenameTable(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CloseTable();
  for (const char* ext : {".bdf", ".bif", ".idx", ".dat"}) {
    const std::string from = FileName(ext), to = newName + ext;
    if (!storePtr_->FileExists(from)) continue;
    // A file already at the target name is deleted first. When the names differ only in case, the
    // target may be the very file being renamed, so it is not deleted.
    if (strcasecmp(from.c_str(), to.c_str()) != 0 && storePtr_->FileExists(to) &&
        !storePtr_->DeleteFile(to))
      throw Exception("Error in TVellDataManager.RenameTable - " + from +
                      " file cannot be overwritten");
    if (!storePtr_->RenameFile(from, to))
      throw Exception("Error in TVellDataManager.RenameTable - " + from +
                      " file cannot be renamed.");
  }
  // Set after the loop, because FileName builds the old names from name_ while the files are being
  // renamed.
  name_ = newName;
}

}  // namespace kestro
