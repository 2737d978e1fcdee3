// TVellDataset: the engine's dataset over one table handle (shared by every
// dataset and statement that opens the table). It never copies rows: it
// shows the table's rows through its visible list, the physical record
// numbers in the order of its current index.
//
// The visible list comes in two forms. A plain view (no filter, master link,
// constraint, row limit or distinct fields; a range is allowed) is a window
// over the index order the table keeps up to date, so moves, posts and
// position lookups cost O(log n) whatever the table's size. Any other view
// is materialised, and rebuilt when the table's change count moves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/dataset_base.h"
#include "engine/dataset/session.h"
#include "engine/sql/row_source.h"
#include "engine/tables/data_manager.h"
#include "engine/tables/search_parser.h"

namespace kestro {

class TVellDatabase;
class TVellDatabaseManager;
class TVTblExpression;
class TVellBlobStream;

// Usage bits: each holds the dataset's database binding for one reason.
enum TUsageBit : int { ubCursor = 0, ubExecSQL = 2, ubTableMaintenance = 3, ubTableDeletion = 12 };

// A find-first/last/next/prior request on the filter text.
enum TFindMode : uint8_t { fmFirst, fmLast, fmNext, fmPrior };

class TVTblExprNode;

class TVellDataset : public TDataSet,
                     public TVellDatasetLink,
                     public TVellOwnedComponent,
                     public TVellTableClient,
                     public TVTblRowSource {
 public:
  TVellDataset();
  ~TVellDataset() override;

  // ---- binding ----
  const std::string& SessionName() const override { return sessionName_; }
  void SetSessionName(const std::string& name);
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& DatabaseFileName() const { return databaseFileName_; }
  void SetDatabaseFileName(const std::string& name);
  // The owner groups components the way a form does; a session of the
  // owner with AutoSessionName names this dataset's session.
  void SetOwner(const void* owner);
  const void* Owner() const override { return owner_; }
  void ApplyOwnerSessionName(const std::string& name) override { SetSessionName(name); }
  uint16_t UsageBits() const { return usageBits_; }
  // Holds or releases the database binding for one reason.
  virtual void SetUsageBit(int bit, bool on);
  // The binding's first step: see SetUsageBit.
  void ReapplyDatabaseSession();
  TVellDatabase* Database() const override { return database_; }
  TVellDatabaseManager* DatabaseHandle() const { return handle_; }
  TVellDataManager* TableHandle() const { return table_; }

  // The value of `field` in the visible row at `position` (0-based),
  // without moving the cursor: what a grid paints. NULL past the end.
  TVTblValue ValueAt(int32_t position, const TField& field);

  // ---- properties ----
  bool ReadOnly() const override { return readOnly_; }
  void SetReadOnly(bool readOnly) override;
  bool CanModify() const override { return !readOnly_; }
  bool InMemory() const override { return inMemory_; }
  void SetInMemory(bool inMemory);
  // Whether the table lives in temporary disk files (the table storage's
  // temporary mode); query results are temporary but live in memory.
  bool Temporary() const override { return temporaryFiles_; }
  void SetTemporaryFiles(bool v) { temporaryFiles_ = v; }
  // A temporary result table: deleted by the query that shows it.
  bool IsTemporaryTable() const { return temporary_; }
  std::string TablePassword() const override { return password_; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& password) { password_ = password; }
  bool Encrypted() const;
  void SetEncrypted(bool v) { encrypted_ = v; }
  bool CacheEnabled() const override { return !noCache_; }
  void SetCacheEnabled(bool v) { noCache_ = !v; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool v);
  TCompressionLevel BLOBCompression() const;
  void SetBLOBCompression(TCompressionLevel level);
  int32_t BLOBBlockSize() const;
  void SetBLOBBlockSize(int32_t size);
  bool AutoIndexes() const;
  void SetAutoIndexes(bool v);
  static std::string CurrentVersion() { return "5.40 "; }
  void SetIndexProgress(TIndexProgress* progress) { progress_ = progress; }

  // ---- filters ----
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& text);
  TSearchOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(TSearchOptions options);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);
  bool BDELikeFilter() const { return bdeLikeFilter_; }
  void SetBDELikeFilter(bool v) { bdeLikeFilter_ = v; }
  bool FindFirst() { return FindRecord(fmFirst); }
  bool FindLast() { return FindRecord(fmLast); }
  bool FindNext() { return FindRecord(fmNext); }
  bool FindPrior() { return FindRecord(fmPrior); }

  // ---- locating ----
  bool Locate(const std::string& keyFields, const std::vector<TVTblValue>& keyValues,
              uint8_t options) override;
  std::vector<TVTblValue> Lookup(const std::string& keyFields,
                                 const std::vector<TVTblValue>& keyValues,
                                 const std::string& resultFields) override;
  bool BookmarkValid(TBookmark bookmark) override;
  int CompareBookmarks(TBookmark a, TBookmark b) override;

  // ---- ranges over the current index (its leading fields) ----
  void SetRange(const std::vector<TVTblValue>& start, const std::vector<TVTblValue>& end,
                bool startInclusive = true, bool endInclusive = true);
  void CancelRange();

  // ---- blobs ----
  // The caller owns the stream; destroying it closes the blob.
  std::unique_ptr<TVellBlobStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // ---- query execution ----
  void IncUpdateDepth() { ++updateDepth_; }
  void DecUpdateDepth();
  // Ends a statement's changes: they go into the table's files and out to
  // the disk with the table's next write-out (at most a second later when
  // the owner calls CommitDueTables, at the latest at the close).
  void SaveChanges();
  int32_t UpdateDepth() const { return updateDepth_; }
  // The WHERE of a live single-table query: rows where it is not true hide.
  void SetConstraint(std::unique_ptr<TVTblExpression> condition);
  void SetRowLimit(int32_t limit, int32_t firstRow);
  void SetDistinctFields(const std::string& fields);
  // Appending rows by field values, outside the edit states.
  void BeginAppend();
  void SetAppendValue(int32_t fieldNo, const TVTblValue& value);
  // The same, taking a blob's bytes over instead of copying them.
  void SetAppendValue(int32_t fieldNo, TVTblValue&& value);
  void EndAppend();
  // Renames a field, or hides it, after a select list.
  void RenameField(const std::string& from, const std::string& to);
  void HideField(const std::string& name);
  // Closes, then makes the dataset an empty in-memory temporary table
  // "@TABLE<n>" with these fields.
  void MakeTemporaryTable(const std::vector<TVellFieldDef>& fields);
  void SetTemporary(bool v) { temporary_ = v; }
  const std::string& TableName() const { return tableName_; }

  // ---- for query execution ----
  // Column references may name the table by this alias too.
  void SetTableAlias(const std::string& alias) { alias_ = alias; }
  const std::string& TableAlias() const { return alias_; }
  // The visible rows whose fields (definition positions) equal `key`,
  // through an index led by those fields (a temporary one when none), in
  // that index's order.
  void KeySeek(const std::vector<int>& positions, const std::vector<TVTblValue>& key,
               std::vector<int32_t>& slots);
  // Whether KeySeek on these fields finds at most one row per key (a
  // unique index over exactly them exists).
  bool UniqueKey(const std::vector<int>& positions);
  // Makes ReadValue read record `slot` (-1: the current record again), in
  // place in the record cache: read its values before other records.
  void ReadSlotRecord(int32_t slot);
  // An index (by name) over exactly these ";"-separated fields and
  // descending fields, case-sensitive; created as a temporary index when
  // the table has none.
  std::string IndexFor(const std::string& fields, const std::string& descending);
  bool RecordIdExists(int32_t id);
  // Deletes the row with this identifier (and its blobs) without moving
  // the cursor; false when there is none. For statements that collected
  // their rows first.
  bool DeleteById(int32_t id);
  // Deletes the rows with these identifiers as DeleteById one after the
  // other would; a large share of the table in one pass over each index.
  // Returns how many there were.
  int32_t DeleteByIds(const std::vector<int32_t>& ids);
  // The identifiers of the visible rows, in order.
  std::vector<int32_t> VisibleIds();
  // The smallest or largest non-null value of a field over all rows,
  // through an index on it (made when none): NULL for no such value.
  TVTblValue IndexExtreme(int position, bool largest);
  // While set, the identifier field may be written (the engine fills a row).
  void SetEngineFill(bool on) { fillingRow_ = on; }
  const TVTblExpression* Constraint() const { return constraint_.get(); }
  int32_t RowLimit() const { return rowLimit_; }
  int32_t FirstRow() const { return firstRow_; }
  const std::string& DistinctFields() const { return distinctFields_; }

  // ---- visible rows ----
  int32_t VisibleCount();
  int32_t CurrentPosition() const { return currentPosition_; }
  int32_t CurrentIndex() const { return currentIndex_; }

  // ---- TVellDatasetLink ----
  void CloseDataset() override;
  bool DatasetActive() const override { return Active() || State() == dsOpening; }

  // ---- TVTblRowSource: the fields of the current (or evaluated) row ----
  int FindColumns(std::string_view name, std::string_view qualifier,
                  std::vector<int>& positions) const override;
  std::string ColumnName(int position) const override;
  uint8_t ColumnType(int position) const override;
  int ColumnSize(int position) const override;
  void ReadValue(int position, TVTblValue& value) override;
  bool LastAutoInc(std::string_view table, bool inMemory, std::string_view password,
                   int32_t& value) override;

 protected:
  friend class TVellBlobStream;

  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return tableOpen_; }
  TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool check) override;
  void InternalInitRecord(TRecordBuffer& buffer) override;
  void InternalFirst() override { currentPosition_ = -1; }
  void InternalLast() override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalChangeDone() override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void InternalSetToRecord(const TRecordBuffer& buffer) override {
    InternalGotoBookmark(buffer.bookmark);
  }
  void InternalGotoBookmark(TBookmark bookmark) override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void SetRecNoImpl(int32_t n) override;
  bool GetFieldValue(const TField& field, TVTblValue& value) override;
  void SetFieldValue(TField& field, const TVTblValue& value) override;

  // Opens the table handle (part of InternalOpen); raises the open texts.
  void OpenTable();
  void CloseTable();
  // Makes the index current by number and rebuilds the visible list.
  void SelectIndex(int32_t index);
  void ResolveIndexProperties(const std::string& where);
  void InvalidateView() { viewDirty_ = true; }
  void RebuildNow();
  // Re-reads the current row after a view change, keeping it when visible.
  void ResyncCentred();
  // The master condition (table datasets); empty when none.
  virtual std::string MasterCondition() { return {}; }
  int32_t StoredFieldOf(int32_t fieldNo) const;  // kRecordIdField for the identifier
  TAbstractPlainFileSystem* StoreFor(TTableStoreMode mode);
  // The binding without a cursor: for table maintenance.
  TAbstractPlainFileSystem* MaintenanceStore();
  void DropBlobCache();
  void InitFieldDefs();
  // "Error in TVellDataSet.<operation> - no table was opened."
  void CheckTable(const char* operation) const;

  std::string sessionName_;
  std::string databaseName_;
  std::string databaseFileName_;
  std::string tableName_;
  const void* owner_ = nullptr;
  std::string indexName_;
  std::string indexFieldNames_;
  std::string password_;
  bool readOnly_ = false;
  bool inMemory_ = false;
  bool temporary_ = false;
  bool temporaryFiles_ = false;
  bool encrypted_ = false;
  bool noCache_ = false;
  bool exclusive_ = false;
  bool autoIndexes_ = false;
  TCompressionLevel blobCompression_ = clNone;
  int32_t blobBlockSize_ = 512;
  TIndexProgress* progress_ = nullptr;

  uint16_t usageBits_ = 0;
  TVellDatabase* database_ = nullptr;
  TVellDatabaseManager* handle_ = nullptr;
  TVellDataManager* table_ = nullptr;
  bool tableOpen_ = false;
  int32_t updateDepth_ = 0;

 private:
  struct BlobEntry {
    std::string data;
    bool used = false;      // holds the current row's content
    bool modified = false;  // written since it was read
  };

  bool PlainView() const;
  void EnsureView();
  void Rebuild();
  // The steps of Rebuild: the index of the distinct fields (made when
  // missing), the constraint's index candidates in the current order, the
  // rows marked by the master condition, the filter, the range and the
  // constraint, duplicates of the distinct fields dropped, and a row taken
  // into the list after FirstRow and up to RowLimit (false: the limit is
  // reached; `count` counts the rows offered).
  int32_t DistinctIndex();
  std::vector<int32_t> CandidatesInOrder(const std::vector<int32_t>& candidates);
  std::vector<uint8_t> MarkRows(const TIndexOrder& order, int32_t lo, int32_t hi);
  void DropDuplicateRows(int32_t distinctIndex, std::vector<uint8_t>& keep);
  bool TakeRow(int32_t slot, int32_t& count);
  void ResolveCurrentIndex();
  int32_t SlotAt(int32_t position) const;
  // A walk forward from `position` asks for the next rows' memory ahead.
  void PrefetchAhead(int32_t position, int32_t count);
  int32_t PositionOfSlot(int32_t slot);
  // The slot of a record ID (-1 when none) and its position in the
  // identifier index.
  int32_t SlotOfId(int32_t id, int32_t* indexPosition);
  int32_t VisibleCountRaw() const;
  int32_t PositionOfId(int32_t id);
  void SetTablePositionByPhysRecNo(int32_t slot);
  void FillBuffer(TRecordBuffer& buffer, int32_t slot);
  bool AcceptedByFilterEvent(TRecordBuffer& buffer);
  // `slot`: where the record lies, when known (memos are read without a search).
  bool ConstraintHolds(const uint8_t* record, int32_t slot = -1);
  bool VisibleSlot(int32_t slot, const uint8_t* record);
  std::pair<int32_t, int32_t> RangeBounds(const TIndexOrder& order);
  std::vector<uint8_t> KeyRecord(const TIndexHeader& index,
                                 const std::vector<TVTblValue>& values) const;
  // `storedSlot`: where an edited row is stored (-1: unknown); the unique
  // keys it leaves as they are there cannot clash anew.
  void CheckKeyViolations(const uint8_t* record, bool inserting, const char* operation,
                          int32_t storedSlot = -1);
  void WriteBlobs(int32_t slot, uint8_t* record);
  // The slot the current row was read from while it still holds that row
  // (its identifier is unique), else -1.
  int32_t ReadSlotOfCurrent();
  int32_t FindSlotOfCurrent();
  bool FindRecord(TFindMode mode);
  bool LocateSlot(const std::string& keyFields, const std::vector<TVTblValue>& keyValues,
                  uint8_t options, int32_t& slot);
  // The steps of LocateSlot: the conditions of the key fields (false when
  // a value is missing or NULL: nothing matches), the index each may use,
  // the comparison with a record, the run of an index's order that meets a
  // condition, and the first visible row among the rows kept.
  struct TLocateCondition {
    int32_t field;
    TVTblValue value;
    bool caseInsensitive, partial;
    int32_t index = -1;
    int32_t lo = 0, hi = 0;
  };
  bool LocateConditions(const std::string& keyFields, const std::vector<TVTblValue>& keyValues,
                        uint8_t options, std::vector<TLocateCondition>& conds);
  void ChooseLocateIndexes(std::vector<TLocateCondition>& conds) const;
  int CompareLocate(const TLocateCondition& c, const uint8_t* record) const;
  bool MeetsLocate(const std::vector<TLocateCondition>& conds, const uint8_t* record) const;
  void NarrowByIndex(TLocateCondition& c);
  bool FirstVisibleOf(const std::vector<int32_t>& kept, int32_t& result);
  BlobEntry& BlobCacheEntry(const TField& field);
  void LoadBlob(const TField& field, BlobEntry& entry);
  void CloseBlob(const TField& field, bool modified);

  // The visible list.
  bool viewDirty_ = true;
  bool plain_ = true;
  const TIndexOrder* order_ = nullptr;  // plain: the index order
  int32_t lo_ = 0, hi_ = 0;             // plain: the window
  std::vector<int32_t> list_;           // materialised
  std::vector<int32_t> posOfSlot_;      // materialised: slot -> position, built on demand
  bool posOfSlotValid_ = false;
  int32_t viewChangeCount_ = -1;
  int32_t currentPosition_ = -1;
  int32_t currentIndex_ = 0;
  std::string currentIndexName_;
  int32_t idIndex_ = 0;
  // The last position derived from a record ID, for the table change count.
  int32_t resolvedId_ = 0;
  int32_t resolvedChange_ = -1;
  bool noResync_ = false;

  std::string filter_;
  TSearchOptions filterOptions_;
  bool filtered_ = false;
  bool bdeLikeFilter_ = false;
  TSearchParser filterParser_;
  std::string parsedFilter_;
  bool filterParsed_ = false;
  TSearchParser masterParser_;
  TSearchParser findParser_;
  std::vector<int32_t> found_;
  int32_t foundAt_ = -1;

  std::unique_ptr<TVTblExpression> constraint_;
  // A constraint made of integer columns compared with integer constants
  // or tested IN lists of them, and string columns matched by LIKE against
  // a constant pattern, joined
  // by AND, OR and NOT ("IdRes=5 and IdCat<>2", "NmRes Like '%ab%' or
  // PathRes Like '%ab%'") is checked on the record's bytes, without
  // values: a scan of every row pays per row what it must.
  struct TFastNode {
    uint8_t op;  // opAnd, opOr, opNot, opEqual .. opLessEqual, opLike, opNotLike, opIn, opNotIn
    int32_t field = 0;  // stored field, or the record identifier
    int64_t value = 0;  // an integer constant, column on the left
    std::string pattern;
    std::vector<int64_t> list;  // IN: the integer constants, sorted
    bool listHasNull = false;
    std::vector<TFastNode> kids;
    const TTextColumn* column = nullptr;  // LIKE: its field's packed values, bound by MarkRows
    // In a pass over every row, per slot, the node's truth (1 or 0) when it
    // is known at once: a LIKE "%text%" from one search of the column's
    // bytes, AND, OR and NOT from their found operands. Else empty.
    std::vector<uint8_t> found;
  };
  enum TFastTruth : uint8_t { ftvFalse, ftvTrue, ftvNull };
  TFastNode fastRoot_{};
  const TVTblExpression* fastFor_ = nullptr;  // the constraint fastRoot_ describes
  bool fastUsable_ = false;
  bool CompileFastNode(TVTblExprNode* node, TFastNode& out);
  template <typename Leaf>
  static TFastTruth TreeTruth(const TFastNode& node, const Leaf& leaf);
  TFastTruth FastTruth(const TFastNode& node, const uint8_t* record) const;
  TFastTruth LeafTruth(const TFastNode& node, const uint8_t* record) const;
  // Binds every LIKE of `node` to its field's packed column; true when
  // each leaf is such a LIKE, so ColumnTruth answers without the records.
  bool BindTextColumns(TFastNode& node);
  TFastTruth ColumnTruth(const TFastNode& node, int32_t slot) const;
  // Fills (or, with `find` false, empties) `found` of every node of a
  // bound tree that it can tell at once, for a pass over every row.
  void FindLiterals(TFastNode& node, bool find);
  void CompileFastConstraint();
  void EnsureConstraintIndex();
  int32_t EqualityField(TVTblExprNode* conjunct, std::vector<TVTblValue>* values);
  int32_t rowLimit_ = -1;
  int32_t firstRow_ = -1;
  std::string distinctFields_;

  struct Range {
    bool set = false;
    std::vector<TVTblValue> start, end;
    bool startInclusive = true, endInclusive = true;
  } range_;

  std::vector<BlobEntry> blobCache_;
  // The blob fields whose values were read (stored field numbers): a walk
  // asks for theirs ahead, as it is likely to read them on every row.
  std::vector<int32_t> blobsRead_;
  std::unique_ptr<TRecordBuffer> pendingAppend_;
  std::unique_ptr<TRecordBuffer> spareAppend_;  // the last appended row's, for the next
  bool fillingRow_ = false;
  const uint8_t* evalRecord_ = nullptr;
  int32_t evalSlot_ = -1;  // where evalRecord_ was read from, when known
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> slotRecord_;
  // The index the last KeySeek used, and the stored fields it was for: a
  // join seeks once per row with the same columns.
  std::string seekIndex_;
  std::vector<int32_t> seekFields_;
  std::string alias_;
  // Candidate rows of the constraint found through an index (false: none).
  bool ConstraintCandidates(std::vector<int32_t>& slots);
  // For a conjunct that ORs comparisons with constants and IS NULL on one
  // integer column an index starts with ("Mark<>0 or Mark Is Null"): the
  // rows of the index's runs that can meet it. False for any other.
  bool RangeCandidates(TVTblExprNode* conjunct, std::vector<int32_t>& slots);
};

}  // namespace kestro
