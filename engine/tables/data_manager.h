// TVellDataManager: one table, kept in up to four files of a file store:
// T.dat (header, field descriptors, records), T.idx (indexes), and for
// tables with blob fields T.bif and T.bdf. It holds the header, the
// fields, a record cache and the write log; records are addressed by
// their physical slot 0 .. RecordCount - 1.
//
// Every operation takes the table's re-entrant lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/common/value.h"
#include "engine/filestores/file_stores.h"
#include "engine/tables/blob_store.h"
#include "engine/tables/index_header.h"
#include "engine/tables/prepared_work.h"
#include "engine/tables/record_pages.h"
#include "engine/tables/table_format.h"
#include "engine/tables/text_column.h"
#include "engine/tables/write_log.h"

namespace kestro {

class TVellCipher;

struct TVellFieldDef {
  std::string name;
  uint8_t type = 0;
  int32_t size = 0;
  bool required = false;
};

struct TVellFieldInfo {
  std::string name;
  uint8_t type = 0;
  int32_t size = 0;  // bytes in the record
  bool required = false;
  int32_t offset = 0;  // within the record
};

struct TVellIndexDef {
  std::string name;
  std::string fields;  // separated by ";"
  std::string caseInsensitiveFields;
  std::string descendingFields;
  uint8_t options = 0;  // TIndexOption bits
};

struct TVellTableOptions {
  TCompressionLevel compression = clNone;
  int32_t blobBlockSize = 512;
  std::string password;  // a non-empty password encrypts the table
};

// A dataset as the table handle sees it.
class TVellTableClient {
 public:
  virtual ~TVellTableClient() = default;
  virtual bool InMemory() const = 0;
  virtual bool Temporary() const = 0;
  virtual std::string TablePassword() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual void SetReadOnly(bool readOnly) = 0;
  // False: the first dataset asks the table not to keep its records cached.
  virtual bool CacheEnabled() const { return true; }
};

// Store modes of a table: the database's own store, memory, temporary.
enum TTableStoreMode : int { tsmDatabase = 0, tsmMemory = 3, tsmTemporary = 4 };

// OpenTable results.
enum TOpenTableResult : int {
  otOk = 0,
  otCannotOpenFiles = 255,
  otError = 252,
  otWrongPassword = 253
};

class TVellDataManager {
 public:
  TVellDataManager(std::string tableName, TAbstractPlainFileSystem& store);
  // The store of each store mode comes from `resolver` when datasets connect.
  void SetStoreResolver(std::function<TAbstractPlainFileSystem*(TTableStoreMode)> resolver) {
    resolver_ = std::move(resolver);
  }

  // Datasets sharing the table. The first one opens it (the OpenTable
  // result); later ones must match its store mode and password.
  int ConnectDataset(TVellTableClient* client);
  // True when the last dataset left; the table is closed then, unless
  // `keepOpen` (its changes are flushed and it stays open for the next).
  bool DisconnectDataset(TVellTableClient* client, bool keepOpen = false);
  TTableStoreMode DetectFileStoreMode() const;
  TTableStoreMode StoreMode() const { return storeMode_; }
  const std::vector<TVellTableClient*>& Clients() const { return clients_; }
  ~TVellDataManager();
  TVellDataManager(const TVellDataManager&) = delete;
  TVellDataManager& operator=(const TVellDataManager&) = delete;

  // Creates the table's files (replacing existing ones) and closes them.
  void CreateTable(const std::vector<TVellFieldDef>& fields, const TVellTableOptions& options,
                   const std::vector<TVellIndexDef>& indexes = {}, bool autoIndexes = false);
  TOpenTableResult OpenTable(const std::string& password, bool readOnly);
  void CloseTable();
  // The table is about to be deleted: its next close writes nothing.
  void DiscardChanges() { discard_ = true; }
  void FlushBuffers();
  // Writes every change into the table's files at the end of a complete
  // operation. The write-out to the disk follows at once when the last one
  // is a second old (and any user action running, see TDeferredWriteOuts),
  // else with a later save, CommitIfDue or the close.
  void SaveChanges();
  // Writes out what saves left waiting, once a second has passed since the
  // last write-out; true when it wrote. Owners call it from an idle timer
  // so that a last change does not wait for the next one.
  // `now`: without waiting for the second (the owner is about to idle).
  bool CommitIfDue(bool now = false);
  bool IsOpen() const { return open_; }
  bool ReadOnly() const { return readOnly_; }

  void DeleteTable();
  void RenameTable(const std::string& newName);
  const std::string& TableName() const { return name_; }

  const TTableHeader& Header() const { return header_; }
  const std::vector<TVellFieldInfo>& Fields() const { return fields_; }
  const TRecordLayout& Layout() const { return layout_; }
  int32_t RecordCount() const { return header_.recordCount; }
  // Whether records stay cached while there is memory for them (not when
  // the first dataset turned the cache off: then only a few pages stay).
  bool CachesAllRecords() const { return open_ && cacheEnabled_; }
  // Bytes of records the cache holds now.
  size_t RecordCacheBytes() const { return pages_.Bytes(); }
  std::string AutoIncFieldName() const { return ReadShortString(header_.autoIncFieldName); }
  // "Error in TVellDataManager.InternalGetFieldNo - field X not found!"
  int32_t InternalGetFieldNo(const std::string& name) const;
  // The field named `name` (in any case), or -1.
  int32_t FindFieldNo(const std::string& name) const;

  // A new record: zeroed, every null bit set, RecordID 0.
  std::vector<uint8_t> NewRecord() const;
  // Makes `record` a new record, reusing its memory.
  void InitRecord(std::vector<uint8_t>& record) const;
  void GetRecord(int32_t slot, uint8_t* out);
  // Hints for a walk through an order that reads record `slot` soon, and
  // the values of the blob fields in `blobFields`: given for each slot a
  // stage at a time from pfEntry on, a row or so apart (see
  // TVellBlobStore::Prefetch), the memory they lie in is asked for ahead,
  // the record's with pfRuns when its page is in memory. Reads nothing
  // from the files and never fails.
  void Prefetch(int32_t slot, TVellBlobStore::TPrefetch stage,
                const std::vector<int32_t>& blobFields);
  // Record `slot` without a copy, from the record cache (`scratch` is
  // unused; kept for callers that copy). Valid until the next change of
  // the table or the second record read after it from another page.
  const uint8_t* RecordPtr(int32_t slot, std::vector<uint8_t>& scratch);
  // Appends `record` at slot RecordCount; returns that slot.
  int32_t AppendRecord(const uint8_t* record);
  void UpdateRecord(const uint8_t* record, int32_t slot);
  // Deletes slot k: the last record moves into it.
  void DeleteRecord(int32_t slot);
  // Deletes the records at `slots` (as they are now) one after the other,
  // as DeleteRecord would (the same records end in the same slots), with
  // each index order brought up to date in one pass at the end. An order
  // that does not hold exactly the table's slots is left to be rebuilt.
  // Returns how many were deleted (a slot named twice counts once).
  int32_t DeleteRecords(const std::vector<int32_t>& slots);
  int32_t NextRecordID() const { return header_.lastAutoInc + 1; }
  // Every value of text field `field`, packed (see TTextColumn): made with
  // the other text fields' by one pass over the records past the record
  // cache at the first call, kept up by every write after, dropped at the
  // close. Null for a small table, one held in memory (its records are
  // read where they lie already) or a field that is not text.
  const TTextColumn* TextColumn(int32_t field);
  // The work an order over field `field` does at its first use, done ahead
  // in steps of about `millis` while the user is idle, and kept as a
  // temporary index that a search ordered or filtered by the field then
  // finds: over a text, the packed text columns, then the sort; over an
  // integer, a pass over the records, then the sort. True while more
  // remains; a write between steps starts the pass or the sort again (the
  // text columns keep up with writes).
  bool PrepareOrder(const std::string& field, uint64_t millis);
  // The keys of the index over integer field `field` alone (a primary key),
  // read ahead in steps of about `millis`: a seek by the field's value then
  // bisects them instead of reading records (a list joined to a large
  // table seeks it once a row). True while more remains.
  bool PrepareKeys(const std::string& field, uint64_t millis);
  // Brings every record into the record cache in steps of about `millis`
  // when they fit in `most` bytes and the cache's budget: a table that
  // every list reads (the filings) then costs a list no page reads. True
  // while more remains.
  bool PrepareRecords(uint64_t millis, size_t most);
  // The write-out a change left, made ready in steps of about `millis`
  // while the user is idle: a large blob directory is deflated ahead, so
  // that the write-out itself only writes it. True while more remains.
  bool PrepareWriteOut(uint64_t millis);
  // The blob directory the first change of a writable table would parse,
  // parsed ahead in steps of about `millis`; true while more remains.
  bool PrepareBlobDirectory(uint64_t millis);
  // Sets the last issued record ID (new records continue after it).
  void SetLastAutoInc(int32_t value);

  // Blob values (fields of types 15 to 18). Writing updates the field's
  // null bit in `record` when one is given (set for an empty value).
  std::vector<uint8_t> ReadBLOBValue(int32_t field, int32_t slot);
  // The same into `out` (a value's text: no copy from bytes to text).
  void ReadBLOBValue(int32_t field, int32_t slot, std::string& out);
  void WriteBLOBValue(int32_t field, int32_t slot, const uint8_t* data, size_t size,
                      uint8_t* record = nullptr);
  void DeleteBLOBValue(int32_t field, int32_t slot, uint8_t* record = nullptr);
  const TVellBlobStore& Blobs() const { return blobs_; }

  // Indexes. Field lists are separated by ";"; the AutoInc name means the
  // record ID.
  const std::vector<TIndexHeader>& Indexes() const { return indexes_; }
  int32_t FindIndex(const std::string& name) const;  // -1 when none
  void AddIndex(const std::string& name, const std::string& fields,
                const std::string& caseInsensitiveFields, const std::string& descendingFields,
                uint8_t options, bool deferSave = false);
  std::string CreateTemporaryIndex(const std::string& fields, const std::string& descendingFields,
                                   const std::string& caseInsensitiveFields);
  int32_t DeleteIndex(const std::string& name, bool deferSave = false);
  // The order of index `i`, rebuilt first when stale.
  const TIndexOrder& Ensure(int32_t index);
  // Position of `slot` in index `i` (binary search by key), or -1; its
  // probes count toward building the order's keys, as a seek's do.
  int32_t FindPosition(int32_t index, int32_t slot);
  // The run [lo, hi) of index `i`'s order whose first field equals `key`,
  // when the order is over one or two small integer fields and keeps its
  // keys (built here once seeks have probed enough records); false when the
  // caller must compare records. NULL sorts first and equals no key.
  bool SeekKey(int32_t index, int64_t key, int32_t& lo, int32_t& hi);
  // The same run for an order that has no keys yet: found by reading only
  // the probed records' key bytes (a large table's records stay where they
  // are); false for an order that is not over such fields, or is short.
  // `keysRead`: how many keys it read (not counting those already probed).
  bool ProbeSeekKey(int32_t index, int64_t key, int32_t& lo, int32_t& hi,
                    int64_t* keysRead = nullptr);
  // SeekKey, or ProbeSeekKey while the order has no keys; the keys are
  // built once the probes have read as many keys as the table holds.
  bool SeekOrProbeKey(int32_t index, int64_t key, int32_t& lo, int32_t& hi);
  // The run of records whose every key field equals `record`'s.
  bool SeekRecordKey(int32_t index, const uint8_t* record, int32_t& lo, int32_t& hi);
  // Whether records `a` and `b` hold the same bytes in every key field of
  // `index` (then they sort alike; other bytes may differ).
  bool SameKeyBytes(const TIndexHeader& index, const uint8_t* a, const uint8_t* b) const;
  // <0, 0, >0 as record `a` sorts before, with or after `b` in index `i`.
  int CompareKeys(const TIndexHeader& index, const uint8_t* a, const uint8_t* b) const;
  void SaveIndexesToDisk();
  // Reads every order still waiting in T.idx (orders are read when first used).
  void LoadIndexOrders();
  // The index the current dataset walks; kept current in bursts of changes.
  void SetCurrentIndex(int32_t index) { currentIndex_ = index; }
  void SetIndexProgress(TIndexProgress* progress) { progress_ = progress; }
  // Creates the built-in record-ID index and, when asked, the automatic
  // indexes (used by CreateTable and when T.idx has no valid definitions).
  void CreateBuiltInIndexes(bool automatic);

  // Record field access.
  int32_t RecordID(const uint8_t* record) const;
  void SetRecordID(uint8_t* record, int32_t id) const;
  bool IsNull(const uint8_t* record, int32_t field) const {
    return (record[layout_.fieldBytes + 4 + field / 8] >> (field % 8)) & 1;
  }
  // The value of a stored field as a value record (NULL typed by the
  // field); the record ID for kRecordIdField. Blob fields read as NULL.
  TVTblValue FieldValue(const uint8_t* record, int32_t field) const;
  // Stores `value` in a stored field of `record`, converted to the field's
  // type (raising the conversion codes); NULL sets the null bit. Text is
  // cut to the field's width without splitting a UTF-8 character.
  void SetFieldValue(uint8_t* record, int32_t field, const TVTblValue& value) const;
  void SetNull(uint8_t* record, int32_t field, bool null) const;

  std::recursive_mutex& Lock() { return lock_; }

 private:
  template <typename Bytes>
  void ReadBLOBInto(int32_t field, int32_t slot, Bytes& plain);
  std::string FileName(const char* extension) const { return name_ + extension; }
  void ComputeFields(const std::vector<TFieldDescriptor>& descriptors);
  void SaveHeaders();
  void TruncateRecords();
  void CheckFlush();
  // Called by the container before it writes out.
  void BringInChanges();
  void WriteOutLog();
  // Takes record `slot` out of the files: the last record and its blob
  // entries move into it. Index orders are the caller's.
  void RemoveSlot(int32_t slot);
  // A memory table's files are memory already: its writes go straight in,
  // with no write-back log between (nothing to batch, no crash to outlive),
  // and its memo values carry no check text (no disk to corrupt them).
  bool WritesThrough() const { return storeMode_ == tsmMemory; }
  // A memory table's records are read where they are, in its records file:
  // no second copy in the record cache. Null when they are not (a table on
  // disk, an encrypted one).
  const uint8_t* InPlaceRecord(int32_t slot) const {
    if (!WritesThrough() || header_.encrypted) return nullptr;
    const uint8_t* bytes = dat_->Bytes();
    const int64_t at = layout_.headerSize + int64_t(slot) * layout_.recordSize;
    if (bytes == nullptr || at + layout_.recordSize > dat_->Size()) return nullptr;
    return bytes + at;
  }
  // A record's bytes for `slot` (encoded here when the table is): into the
  // log, or straight into the records file.
  void PutRecordBytes(int32_t slot, const uint8_t* record);
  // The ordinal of a blob field among the table's blob fields; -1 for
  // another field (BlobOrdinal throws for it).
  int32_t FindBlobOrdinal(int32_t field) const;
  int32_t BlobOrdinal(int32_t field) const;
  bool HasBlobs() const { return !blobFields_.empty(); }
  // In a container nothing reaches the disk before a write-out, which
  // brings the blob directory in (BringInChanges): a save of it before
  // then is work thrown away (tens of megabytes deflated at a million
  // records).
  bool DirectoryWaitsForWriteOut() const { return storePtr_->Mode() == fsmContainer; }
  // Whether the blob directory may be kept in the cache outside the
  // database: files that last (not a memory or temporary store), in clear.
  bool KeepsDirectoryCopies() const {
    return !header_.encrypted && !storePtr_->Encrypted() &&
           (storePtr_->Mode() == fsmContainer || storePtr_->Mode() == fsmDirectory);
  }
  // Sorts every record into `index`; `withKeys` keeps a keyable order's
  // keys at once (a temporary index is made to be searched).
  void BuildIndex(TIndexHeader& index, bool withKeys = false);
  // BuildIndex for an order over one integer field or a keyable pair: a
  // radix sort of 64-bit keys read page by page; false for other orders.
  bool BuildIntegerOrder(TIndexHeader& index, bool withKeys);
  // For an order over one integer field (or the ID): `record`'s value
  // biased to 1..2^32 (0 for NULL) in the high 33 bits over the slot, so
  // that one number sorts by value, then slot (the ID upwards always).
  uint64_t PackedKey(const TIndexHeader& index, const uint8_t* record, int32_t slot) const;
  // Sorts every record's PackedKey into `index`'s order (and keys).
  void FinishPackedOrder(TIndexHeader& index, THugeArray<uint64_t>& packed, bool withKeys);
  // A step of PrepareOrder over an integer field.
  bool PrepareIntegerOrder(int32_t field, uint64_t deadline);
  // Visits records from slot `next` on in runs of about a megabyte, moving
  // `next` past them, until the table's end or `deadline` (one run at
  // least); read past the record cache. `visit(slot, record)`.
  template <typename Visit>
  void ReadRecordsUntil(int32_t& next, uint64_t deadline, const Visit& visit);
  // PrepareOrder's false: nothing (more) to prepare for `field`.
  bool Prepared(int32_t field);
  // Whether the whole table fits in the record cache within `limit` bytes.
  bool FitsInCache(size_t limit) const;
  // Every record in slot order, in runs of consecutive records: from the
  // mapping or the record cache (a table of up to 64 MiB that fits is
  // brought in when `bringIn`), else read past the cache (a pass over a
  // larger table evicts nothing).
  void ForEachRecordRun(
      const std::function<void(int32_t first, int32_t count, const uint8_t* records)>& visit,
      bool bringIn = true);
  // The same over slots [from, to).
  void ForEachRecordRun(
      int32_t from, int32_t to,
      const std::function<void(int32_t first, int32_t count, const uint8_t* records)>& visit,
      bool bringIn = true);
  // Sorts `order` as CompareKeys does, comparing the leading field's values
  // taken out of the records once (or out of `column`, the packed values
  // of an order over that one text field); false when that field's type is
  // not one it can take out (the caller sorts by CompareKeys).
  bool SortByLeadingKey(const TIndexHeader& index, const std::vector<const uint8_t*>& records,
                        std::vector<int32_t>& order, const TTextColumn* column = nullptr) const;
  bool Keyable(const TIndexHeader& index) const;
  // The key of `record` in a keyable index: over one field its value (NULL
  // as INT64_MIN), over two fields both packed into 64 bits.
  int64_t OrderKey(const TIndexHeader& index, const uint8_t* record) const;
  int32_t KeyPart(const uint8_t* record, int32_t field) const;
  // Whether OrderKey keeps `record`'s place (not so for an INT32_MIN in a
  // two-field key); an order keeps keys only while every record fits.
  bool KeyFits(const TIndexHeader& index, const uint8_t* record) const;
  void BuildKeys(TIndexHeader& index);
  // Keys `index` with the keys of its records by slot, placed along its order.
  static void PlaceKeys(TIndexHeader& index, const THugeArray<int64_t>& bySlot);
  // Whether `index` has its keys, building them once seeks have earned it.
  bool KeysFor(TIndexHeader& index);
  // The key of record `slot` in a keyable index, for a search: from the
  // record cache or the log when the record is there, else read from its
  // bytes in T.dat without bringing its page into the cache.
  int64_t ProbeKey(const TIndexHeader& index, int32_t slot, std::vector<uint8_t>& scratch);
  // Orders this long are searched by probed keys until they keep theirs.
  static constexpr size_t kProbedOrderSize = 4096;
  // Probed keys kept per index between changes (about 2 MB at most).
  static constexpr size_t kProbedKeysKept = 65536;
  static void DropKeys(TIndexHeader& index);
  void RebuildAll(bool withProgress);
  void LoadIndexes();
  // Reads the order of `index` from T.idx when it is still there; an order
  // naming records the table lacks is rebuilt.
  void LoadOrder(TIndexHeader& index);
  // Before a change: which indexes follow it; the others go stale.
  std::vector<bool> MaintainedIndexes();
  std::vector<int32_t> ParseFieldList(const std::string& list) const;
  // An index's definition, checked; its order is not built.
  TIndexHeader DefineIndex(const std::string& name, const std::string& fields,
                           const std::string& caseInsensitiveFields,
                           const std::string& descendingFields, uint8_t options) const;
  std::string FreeTemporaryIndexName() const;
  // Where `record`, to be at `slot`, goes in the index's order.
  int32_t InsertPosition(const TIndexHeader& index, const uint8_t* record, int32_t slot,
                         std::vector<uint8_t>& scratch);
  // Whether `record`, updated where the order's entry `at` names it, still
  // belongs there.
  bool StaysInPlace(const TIndexHeader& index, int32_t at, const uint8_t* record,
                    std::vector<uint8_t>& scratch);
  // Equal integer keys stand by slot (a record of a long run is then found
  // by bisection): the entry at `at`, renumbered, moves to its slot's place;
  // after many renumberings every run is put back in slot order.
  void PlaceBySlot(TIndexHeader& index, int32_t at);
  void SortRunsBySlot(TIndexHeader& index);
  void EncodeRecord(uint8_t* record) const;
  void DecodeRecord(uint8_t* record) const;
  void CloseFiles();
  // The page loader of the record cache: the file's records, then the
  // newer copies the write log holds, decoded.
  void ReadRecords(int32_t first, int32_t count, uint8_t* out);
  // A third of the free memory, or a few pages when the cache is off.
  void UpdateCacheBudget();

  std::string name_;
  TAbstractPlainFileSystem* storePtr_;
  std::function<TAbstractPlainFileSystem*(TTableStoreMode)> resolver_;
  std::vector<TVellTableClient*> clients_;
  TTableStoreMode storeMode_ = tsmDatabase;
  TAbstractFile* dat_ = nullptr;
  TAbstractFile* idx_ = nullptr;
  TAbstractFile* bif_ = nullptr;
  TAbstractFile* bdf_ = nullptr;
  std::vector<int32_t> blobFields_;  // field numbers of the blob fields
  TVellBlobStore blobs_;
  std::vector<TIndexHeader> indexes_;
  int32_t currentIndex_ = 0;
  int32_t idxChangeCount_ = -1;    // LastChangeCount of T.idx as loaded or saved
  int32_t savedChangeCount_ = -1;  // ChangeCount when the files last took every change
  TIndexProgress* progress_ = nullptr;
  uint64_t lastChangeTick_ = 0;
  int32_t burst_ = 0;
  // The blob directory is saved whole; automatic write-outs save it at most
  // every kBlobDirectoryMillis, flushes and closes always.
  bool blobsDirty_ = false;
  uint64_t blobsSavedTick_ = 0;
  void SaveBlobDirectory(bool force);
  // Makes everything written to the table's files durable (for a container,
  // one write-out).
  void CommitFiles();
  uint64_t committedTick_ = 0;  // the last CommitFiles
  bool uncommitted_ = false;    // saved into the files, not yet written out
  bool discard_ = false;        // closing before a deletion: nothing to write
  int writeOutHook_ = 0;        // registered with the store while open
  TTableHeader header_{};
  std::vector<TFieldDescriptor> descriptors_;
  std::vector<TVellFieldInfo> fields_;
  TRecordLayout layout_;
  std::string password_;
  std::unique_ptr<TVellCipher> cipher_;
  bool open_ = false;
  bool readOnly_ = false;
  bool autoFlush_ = true;
  bool cacheEnabled_ = true;  // the first dataset's choice
  TRecordPages pages_;
  uint32_t pageLoadsSinceBudget_ = 0;
  std::vector<std::unique_ptr<TTextColumn>> textColumns_;  // by field, made when asked for
  void PutTextColumns(int32_t slot, const uint8_t* record);
  bool KeepsTextColumn(int32_t field) const;
  void MakeTextColumns();
  // Reads records into the text columns being made until `deadline` (a
  // TickCount); true once they are made and kept.
  bool MakeTextColumnsUntil(uint64_t deadline);
  std::unique_ptr<TTextColumnBuild> columnBuild_;  // text columns being made
  std::unique_ptr<TOrderPreparation> preparation_;
  std::unique_ptr<TKeysPreparation> keysPreparation_;
  uint64_t writes_ = 0;  // record writes: work prepared before one is stale
  TvlBufferLogArray log_;
  std::recursive_mutex lock_;
};

}  // namespace kestro
