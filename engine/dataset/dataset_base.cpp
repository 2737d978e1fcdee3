/*
 * Implements the record-navigation and editing core of a dataset, along with its field objects and
 * the links that tell attached controls about changes. A dataset moves between states (inactive,
 * browse, edit, insert and a few transient ones), and its public operations wrap storage-specific
 * Internal... steps and GetRecord with checks, event handlers and notifications. Fields hold no
 * values: they read and write the dataset's active record buffer, so what they return depends on
 * its state and current row. Changes travel from the dataset to its enabled sources' links and
 * then to the sources' own handlers. Opening builds fields before the first row is read; moving,
 * inserting or refreshing first settles a pending edit through CheckBrowseMode.
 */
#include "engine/dataset/dataset_base.h"

#include <algorithm>
#include <cmath>

#include "engine/common/locale.h"
#include "engine/common/scope_guard.h"
#include "engine/common/text.h"

namespace kestro {

// ---- TField ---------------------------------------------------------------------------------

TField::TField(std::string name, uint8_t dataType, int32_t size, TFieldKind kind)
    : name_(std::move(name)), dataType_(dataType), size_(size), kind_(kind) {}

// Yields a null of the field's own type when there is no dataset, or no current row outside the
// calculation state. Data fields are fetched through GetFieldValue; other kinds come from the
// buffer's calc slots.
TVTblValue TField::Value() const {
  if (dataset_ == nullptr || (!dataset_->hasRecord_ && !dataset_->InCalcState()))
    return TVTblValue::Null(dataType_);
  TRecordBuffer& buffer = dataset_->ActiveBuffer();
  if (kind_ != fkData) {
    const size_t k = size_t(fieldNo_);
    // For these kinds fieldNo_ is a slot in calc. A buffer that has not been sized yet reads as
    // null: slot 1 with an empty calc gives null instead of indexing past the end.
    return k < buffer.calc.size() && !buffer.calc[k].isNull ? buffer.calc[k]
                                                            : TVTblValue::Null(dataType_);
  }
  TVTblValue v;
  if (!dataset_->GetFieldValue(*this, v)) return TVTblValue::Null(dataType_);
  return v;
}

// Data fields go through OnValidate and SetFieldValue; the other kinds are written straight into
// the buffer and skip OnValidate. The latter are writable in the calculation state as well as in
// edit and insert.
void TField::SetValue(const TVTblValue& value) {
  if (dataset_ == nullptr) throw EDatabaseError("Field '" + name_ + "' has no dataset");
  if (kind_ != fkData) {
    if (!dataset_->InCalcState() && dataset_->state_ != dsEdit && dataset_->state_ != dsInsert)
      dataset_->DatabaseError("Dataset not in edit or insert mode");
    TRecordBuffer& buffer = dataset_->ActiveBuffer();
    // Grow to the full slot count, so that with three calculated fields and an empty calc the
    // write to slot 2 has a place to land.
    if (buffer.calc.size() < dataset_->calcCount_) buffer.calc.resize(dataset_->calcCount_);
    TVTblValue v = value;
    // Convert before storing, because Value hands the slot back as it is and callers rely on it
    // having the field's type.
    if (!v.isNull && v.type != dataType_) ConvertValue(v, dataType_);
    buffer.calc[size_t(fieldNo_)] = v;
    if (!dataset_->InCalcState()) dataset_->NotifyFieldChange(*this);
    return;
  }
  // Validation comes before the write, so a handler that throws leaves the value unchanged and no
  // change is announced.
  if (OnValidate) OnValidate(*this);
  dataset_->SetFieldValue(*this, value);
  dataset_->NotifyFieldChange(*this);
}

bool TField::IsNull() const { return Value().isNull; }

std::string TField::AsString() const {
  TVTblValue v = Value();
  if (v.isNull) return {};
  if (v.type == ftWideString) return v.Text();
  // The value is this call's own: its text is handed over, not copied.
  if (v.type == ftString || (v.type >= ftBlob && v.type <= ftFmtMemo)) return std::move(v.s);
  ConvertValue(v, ftString);  // in place: no copy of the value first
  return std::move(v.s);
}

void TField::SetAsString(std::string_view text) {
  // Only string fields with a declared size are cut; other types get the whole text and leave
  // conversion to SetValue.
  if (dataType_ == ftString && size_ > 0) text = Utf8Prefix(text, size_t(size_));
  SetValue(TVTblValue::String(text));
}

namespace {
// Takes the value by copy so that the As... readers can keep theirs const. Nulls pass through
// unconverted, which is why those readers test for null first.
TVTblValue Converted(TVTblValue v, uint8_t type) {
  if (!v.isNull && v.type != type) ConvertValue(v, type);
  return v;
}
}  // namespace

int32_t TField::AsInteger() const {
  const TVTblValue v = Value();
  if (v.isNull) return 0;
  // llround rounds to the nearest integer with halves away from zero: 2.5 gives 3 and -2.5 gives
  // -3.
  if (v.type == ftFloat || v.type == ftCurrency) return int32_t(std::llround(v.f));
  return int32_t(Converted(v, ftInteger).i);
}

void TField::SetAsInteger(int32_t value) { SetValue(TVTblValue::Integer(value)); }

int64_t TField::AsLargeInt() const {
  const TVTblValue v = Value();
  if (v.isNull) return 0;
  if (v.type == ftFloat || v.type == ftCurrency) return std::llround(v.f);
  return Converted(v, ftLargeInt).i;
}

void TField::SetAsLargeInt(int64_t value) { SetValue(TVTblValue::Int(ftLargeInt, value)); }

double TField::AsFloat() const {
  const TVTblValue v = Value();
  if (v.isNull) return 0;
  // Date and time values have their own numeric form, so they bypass the general conversion to
  // ftFloat.
  if (v.type == ftDate || v.type == ftTime || v.type == ftDateTime) return v.AsDateTimeNumber();
  return Converted(v, ftFloat).f;
}

void TField::SetAsFloat(double value) { SetValue(TVTblValue::Float(value)); }

double TField::AsDateTime() const {
  const TVTblValue v = Value();
  if (v.isNull) return 0;
  if (v.type == ftDate || v.type == ftTime || v.type == ftDateTime) return v.AsDateTimeNumber();
  return Converted(v, ftDateTime).AsDateTimeNumber();
}

void TField::SetAsDateTime(double value) {
  // A date or time field gets a value of its own type; for other fields the number becomes an
  // ftDateTime value, which SetValue then handles.
  const uint8_t type = dataType_ == ftDate || dataType_ == ftTime ? dataType_ : uint8_t(ftDateTime);
  SetValue(ValueFromDateTimeNumber(value, type));
}

bool TField::AsBoolean() const {
  const TVTblValue v = Value();
  if (v.isNull) return false;
  return Converted(v, ftBoolean).i != 0;
}

void TField::SetAsBoolean(bool value) { SetValue(TVTblValue::Boolean(value)); }

// ---- data links and sources ------------------------------------------------------------------

TDataLink::~TDataLink() { SetDataSource(nullptr); }

// Keeps both directions in step: source_ here and the source's links_ list. The link leaves the
// old list before joining the new one, and ActiveChanged runs last so that it sees the final
// source, which may be null.
void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_ != nullptr) {
    auto& links = source_->links_;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
  }
  source_ = source;
  if (source_ != nullptr) source_->links_.push_back(this);
  ActiveChanged();
}

TDataSet* TDataLink::DataSet() const { return source_ != nullptr ? source_->DataSet() : nullptr; }

bool TDataLink::Active() const {
  TDataSet* ds = DataSet();
  return ds != nullptr && ds->Active();
}

// The dataset is dropped first, while the links are still attached, so they hear of the change;
// afterwards each link is released so that none keeps a pointer to this source.
TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // Iterates over a copy because SetDataSource(nullptr) removes the link from links_ during the
  // loop.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) {
    auto& s = dataset_->sources_;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
  }
  dataset_ = dataset;
  if (dataset_ != nullptr) dataset_->sources_.push_back(this);
  // dataset_ is already updated here, so a link that asks for its dataset in ActiveChanged gets
  // the new one, or null.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->ActiveChanged();
}

// ---- TDataSet ---------------------------------------------------------------------------------

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // SetDataSet(nullptr) erases from sources_, hence the copy. Each source clears its pointer
  // before telling its links, so they do not reach this partly destroyed dataset through it.
  for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->SetDataSet(nullptr);
}

void TDataSet::DatabaseError(const std::string& message) const {
  throw EDatabaseError(name_.empty() ? message : name_ + ": " + message);
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
}

// Works on copies of both lists so that a callback may attach or detach links without invalidating
// the iteration. A link detached during the walk is still visited, and one added to a source
// already copied is not.
void TDataSet::ForEachLink(const std::function<void(TDataLink&)>& f) {
  for (TDataSource* s : std::vector<TDataSource*>(sources_)) {
    if (!s->enabled_) continue;
    for (TDataLink* link : std::vector<TDataLink*>(s->links_)) f(*link);
  }
}

void TDataSet::DataEvent(void (TDataLink::*event)(), bool toSources) {
  // While controls are disabled only ActiveChanged gets through, since links must still learn that
  // the dataset opened or closed.
  if (disableCount_ > 0 && event != &TDataLink::ActiveChanged) return;
  ForEachLink([&](TDataLink& link) { (link.*event)(); });
  if (!toSources) return;
  for (TDataSource* s : std::vector<TDataSource*>(sources_)) {
    // Opening, closing and entering or leaving an edit count as state changes; the rest is a data
    // change. UpdateData is neither: it asks the links to hand over their pending input.
    if (event == &TDataLink::ActiveChanged || event == &TDataLink::EditingChanged) {
      if (s->OnStateChange) s->OnStateChange(*s);
    } else if (s->OnDataChange && event != &TDataLink::UpdateData) {
      // A null field means that the whole record may have changed, not one field.
      s->OnDataChange(*s, nullptr);
    }
  }
}

void TDataSet::NotifyScrolled(int distance) {
  if (disableCount_ > 0) return;
  ForEachLink([&](TDataLink& link) { link.DataSetScrolled(distance); });
  for (TDataSource* s : std::vector<TDataSource*>(sources_))
    if (s->OnDataChange) s->OnDataChange(*s, nullptr);
}

void TDataSet::NotifyRecordChanged(TField* field) {
  if (disableCount_ > 0) return;
  ForEachLink([&](TDataLink& link) { link.RecordChanged(field); });
  for (TDataSource* s : std::vector<TDataSource*>(sources_))
    if (s->OnDataChange) s->OnDataChange(*s, field);
}

void TDataSet::NotifyFieldChange(TField& field) {
  // Values set while calculating, filtering or producing new values are internal work, so they
  // neither mark the row modified nor reach the controls.
  if (state_ == dsCalcFields || state_ == dsFilter || state_ == dsNewValue) return;
  // This flag makes CheckBrowseMode post the row instead of cancelling it. It is set before
  // OnChange so that the handler already sees it.
  if (state_ == dsEdit || state_ == dsInsert) modified_ = true;
  if (field.OnChange) field.OnChange(field);
  NotifyRecordChanged(&field);
}

void TDataSet::EnableControls() {
  // Only the call that brings the count to zero refreshes the controls. With a count of 2 the
  // first call is silent and the second sends one DataSetChanged; calls at zero do nothing.
  if (disableCount_ > 0 && --disableCount_ == 0 && Active()) DataEvent(&TDataLink::DataSetChanged);
}

// A real state change also clears modified_, so code that must keep the flag assigns state_
// directly, as CalculateFields does.
void TDataSet::SetState(TDataSetState state) {
  if (state == state_) return;
  const bool editing = state_ == dsEdit || state_ == dsInsert;
  state_ = state;
  modified_ = false;
  // Fires only when crossing between editing and not editing: browse to edit does, edit to insert
  // does not.
  if (editing != (state == dsEdit || state == dsInsert)) DataEvent(&TDataLink::EditingChanged);
}

TField* TDataSet::FindField(std::string_view name) const {
  // The cheap ASCII comparison runs first and the locale comparison only when it fails. The first
  // match in field order wins.
  for (const auto& f : fields_)
    if (SameTextAscii(f->name_, name) || TVellLocale::Current().CompareText(f->name_, name) == 0)
      return f.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseError("Field '" + std::string(name) + "' not found");
  return *f;
}

// Fields added here are persistent: they survive Close, unlike those CreateFields makes. The
// returned reference stays valid as fields_ grows, because the vector holds pointers.
TField& TDataSet::AddField(std::string name, uint8_t dataType, int32_t size, TFieldKind kind) {
  CheckInactive();
  auto f = std::make_unique<TField>(std::move(name), dataType, size, kind);
  f->dataset_ = this;
  f->persistent_ = true;
  f->index_ = int32_t(fields_.size());
  // Calculated fields take consecutive calc slots 0, 1, 2 and so on. A data field's number is
  // assigned from the field definitions when the dataset opens.
  if (kind != fkData) f->fieldNo_ = int32_t(calcCount_++);
  fields_.push_back(std::move(f));
  return *fields_.back();
}

void TDataSet::MoveField(TField& field, size_t index) {
  const auto it = std::find_if(fields_.begin(), fields_.end(),
                               [&](const auto& f) { return f.get() == &field; });
  if (it == fields_.end()) return;
  std::unique_ptr<TField> moved = std::move(*it);
  fields_.erase(it);
  // Clamped after the removal: with three fields, moving the first to index 5 leaves two, so the
  // index becomes 2 and the field lands last. Only index_ is renumbered; fieldNo_ stays, so
  // buffers still match.
  index = std::min(index, fields_.size());
  fields_.insert(fields_.begin() + long(index), std::move(moved));
  for (size_t i = 0; i < fields_.size(); ++i) fields_[i]->index_ = int32_t(i);
}

void TDataSet::ClearFields() {
  CheckInactive();
  fields_.clear();
  calcCount_ = 0;
}

// Without persistent data fields, one field is made per definition. If there is even one, the
// persistent set is used as it stands and matched to the definitions by name, so definitions
// without a field stay unexposed.
void TDataSet::CreateFields() {
  const bool ownData = std::any_of(fields_.begin(), fields_.end(), [](const auto& f) {
    return f->persistent_ && f->kind_ == fkData;
  });
  if (!ownData) {
    std::vector<std::unique_ptr<TField>> made;
    for (const TFieldDef& def : fieldDefs_) {
      auto f = std::make_unique<TField>(def.name, def.dataType, def.size);
      f->dataset_ = this;
      f->required_ = def.required;
      f->fieldNo_ = def.fieldNo;
      made.push_back(std::move(f));
    }
    // Calculated fields follow the data fields.
    for (auto& f : fields_) made.push_back(std::move(f));
    fields_ = std::move(made);
  } else {
    for (auto& f : fields_) {
      if (f->kind_ != fkData) continue;
      const auto def = std::find_if(fieldDefs_.begin(), fieldDefs_.end(), [&](const TFieldDef& d) {
        return TVellLocale::Current().CompareText(d.name, f->name_) == 0;
      });
      // The error leaves through OpenAs, which closes the cursor again.
      if (def == fieldDefs_.end()) DatabaseError("Field '" + f->name_ + "' not found");
      f->fieldNo_ = def->fieldNo;
      f->dataType_ = def->dataType;
      // A declared size can narrow the stored one but not exceed it. Against a definition of 30, a
      // size of 0 or 50 becomes 30, while 20 stays 20.
      if (f->size_ <= 0 || f->size_ > def->size) f->size_ = def->size;
      f->required_ = f->required_ || def->required;
    }
  }
  for (size_t i = 0; i < fields_.size(); ++i) fields_[i]->index_ = int32_t(i);
}

// Removes the fields CreateFields made, so pointers to them must not be kept across a close.
// Persistent fields remain and are renumbered.
void TDataSet::DestroyDefaultFields() {
  fields_.erase(
      std::remove_if(fields_.begin(), fields_.end(), [](const auto& f) { return !f->persistent_; }),
      fields_.end());
  for (size_t i = 0; i < fields_.size(); ++i) fields_[i]->index_ = int32_t(i);
}

void TDataSet::ChangeFieldDefsNames(size_t index, const std::string& name) {
  if (index < fieldDefs_.size()) fieldDefs_[index].name = name;
}

void TDataSet::SetCurrentRecord(TRecordBuffer buffer) {
  current_ = std::move(buffer);
  hasRecord_ = true;
}

void TDataSet::ClearCurrentRecord() {
  current_ = TRecordBuffer();
  hasRecord_ = false;
}

void TDataSet::CalculateFields(TRecordBuffer& buffer) {
  if (calcCount_ == 0) return;
  // Every slot starts fresh, so a value from an earlier calculation cannot linger when the handler
  // leaves a field unset.
  buffer.calc.assign(calcCount_, TVTblValue());
  if (!OnCalcFields) return;
  const TDataSetState keep = state_;
  const bool keepModified = modified_;
  TRecordBuffer* keepBuffer = calcBuffer_;
  // Assigned directly because SetState would clear modified_ and could notify controls in the
  // middle of an edit.
  state_ = dsCalcFields;
  calcBuffer_ = &buffer;
  // Runs when the handler throws too. Restoring the previous buffer, not null, lets one
  // calculation run inside another.
  ScopeExit restore{[&] { state_ = keep, calcBuffer_ = keepBuffer, modified_ = keepModified; }};
  OnCalcFields(*this);
}

void TDataSet::Open() { OpenAs(true); }

void TDataSet::OpenCursor() { OpenAs(false); }

// With withFields false only the cursor is opened: no fields are created, no row is read, and bof_
// and eof_ are both true as for an empty set.
void TDataSet::OpenAs(bool withFields) {
  if (Active()) return;
  Fire(BeforeOpen);
  state_ = dsOpening;
  try {
    InternalOpen();
    if (withFields) {
      CreateFields();
      FieldsCreated();
    }
    state_ = dsBrowse;
    if (withFields) {
      InternalFirst();
      ReadFirst();
    } else {
      ClearCurrentRecord();
      bof_ = eof_ = true;
    }
  } catch (...) {
    state_ = dsInactive;
    try {
      // InternalOpen may have failed before there was a cursor, so it is closed only if it exists.
      // Default fields and the record are then dropped, and no open notification is sent.
      if (IsCursorOpen()) InternalClose();
    } catch (...) {
      // The first error is the one to report.
    }
    DestroyDefaultFields();
    ClearCurrentRecord();
    throw;
  }
  DataEvent(&TDataLink::ActiveChanged);
  Fire(AfterOpen);
}

void TDataSet::Close() {
  if (state_ == dsInactive) return;
  // A pending row is discarded, never posted.
  if (state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey) {
    // Calls InternalCancel directly, so BeforeCancel and AfterCancel do not fire on this path.
    InternalCancel();
    state_ = dsBrowse;
    modified_ = false;
  }
  Fire(BeforeClose);
  // Marked inactive before InternalClose, so the dataset counts as closed even if that throws. The
  // links are told in both cases, but AfterClose fires only on success.
  state_ = dsInactive;
  modified_ = false;
  ClearCurrentRecord();
  bof_ = eof_ = true;
  try {
    InternalClose();
  } catch (...) {
    DestroyDefaultFields();
    DataEvent(&TDataLink::ActiveChanged);
    throw;
  }
  DestroyDefaultFields();
  DataEvent(&TDataLink::ActiveChanged);
  Fire(AfterClose);
}

// Callers must run InternalFirst beforehand, since the row is fetched with gmNext from that
// position. Both flags true means that no row was found.
void TDataSet::ReadFirst() {
  ClearCurrentRecord();
  TRecordBuffer buffer;
  if (GetRecord(buffer, gmNext, false) == grOK) {
    SetCurrentRecord(std::move(buffer));
    bof_ = true;
    eof_ = false;
  } else {
    bof_ = eof_ = true;
  }
}

void TDataSet::First() {
  CheckActive();
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalFirst();
  ReadFirst();
  DataEvent(&TDataLink::DataSetChanged);
  Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  Fire(BeforeScroll);
  ClearCurrentRecord();
  InternalLast();
  TRecordBuffer buffer;
  // InternalLast positions the cursor so that stepping back yields the last row, the mirror of
  // First.
  if (GetRecord(buffer, gmPrior, false) == grOK) {
    SetCurrentRecord(std::move(buffer));
    eof_ = true;
    bof_ = false;
  } else {
    bof_ = eof_ = true;
  }
  DataEvent(&TDataLink::DataSetChanged);
  Fire(AfterScroll);
}

void TDataSet::Next() {
  CheckActive();
  CheckBrowseMode();
  if (eof_) return;
  Fire(BeforeScroll);
  TRecordBuffer buffer;
  if (GetRecord(buffer, gmNext, false) == grOK) {
    SetCurrentRecord(std::move(buffer));
    bof_ = false;
    NotifyScrolled(1);
  } else {
    // Running off the end keeps the last row current and only raises eof_; it takes one Next
    // beyond the last row to get here. AfterScroll still fires, but no scroll is sent to the
    // links.
    eof_ = true;
  }
  Fire(AfterScroll);
}

void TDataSet::Prior() {
  CheckActive();
  CheckBrowseMode();
  if (bof_) return;
  Fire(BeforeScroll);
  TRecordBuffer buffer;
  if (GetRecord(buffer, gmPrior, false) == grOK) {
    SetCurrentRecord(std::move(buffer));
    eof_ = false;
    NotifyScrolled(-1);
  } else {
    bof_ = true;
  }
  Fire(AfterScroll);
}

// Returns the signed number of rows actually moved. From row 3 of 5, MoveBy(5) reaches rows 4 and
// 5, then the third Next sets eof_ uncounted and ends the loop, giving 2.
int TDataSet::MoveBy(int distance) {
  CheckActive();
  int moved = 0;
  while (distance > 0 && !eof_) {
    Next();
    if (!eof_) ++moved;
    --distance;
  }
  while (distance < 0 && !bof_) {
    Prior();
    if (!bof_) --moved;
    ++distance;
  }
  return moved;
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) {
    // Must come before the modified_ test: links may write pending input into fields now, which
    // sets the flag and turns a cancel into a post.
    DataEvent(&TDataLink::UpdateData, false);
    if (modified_)
      Post();
    else
      Cancel();
  } else if (state_ == dsSetKey) {
    Post();
  }
}

void TDataSet::BeginInsert(bool append) {
  CheckActive();
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  Fire(BeforeScroll);
  // Kept so that Cancel, or a failing new-record handler, can bring back the row that was current
  // before.
  saved_ = current_;
  savedHasRecord_ = hasRecord_;
  if (append) eof_ = true;
  InternalInsert();
  TRecordBuffer buffer;
  InternalInitRecord(buffer);
  buffer.calc.assign(calcCount_, TVTblValue());
  SetCurrentRecord(std::move(buffer));
  SetState(dsInsert);
  try {
    DoOnNewRecord();
    Fire(OnNewRecord);
  } catch (...) {
    SetState(dsBrowse);
    current_ = saved_;
    hasRecord_ = savedHasRecord_;
    throw;
  }
  // Defaults set by the new-record handlers do not count as edits, so leaving an untouched new row
  // cancels it instead of posting it.
  modified_ = false;
  DataEvent(&TDataLink::DataSetChanged);
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::Append() { BeginInsert(true); }
void TDataSet::Insert() { BeginInsert(false); }

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckActive();
  // With no row to edit, as in an empty dataset, editing becomes an insert.
  if (!hasRecord_) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  InternalEdit();
  SetState(dsEdit);
  NotifyRecordChanged(nullptr);
  Fire(AfterEdit);
}

// Raises for the first required data field, in field order, that is null. Read-only fields are
// exempt because the user could not fill them.
void TDataSet::CheckRequiredFields() {
  for (const auto& f : fields_)
    if (f->required_ && f->kind_ == fkData && !f->readOnly_ && f->IsNull())
      DatabaseError("Field '" + f->DisplayName() + "' must have a value");
}

void TDataSet::Post() {
  CheckActive();
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) return;
  // Links deliver their input before BeforePost, so the handler sees the final values.
  DataEvent(&TDataLink::UpdateData, false);
  Fire(BeforePost);
  InternalPost();  // a failure leaves the edit or insert state as it was
  SetState(dsBrowse);
  Resync();
  Fire(AfterPost);
  InternalChangeDone();
}

void TDataSet::Cancel() {
  CheckActive();
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) return;
  Fire(BeforeCancel);
  // Remembered now because SetState overwrites state_ before the saved row is put back.
  const bool inserting = state_ == dsInsert;
  InternalCancel();
  SetState(dsBrowse);
  if (inserting) {
    current_ = saved_;
    hasRecord_ = savedHasRecord_;
  }
  if (hasRecord_)
    Resync();
  else
    DataEvent(&TDataLink::DataSetChanged);
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A row being inserted is not stored yet, so deleting it amounts to cancelling the insert.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (!hasRecord_) DatabaseError("Cannot perform this operation on an empty dataset");
  DataEvent(&TDataLink::UpdateData, false);
  Fire(BeforeDelete);
  Fire(BeforeScroll);
  InternalDelete();
  SetState(dsBrowse);
  // The deleted row can no longer be read in place, so this settles on a neighbour.
  Resync();
  Fire(AfterDelete);
  Fire(AfterScroll);
  InternalChangeDone();
}

void TDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  Fire(BeforeRefresh);
  InternalRefresh();
  Resync();
  Fire(AfterRefresh);
}

void TDataSet::GotoBookmark(TBookmark bookmark) {
  CheckActive();
  CheckBrowseMode();
  Fire(BeforeScroll);
  // The row is read where the bookmark put the cursor, not re-derived from
  // the row that was current; a bookmark that is not visible raises and
  // leaves the current row.
  TRecordBuffer keep = current_;
  const bool had = hasRecord_;
  try {
    InternalGotoBookmark(bookmark);
    ClearCurrentRecord();
    TRecordBuffer buffer;
    GetRecord(buffer, gmCurrent, true);
    SetCurrentRecord(std::move(buffer));
  } catch (...) {
    current_ = std::move(keep);
    hasRecord_ = had;
    // Puts the cursor back on the restored row too, so that later moves start from the row shown.
    if (hasRecord_) InternalSetToRecord(current_);
    throw;
  }
  bof_ = eof_ = false;
  DataEvent(&TDataLink::DataSetChanged);
  Fire(AfterScroll);
}

// Rereads the row at the cursor. If it is gone, the next row is tried and then the previous one,
// so deleting the last row falls back to the one before it; if all three fail, the dataset is
// treated as empty.
void TDataSet::Resync() {
  if (!hasRecord_) {
    InternalFirst();
    ReadFirst();
    DataEvent(&TDataLink::DataSetChanged);
    return;
  }
  TRecordBuffer buffer;
  TGetResult r = GetRecord(buffer, gmCurrent, false);
  if (r != grOK) r = GetRecord(buffer, gmNext, false);
  if (r != grOK) r = GetRecord(buffer, gmPrior, false);
  if (r == grOK) {
    SetCurrentRecord(std::move(buffer));
    // Neither end is assumed even if this is the first or last row; the next Prior or Next finds
    // out and sets the flag.
    bof_ = eof_ = false;
  } else {
    ClearCurrentRecord();
    bof_ = eof_ = true;
  }
  DataEvent(&TDataLink::DataSetChanged);
}

// The base has no search of its own, so this and Lookup raise. DatabaseError does not return,
// hence no result.
bool TDataSet::Locate(const std::string&, const std::vector<TVTblValue>&, uint8_t) {
  DatabaseError("Capability not supported");
}

std::vector<TVTblValue> TDataSet::Lookup(const std::string&, const std::vector<TVTblValue>&,
                                         const std::string&) {
  DatabaseError("Capability not supported");
}

}  // namespace kestro
