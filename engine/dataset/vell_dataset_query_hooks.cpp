// TVellDataset: what the query layer asks of a table dataset: the row
// source of statements, constraints and their fast paths, indexes for
// keys, and rows deleted and read by identifier.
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
#include "engine/dataset/vell_dataset.h"
#include "engine/dataset/vell_dataset_support.h"
#include "engine/sql/expression.h"

namespace kestro {

using namespace dataset_support;

// ---- statements over the dataset -------------------------------------------------------------

void TVellDataset::DecUpdateDepth() {
  // Only the step from 1 to 0 rebuilds the view and saves. Going from 2 to 1 does neither, so
  // nested statements share one rebuild and one save, and a call at depth 0 changes nothing.
  if (updateDepth_ > 0 && --updateDepth_ == 0 && tableOpen_) {
    RebuildNow();
    SaveChanges();
  }
}

// Does nothing, without an error, for a closed or read-only table, so callers need not test for
// either.
void TVellDataset::SaveChanges() {
  if (tableOpen_ && !readOnly_) table_->SaveChanges();
}

// Takes ownership of the condition; a null pointer removes the constraint. fastFor_ keeps only the
// address of the expression that was compiled, and a new expression may land on the freed address,
// so it has to be cleared here.
void TVellDataset::SetConstraint(std::unique_ptr<TVTblExpression> condition) {
  constraint_ = std::move(condition);
  fastFor_ = nullptr;
  if (constraint_ && tableOpen_) constraint_->Bind(this);
  InvalidateView();
}

void TVellDataset::SetRowLimit(int32_t limit, int32_t firstRow) {
  rowLimit_ = limit;
  firstRow_ = firstRow;
  InvalidateView();
}

void TVellDataset::SetDistinctFields(const std::string& fields) {
  distinctFields_ = fields;
  InvalidateView();
}

void TVellDataset::RenameField(const std::string& from, const std::string& to) {
  // The definitions are renamed as well as the field object, because FindColumns and ColumnName
  // answer from the definitions.
  for (size_t i = 0; i < FieldDefs().size(); ++i)
    if (SameTextAscii(FieldDefs()[i].name, from)) ChangeFieldDefsNames(i, to);
  if (TField* f = FindField(from)) f->SetFieldName(to);
}

void TVellDataset::HideField(const std::string& name) {
  // The definition stays, so statements can still find the column by name.
  if (TField* f = FindField(name)) f->SetVisible(false);
}

// ---- row source ------------------------------------------------------------------------------

int TVellDataset::FindColumns(std::string_view name, std::string_view qualifier,
                              std::vector<int>& positions) const {
  // A qualifier must be the table's name or its alias, in either case of letters; otherwise
  // nothing matches. Matching positions are added to what `positions` already holds, and the
  // result counts only those added here.
  if (!qualifier.empty() && !SameTextAscii(qualifier, tableName_) &&
      (alias_.empty() || !SameTextAscii(qualifier, alias_)))
    return 0;
  int found = 0;
  const auto& defs = FieldDefs();
  for (size_t i = 0; i < defs.size(); ++i)
    if (name == "*" || SameTextAscii(defs[i].name, name)) {
      positions.push_back(int(i));
      ++found;
    }
  return found;
}

std::string TVellDataset::ColumnName(int position) const {
  return FieldDefs().at(size_t(position)).name;
}
uint8_t TVellDataset::ColumnType(int position) const {
  return FieldDefs().at(size_t(position)).dataType;
}

// An open table's own field size is preferred to the one in the definition, which serves only when
// there is no stored field to ask. The identifier takes 4 bytes.
int TVellDataset::ColumnSize(int position) const {
  const TFieldDef& d = FieldDefs().at(size_t(position));
  const int32_t f = tableOpen_ ? StoredFieldOf(d.fieldNo) : INT32_MIN;
  if (f >= 0) return table_->Fields()[size_t(f)].size;
  return f == kRecordIdField ? 4 : d.size;
}

void TVellDataset::ReadValue(int position, TVTblValue& value) {
  const TFieldDef& d = FieldDefs().at(size_t(position));
  // A row set by ReadSlotRecord, or otherwise under test, goes before the active buffer, so a
  // condition can be evaluated on any row without moving the current one.
  const uint8_t* rec = evalRecord_ != nullptr ? evalRecord_ : ActiveBuffer().data.data();
  if (rec == nullptr || !tableOpen_) {
    value = TVTblValue::Null(d.dataType);
    return;
  }
  const int32_t f = StoredFieldOf(d.fieldNo);
  if (f >= 0 && IsBlobType(d.dataType)) {
    // Conditions and copied results see the blob's content: a memo as
    // text, other blobs as their bytes.
    value = TVTblValue::Null(d.dataType);
    if (table_->IsNull(rec, f)) return;
    const int32_t id = table_->RecordID(rec);
    // A row read by its slot (a join's inner row, a row under test) needs
    // no search for it.
    const bool known = rec == evalRecord_ && evalSlot_ >= 0 && evalSlot_ < table_->RecordCount() &&
                       table_->RecordID(table_->RecordPtr(evalSlot_, scratch_)) == id;
    const int32_t slot = known ? evalSlot_ : SlotOfId(id, nullptr);
    if (slot < 0) return;
    // Read straight into the value's own text.
    table_->ReadBLOBValue(f, slot, value.s);
    // An empty blob stays NULL, as it does in GetFieldValue and ValueAt.
    if (value.s.empty()) return;
    if (d.dataType == ftMemo || d.dataType == ftFmtMemo) value.type = ftString;
    value.isNull = false;
    return;
  }
  // A string is copied into the value's own buffer: a scan that reads a
  // column of every row allocates nothing per row.
  if (f >= 0 && table_->Fields()[size_t(f)].type == ftString && !table_->IsNull(rec, f)) {
    const TVellFieldInfo& info = table_->Fields()[size_t(f)];
    const char* p = reinterpret_cast<const char*>(rec + info.offset);
    value.type = ftString;
    value.isNull = false;
    // The text fills a field of fixed width and ends with a zero byte only if it is shorter. In a
    // field of 4, "Al" stops at 2 while "Anna" uses all 4 bytes, so the length must be bounded by
    // the size.
    value.s.assign(p, strnlen(p, size_t(info.size)));
    return;
  }
  value = table_->FieldValue(rec, f);
  if (IsNullDate(value)) value = TVTblValue::Null(value.type);
}

// ---- query execution ------------------------------------------------------------------------

namespace {

// Flattens nested ANDs into one list: (a AND b) AND (c OR d) gives a, b and the OR as a whole. A
// row must satisfy each entry, so any single one may be used to narrow the search.
void Conjuncts(TVTblExprNode* node, std::vector<TVTblExprNode*>& out) {
  if (node->Op() == opAnd && dynamic_cast<TVTblExprNodeBoolean*>(node) != nullptr) {
    for (auto& c : node->Children()) Conjuncts(c.get(), out);
  } else {
    out.push_back(node);
  }
}

}  // namespace

void TVellDataset::EnsureConstraintIndex() {
  // A large table asked again and again for rows of one value of a column
  // that no index starts with (Link by IdRes) gets a temporary index on it,
  // kept with the table handle: each later search is a bisection.
  constexpr int32_t kAutomaticIndexRows = 2000;
  if (!constraint_ || constraint_->Root() == nullptr || !tableOpen_ ||
      table_->RecordCount() < kAutomaticIndexRows)
    return;
  std::vector<TVTblExprNode*> conjuncts;
  // The whole list is looked through before an index is made, because one conjunct that an
  // existing index answers is enough to narrow the search, wherever it stands.
  Conjuncts(constraint_->Root(), conjuncts);
  std::vector<int32_t> wanted;
  for (TVTblExprNode* c : conjuncts) {
    const int32_t f = EqualityField(c, nullptr);
    if (f == INT32_MIN) continue;
    const bool text = f != kRecordIdField && IsStringType(table_->Fields()[size_t(f)].type);
    // Only the index's first field counts, and it must ascend. For text an index that ignores case
    // does not serve, as its order does not follow exact equality.
    for (const TIndexHeader& h : table_->Indexes())
      if (h.fields[0] == f && h.ascending[0] && !(text && h.caseInsensitive[0]))
        return;  // an index answers it already
    if (f == kRecordIdField) continue;
    const uint8_t type = table_->Fields()[size_t(f)].type;
    if (type == ftBytes || type == ftBCD || IsBlobType(type)) continue;
    wanted.push_back(f);
  }
  if (wanted.empty()) return;
  // One index is enough, so only the first suitable column gets it. For "A = 1 AND B = 2" with no
  // index on either, that is A.
  table_->CreateTemporaryIndex(table_->Fields()[size_t(wanted[0])].name, "", "");
}

void TVellDataset::CompileFastConstraint() {
  // Noted even when compiling fails, so that fastUsable_ being false is also a result for this
  // expression. The old tree is emptied first, and a failed attempt may leave a partly filled one
  // that must not be evaluated.
  fastFor_ = constraint_.get();
  fastUsable_ = false;
  fastRoot_ = {};
  if (!constraint_ || constraint_->Root() == nullptr || !tableOpen_) return;
  fastUsable_ = CompileFastNode(constraint_->Root(), fastRoot_);
}

// Translates the expression into plain nodes that can be tested on a record's bytes. It is all or
// nothing: one node of another kind makes the whole tree unusable. Accepted are AND, OR, NOT,
// integer comparisons with a constant, IN over integer constants, and LIKE on a narrow text column
// with a constant pattern.
bool TVellDataset::CompileFastNode(TVTblExprNode* node, TFastNode& out) {
  auto integer = [](uint8_t t) {
    return t == ftSmallInt || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeInt;
  };
  // The stored field of a column of this dataset, INT32_MIN for any other node.
  auto storedField = [&](TVTblExprNode* n) {
    auto* field = dynamic_cast<TVTblExprNodeField*>(n);
    if (field == nullptr || field->Input() != this || field->Column() < 0) return INT32_MIN;
    return StoredFieldOf(FieldDefs().at(size_t(field->Column())).fieldNo);
  };
  const uint8_t op = node->Op();
  auto& kids = node->Children();
  if (dynamic_cast<TVTblExprNodeBoolean*>(node) != nullptr) {
    if (op == opAnd || op == opOr || op == opNot) {
      if (kids.empty() || (op == opNot && kids.size() != 1)) return false;
      out.op = op;
      out.kids.resize(kids.size());
      for (size_t i = 0; i < kids.size(); ++i)
        if (!CompileFastNode(kids[i].get(), out.kids[i])) return false;
      return true;
    }
    if ((op == opIn || op == opNotIn) && kids.size() >= 2) {
      const int32_t f = storedField(kids[0].get());
      if (f != kRecordIdField && (f < 0 || !integer(table_->Fields()[size_t(f)].type)))
        return false;
      out.op = op;
      out.field = f;
      for (size_t i = 1; i < kids.size(); ++i) {
        auto* item = dynamic_cast<TVTblExprNodeConst*>(kids[i].get());
        if (item == nullptr) return false;
        if (item->Value().isNull) {
          // A NULL in the list is kept as a flag and not as a number, because it changes the
          // answer for values that are not found.
          out.listHasNull = true;
        } else if (integer(item->Value().type)) {
          out.list.push_back(item->Value().i);
        } else {
          return false;
        }
      }
      // LeafTruth looks values up by binary search, which needs the list in order.
      std::sort(out.list.begin(), out.list.end());
      return true;
    }
    if ((op != opLike && op != opNotLike) || kids.size() != 2) return false;
    const int32_t f = storedField(kids[0].get());
    auto* pattern = dynamic_cast<TVTblExprNodeConst*>(kids[1].get());
    if (f < 0 || pattern == nullptr || pattern->Value().isNull ||
        pattern->Value().type != ftString || table_->Fields()[size_t(f)].type != ftString)
      return false;
    out.op = op;
    out.field = f;
    out.pattern = pattern->Value().s;
    return true;
  }
  if (dynamic_cast<TVTblExprNodeComparison*>(node) == nullptr || op < opEqual || op > opLessEqual ||
      kids.size() != 2)
    return false;
  int32_t f = storedField(kids[0].get());
  auto* value = dynamic_cast<TVTblExprNodeConst*>(kids[1].get());
  out.op = op;
  if (f == INT32_MIN || value == nullptr) {
    // "5 = IdRes": the column on the left, the order turned round.
    f = storedField(kids[1].get());
    value = dynamic_cast<TVTblExprNodeConst*>(kids[0].get());
    // Indexed by the operator itself, so it depends on the comparisons being numbered 1 to 6 as
    // equal, not equal, greater, less, greater or equal, less or equal. "5 < IdRes" has operator
    // 4, and entry 4 is opGreater, which gives "IdRes > 5".
    static const uint8_t turned[] = {0,         opEqual,     opNotEqual,    opLess,
                                     opGreater, opLessEqual, opGreaterEqual};
    out.op = turned[op];
  }
  // A comparison with a NULL constant, or with one that is not an integer, is left to the
  // expression itself.
  if (f == INT32_MIN || value == nullptr || value->Value().isNull || !integer(value->Value().type))
    return false;
  if (f != kRecordIdField && (f < 0 || !integer(table_->Fields()[size_t(f)].type))) return false;
  out.field = f;
  out.value = value->Value().i;
  return true;
}

// The truth of a compiled tree whose leaves `leaf` answers, as the
// expression would give it: AND stops at its first NULL or false, OR goes
// on past a NULL.
template <typename Leaf>
TVellDataset::TFastTruth TVellDataset::TreeTruth(const TFastNode& node, const Leaf& leaf) {
  switch (node.op) {
    case opAnd:
      // The order of the operands matters here: NULL AND false gives NULL, while false AND NULL
      // gives false. The difference shows under a NOT, so operands must not be rearranged.
      for (const TFastNode& k : node.kids)
        if (const TFastTruth t = TreeTruth(k, leaf); t != ftvTrue) return t;
      return ftvTrue;
    case opOr: {
      TFastTruth result = ftvFalse;
      for (const TFastNode& k : node.kids) {
        const TFastTruth t = TreeTruth(k, leaf);
        if (t == ftvTrue) return ftvTrue;
        if (t == ftvNull) result = ftvNull;
      }
      return result;
    }
    case opNot: {
      const TFastTruth t = TreeTruth(node.kids[0], leaf);
      // NOT of NULL stays NULL and is not turned into true.
      return t == ftvNull ? ftvNull : t == ftvTrue ? ftvFalse : ftvTrue;
    }
    default:
      return leaf(node);
  }
}

TVellDataset::TFastTruth TVellDataset::FastTruth(const TFastNode& node,
                                                 const uint8_t* record) const {
  return TreeTruth(node, [&](const TFastNode& leaf) { return LeafTruth(leaf, record); });
}

// A leaf for `record`: a NULL string matches LIKE as the empty text, a NULL
// column is IN nothing.
TVellDataset::TFastTruth TVellDataset::LeafTruth(const TFastNode& node,
                                                 const uint8_t* record) const {
  if (node.op == opLike || node.op == opNotLike) {
    std::string_view text;
    if (!table_->IsNull(record, node.field)) {
      const TVellFieldInfo& info = table_->Fields()[size_t(node.field)];
      const char* p = reinterpret_cast<const char*>(record + info.offset);
      text = std::string_view(p, strnlen(p, size_t(info.size)));
    }
    // One match answers both operators: the result is true when matching and asking for LIKE
    // agree, so a text that does not match makes NOT LIKE true.
    return LikeMatchUtf8(text, node.pattern) == (node.op == opLike) ? ftvTrue : ftvFalse;
  }
  int64_t v;
  if (node.field == kRecordIdField) {
    v = table_->RecordID(record);
  } else {
    if (table_->IsNull(record, node.field)) return ftvNull;
    const TVellFieldInfo& info = table_->Fields()[size_t(node.field)];
    v = TVTblValue::FromBuffer(info.type, record + info.offset, size_t(info.size)).i;
  }
  // With the list 3, 7, NULL a value of 7 makes IN true and NOT IN false. A value of 5 gives NULL
  // for both, since the NULL might have been equal to it.
  if (node.op == opIn || node.op == opNotIn) {
    // Found: IN holds; else a NULL in the list makes it NULL either way.
    if (std::binary_search(node.list.begin(), node.list.end(), v))
      return node.op == opIn ? ftvTrue : ftvFalse;
    if (node.listHasNull) return ftvNull;
    return node.op == opIn ? ftvFalse : ftvTrue;
  }
  bool holds;
  switch (node.op) {
    case opEqual:
      holds = v == node.value;
      break;
    case opNotEqual:
      holds = v != node.value;
      break;
    case opGreater:
      holds = v > node.value;
      break;
    case opLess:
      holds = v < node.value;
      break;
    case opGreaterEqual:
      holds = v >= node.value;
      break;
    // The default is opLessEqual, the one comparison left after the cases above.
    default:
      holds = v <= node.value;
      break;
  }
  return holds ? ftvTrue : ftvFalse;
}

// True only if each leaf is a LIKE whose text column could be obtained, which is what ColumnTruth
// needs. An integer comparison or an IN makes it false.
bool TVellDataset::BindTextColumns(TFastNode& node) {
  switch (node.op) {
    case opAnd:
    case opOr:
    case opNot: {
      bool all = true;
      // The call stands before "&& all" so that it is made for each child. The other way round,
      // the first failure would leave the later LIKE leaves without their column.
      for (TFastNode& k : node.kids) all = BindTextColumns(k) && all;
      return all;
    }
    case opLike:
    case opNotLike:
      node.column = table_->TextColumn(node.field);
      return node.column != nullptr;
    default:
      return false;
  }
}

void TVellDataset::FindLiterals(TFastNode& node, bool find) {
  // The children go first, because a parent's answers are combined from theirs. The old answers
  // are cleared even when nothing is to be searched, so none from an earlier pass can be used.
  for (TFastNode& k : node.kids) FindLiterals(k, find);
  node.found.clear();
  if (!find) return;
  if (node.op == opLike || node.op == opNotLike) {
    const std::string_view p = node.pattern;
    // Only a pattern with plain text between two percent signs can be searched for in the whole
    // column at once. '%abc%' looks for abc; 'abc%', '%a_c%' and '%%' get no answers here and are
    // matched row by row.
    if (node.column == nullptr || p.size() < 3 || p.front() != '%' || p.back() != '%' ||
        p.substr(1, p.size() - 2).find_first_of("%_") != std::string_view::npos)
      return;
    node.column->FindAll(p.substr(1, p.size() - 2), node.found);
    // An answer is a byte of 0 or 1 for each slot, so flipping the lowest bit turns LIKE into NOT
    // LIKE.
    if (node.op == opNotLike)
      for (uint8_t& b : node.found) b ^= 1;
    return;
  }
  // A LIKE over a column is never NULL (a NULL value matches as ""): the
  // truth of AND, OR and NOT over found leaves is found row by row too.
  if (node.kids.empty() || std::any_of(node.kids.begin(), node.kids.end(), [&](const TFastNode& k) {
        return k.found.size() != node.kids[0].found.size() || k.found.empty();
      }))
    return;
  // Starts from the first child and merges the others in slot by slot. For 1,0,1 and 1,1,0 an AND
  // gives 1,0,0 and an OR gives 1,1,1. If any child has no answers this point is not reached, and
  // the node gets none either.
  node.found = node.kids[0].found;
  if (node.op == opNot)
    for (uint8_t& b : node.found) b ^= 1;
  for (size_t k = 1; k < node.kids.size(); ++k) {
    const std::vector<uint8_t>& other = node.kids[k].found;
    if (node.op == opAnd)
      for (size_t i = 0; i < other.size(); ++i) node.found[i] &= other[i];
    else
      for (size_t i = 0; i < other.size(); ++i) node.found[i] |= other[i];
  }
}

// FastTruth over the bound columns, for a tree BindTextColumns accepted.
TVellDataset::TFastTruth TVellDataset::ColumnTruth(const TFastNode& node, int32_t slot) const {
  // Answers worked out by FindLiterals are used where they cover the slot, first for the whole
  // tree and then for single leaves. A slot past their end is matched against the column's text.
  if (size_t(slot) < node.found.size()) return node.found[size_t(slot)] ? ftvTrue : ftvFalse;
  return TreeTruth(node, [slot](const TFastNode& leaf) {
    if (size_t(slot) < leaf.found.size()) return leaf.found[size_t(slot)] ? ftvTrue : ftvFalse;
    // A NULL matches as the empty text, as in FastTruth.
    return LikeMatchUtf8(leaf.column->Value(slot), leaf.pattern) == (leaf.op == opLike) ? ftvTrue
                                                                                        : ftvFalse;
  });
}

// A conjunct "column = constant" or "column IN (constants)" on `self`: the
// column's stored field number and the non-null constants; INT32_MIN for
// any other conjunct.
int32_t TVellDataset::EqualityField(TVTblExprNode* c, std::vector<TVTblValue>* values) {
  const bool equal = c->Op() == opEqual && dynamic_cast<TVTblExprNodeComparison*>(c) != nullptr;
  const bool in = c->Op() == opIn && dynamic_cast<TVTblExprNodeBoolean*>(c) != nullptr;
  if (!equal && !in) return INT32_MIN;
  auto& kids = c->Children();
  auto* field = dynamic_cast<TVTblExprNodeField*>(kids[0].get());
  // An equality may have its column on either side, but IN must have it first, with the constants
  // after it.
  if (field == nullptr && equal) field = dynamic_cast<TVTblExprNodeField*>(kids[1].get());
  if (field == nullptr || field->Input() != this || field->Column() < 0) return INT32_MIN;
  // Each operand other than the column must be a constant. Constants may already have been added
  // to `values` when a later operand fails this, so the list is of use only if the result is a
  // field.
  for (auto& k : kids) {
    if (k.get() == field) continue;
    auto* constant = dynamic_cast<TVTblExprNodeConst*>(k.get());
    if (constant == nullptr) return INT32_MIN;
    // NULL constants are left out, because no row equals NULL. "F = NULL" therefore gives a field
    // with an empty list, which means no candidates and not an unknown conjunct.
    if (values != nullptr && !constant->Value().isNull) values->push_back(constant->Value());
  }
  return StoredFieldOf(FieldDefs().at(size_t(field->Column())).fieldNo);
}

// Gathers the slots that can satisfy one conjunct, using the one with the fewest. The others are
// not applied, so each slot still has to be tested against the full constraint. False means that
// no index helped and the rows must be scanned; true with no slots means that no row can match.
bool TVellDataset::ConstraintCandidates(std::vector<int32_t>& slots) {
  if (!constraint_ || constraint_->Root() == nullptr) return false;
  std::vector<TVTblExprNode*> conjuncts;
  Conjuncts(constraint_->Root(), conjuncts);
  bool found = false;
  std::vector<uint8_t> scratch;
  for (TVTblExprNode* c : conjuncts) {
    std::vector<TVTblValue> values;
    const int32_t f = EqualityField(c, &values);
    if (std::vector<int32_t> mine; f == INT32_MIN && RangeCandidates(c, mine)) {
      // A smaller set replaces a larger one: 12 slots from one conjunct win over 900 from another.
      if (!found || mine.size() < slots.size()) slots = std::move(mine);
      found = true;
    }
    if (f == INT32_MIN) continue;
    const bool text = f != kRecordIdField && IsStringType(table_->Fields()[size_t(f)].type);
    int32_t ix = -1;
    for (size_t i = 0; i < table_->Indexes().size() && ix < 0; ++i) {
      const TIndexHeader& h = table_->Indexes()[i];
      if (h.fields[0] == f && h.ascending[0] && !(text && h.caseInsensitive[0])) ix = int32_t(i);
    }
    if (ix < 0) continue;
    const TIndexOrder& order = table_->Ensure(ix);
    std::vector<int32_t> mine;
    for (const TVTblValue& v : values) {
      int64_t k = 0;
      int32_t from = 0, to = 0;
      // An integer key gives its run from..to directly, with `to` not included. Otherwise the run
      // is found by bisection with comparisons of the stored values.
      if (IntegerKey(v, k) && table_->SeekOrProbeKey(ix, k, from, to)) {
        mine.insert(mine.end(), order.begin() + from, order.begin() + to);
        continue;
      }
      auto compare = [&](int32_t slot) {
        const TVTblValue x = table_->FieldValue(table_->RecordPtr(slot, scratch), f);
        // NULLs stand before the values in an ascending order, so they count as less. Any other
        // result would break the bisection.
        if (x.isNull) return -1;
        const auto r = CompareValues(x, v);
        return r == TVTblCompareResult::Equal ? 0 : r == TVTblCompareResult::Less ? -1 : 1;
      };
      const int32_t lo = OrderBound(order, [&](int32_t slot) { return compare(slot) < 0; });
      for (int32_t p = lo; p < int32_t(order.size()) && compare(order[size_t(p)]) == 0; ++p)
        mine.push_back(order[size_t(p)]);
    }
    // An IN list may name a value twice, as in IN (5, 5), and would give its rows twice. Sorting
    // makes the repeats neighbours for unique and leaves the slots in table order.
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    if (!found || mine.size() < slots.size()) slots = std::move(mine);
    found = true;
  }
  return found;
}

// Answers an OR of comparisons and IS NULL tests on one integer column by turning each into a run
// of positions in an index. For the keys NULL, NULL, 3, 5, 8 the condition "Mark IS NULL OR Mark >
// 5" gives the runs 0..2 and 4..5, the ends not included.
bool TVellDataset::RangeCandidates(TVTblExprNode* conjunct, std::vector<int32_t>& slots) {
  struct TLeaf {
    uint8_t op;  // a comparison with `value` as the column's right side, or opIsNull
    TVTblValue value;
  };
  std::vector<TLeaf> leaves;
  int32_t f = INT32_MIN;
  auto sameColumn = [&](TVTblExprNode* n) {
    auto* field = dynamic_cast<TVTblExprNodeField*>(n);
    if (field == nullptr || field->Input() != this || field->Column() < 0) return false;
    const int32_t stored = StoredFieldOf(FieldDefs().at(size_t(field->Column())).fieldNo);
    // The first column met fixes the field, and a test on another column then makes the whole OR
    // unsuitable.
    if (f == INT32_MIN) f = stored;
    return stored == f;
  };
  auto collect = [&](auto& self, TVTblExprNode* n) -> bool {
    auto& kids = n->Children();
    const uint8_t op = n->Op();
    if (dynamic_cast<TVTblExprNodeBoolean*>(n) != nullptr) {
      // Nested ORs are gathered into the same list of leaves. A single part that cannot be
      // expressed as a run fails the whole, since its rows would be missing from the result.
      if (op == opOr)
        return std::all_of(kids.begin(), kids.end(), [&](auto& k) { return self(self, k.get()); });
      if (op != opIsNull || kids.size() != 1 || !sameColumn(kids[0].get())) return false;
      leaves.push_back({opIsNull, {}});
      return true;
    }
    if (dynamic_cast<TVTblExprNodeComparison*>(n) == nullptr || op < opEqual || op > opLessEqual ||
        kids.size() != 2)
      return false;
    // "5 < Mark" is "Mark > 5".
    const bool flipped = dynamic_cast<TVTblExprNodeField*>(kids[0].get()) == nullptr;
    auto* constant = dynamic_cast<TVTblExprNodeConst*>(kids[flipped ? 0 : 1].get());
    if (constant == nullptr || constant->Value().isNull || !sameColumn(kids[flipped ? 1 : 0].get()))
      return false;
    static constexpr uint8_t kMirror[] = {opNone,    opEqual,     opNotEqual,    opLess,
                                          opGreater, opLessEqual, opGreaterEqual};
    leaves.push_back({flipped ? kMirror[op] : op, constant->Value()});
    return true;
  };
  // A lone comparison or IS NULL is left to the scan: an OR is what needs this.
  if (conjunct->Op() != opOr || !collect(collect, conjunct) || f == INT32_MIN ||
      f == kRecordIdField)
    return false;
  const uint8_t type = table_->Fields()[size_t(f)].type;
  if (type != ftSmallInt && type != ftInteger && type != ftWord && type != ftLargeInt) return false;
  int32_t ix = -1;
  for (size_t i = 0; i < table_->Indexes().size() && ix < 0; ++i) {
    const TIndexHeader& h = table_->Indexes()[i];
    // The runs below assume NULLs first and rising values, so an index that descends in any way
    // cannot be used.
    if (h.fields[0] == f && h.ascending[0] && !h.descendingAll) ix = int32_t(i);
  }
  if (ix < 0) return false;
  // Along the order NULLs come first, then the values upwards.
  const TIndexOrder& order = table_->Ensure(ix);
  std::vector<uint8_t> scratch;
  auto compare = [&](int32_t slot, const TVTblValue& v) {
    const TVTblValue x = table_->FieldValue(table_->RecordPtr(slot, scratch), f);
    if (x.isNull) return -1;
    const auto r = CompareValues(x, v);
    return r == TVTblCompareResult::Equal ? 0 : r == TVTblCompareResult::Less ? -1 : 1;
  };
  const int32_t n = int32_t(order.size());
  // The number of leading NULLs, which is also the position of the first real value. Comparisons
  // start their runs here and not at 0, because a NULL satisfies none of them.
  const int32_t values = OrderBound(order, [&](int32_t slot) {
    return table_->FieldValue(table_->RecordPtr(slot, scratch), f).isNull;
  });
  std::vector<std::pair<int32_t, int32_t>> runs;
  for (const TLeaf& leaf : leaves) {
    if (leaf.op == opIsNull) {
      runs.push_back({0, values});
      continue;
    }
    // `below` is the first position whose value is not less than the constant, and `upTo` the
    // first whose value is greater. For 3, 5, 5, 8 and the constant 5 they are 1 and 3; for a
    // constant that does not occur they are equal.
    const int32_t below = OrderBound(order, [&](int32_t s) { return compare(s, leaf.value) < 0; });
    const int32_t upTo = OrderBound(order, [&](int32_t s) { return compare(s, leaf.value) <= 0; });
    switch (leaf.op) {
      case opEqual:
        runs.push_back({below, upTo});
        break;
      case opNotEqual:
        runs.push_back({values, below});
        runs.push_back({upTo, n});
        break;
      case opLess:
        runs.push_back({values, below});
        break;
      case opLessEqual:
        runs.push_back({values, upTo});
        break;
      case opGreater:
        runs.push_back({upTo, n});
        break;
      default:  // opGreaterEqual
        runs.push_back({below, n});
        break;
    }
  }
  // Overlapping runs give each row once.
  std::sort(runs.begin(), runs.end());
  slots.clear();
  int32_t done = 0;
  // `done` is the end of what has been taken so far. After the run 2..5 has given positions 2 to
  // 4, a run 3..8 adds only 5 to 7.
  for (auto [from, to] : runs) {
    for (int32_t p = std::max(from, done); p < to; ++p) slots.push_back(order[size_t(p)]);
    done = std::max(done, to);
  }
  std::sort(slots.begin(), slots.end());
  return true;
}

std::string TVellDataset::IndexFor(const std::string& fields, const std::string& descending) {
  CheckTable("IndexFor");
  // Turns a list of names into stored field numbers. The identifier column is not among the stored
  // fields and so is recognised by its own name.
  auto numbers = [&](const std::string& list) {
    std::vector<int32_t> out;
    for (const std::string& f : SplitFieldList(list))
      if (!f.empty())
        out.push_back(SameTextAscii(f, table_->AutoIncFieldName()) ? kRecordIdField
                                                                   : table_->InternalGetFieldNo(f));
    return out;
  };
  const std::vector<int32_t> wanted = numbers(fields);
  const std::vector<int32_t> desc =
      descending.empty() ? std::vector<int32_t>() : numbers(descending);
  for (const TIndexHeader& ix : table_->Indexes()) {
    // The fields must be the same, in the same order and number: an index on A;B is not taken for
    // A alone.
    if (ix.fields != wanted) continue;
    bool same = true;
    for (size_t k = 0; k < ix.fields.size() && same; ++k) {
      const bool d = std::find(desc.begin(), desc.end(), ix.fields[k]) != desc.end();
      // A field must ascend exactly when it is not in the descending list, and an index that
      // ignores case is passed over. When nothing fits, a temporary index is made and its name
      // returned.
      same = ix.ascending[k] != d && !ix.caseInsensitive[k];
    }
    if (same) return ix.name;
  }
  return table_->CreateTemporaryIndex(fields, descending, "");
}

bool TVellDataset::UniqueKey(const std::vector<int>& positions) {
  CheckTable("UniqueKey");
  std::vector<int32_t> wanted;
  for (int p : positions) wanted.push_back(StoredFieldOf(FieldDefs().at(size_t(p)).fieldNo));
  // The columns must match the index in order and number, all ascending and with case respected. A
  // unique index on more columns would not do, since it allows repeats in the ones asked for.
  for (const TIndexHeader& ix : table_->Indexes())
    if (ix.fields == wanted && (ix.options & (ixUnique | ixPrimary)) != 0 &&
        std::all_of(ix.ascending.begin(), ix.ascending.end(), [](bool a) { return a; }) &&
        std::none_of(ix.caseInsensitive.begin(), ix.caseInsensitive.end(),
                     [](bool c) { return c; }))
      return true;
  return false;
}

// Fills `slots` with the rows that have this key and belong to the dataset, in index order. `key`
// must have one value for each position, and the positions must be in the order the index is to
// have.
void TVellDataset::KeySeek(const std::vector<int>& positions, const std::vector<TVTblValue>& key,
                           std::vector<int32_t>& slots) {
  slots.clear();
  std::vector<int32_t> stored;
  for (int p : positions) stored.push_back(StoredFieldOf(FieldDefs().at(size_t(p)).fieldNo));
  // The index of the last search is remembered by name, so repeated searches on the same columns
  // do not look for it again. Its fields are still compared, because the index may have been
  // dropped or the name given to another.
  int32_t ix = stored == seekFields_ ? table_->FindIndex(seekIndex_) : -1;
  if (ix < 0 || table_->Indexes()[size_t(ix)].fields != stored) {
    std::string fields;
    for (int p : positions) fields += (fields.empty() ? "" : ";") + FieldDefs().at(size_t(p)).name;
    seekIndex_ = IndexFor(fields, "");
    seekFields_ = stored;
    ix = table_->FindIndex(seekIndex_);
  }
  EnsureView();
  const TIndexOrder& order = table_->Ensure(ix);
  std::vector<uint8_t> scratch;
  int64_t k = 0;
  int32_t from = 0, to = 0;
  if (key.size() == 1 && IntegerKey(key[0], k) && table_->SeekOrProbeKey(ix, k, from, to)) {
    for (int32_t p = from; p < to; ++p) {
      const int32_t slot = order[size_t(p)];
      // With a constraint the row is tested directly. Without one, a view that is not plain_ is
      // asked whether it contains the slot, so rows it leaves out are not returned.
      if (constraint_ && !ConstraintHolds(table_->RecordPtr(slot, scratch), slot)) continue;
      if (!plain_ && PositionOfSlot(slot) < 0 && !constraint_) continue;
      slots.push_back(slot);
    }
    return;
  }
  // Compares column by column, and the first difference decides. Against the key 3, 7 a row 3, 9
  // is greater because of its second column. A NULL counts as less, so it never equals a key
  // value.
  auto compare = [&](const uint8_t* rec) {
    for (size_t k = 0; k < stored.size(); ++k) {
      const TVTblValue v = table_->FieldValue(rec, stored[k]);
      if (v.isNull) return -1;
      const auto r = CompareValues(v, key[k]);
      if (r != TVTblCompareResult::Equal) return r == TVTblCompareResult::Less ? -1 : 1;
    }
    return 0;
  };
  const int32_t lo = OrderBound(
      order, [&](int32_t slot) { return compare(table_->RecordPtr(slot, scratch)) < 0; });
  for (int32_t p = lo; p < int32_t(order.size()); ++p) {
    const int32_t slot = order[size_t(p)];
    const uint8_t* rec = table_->RecordPtr(slot, scratch);
    // Equal keys stand together in the order, so the first different one ends the search.
    if (compare(rec) != 0) break;
    if (constraint_ && !ConstraintHolds(rec, slot)) continue;
    if (!plain_ && PositionOfSlot(slot) < 0 && !constraint_) continue;
    slots.push_back(slot);
  }
}

void TVellDataset::ReadSlotRecord(int32_t slot) {
  // A negative slot ends the reading by slot, and ReadValue goes back to the active buffer.
  // Without this it would keep answering from the last row set here.
  if (slot < 0) {
    evalRecord_ = nullptr;
    evalSlot_ = -1;
    return;
  }
  // Read in place: the caller takes the row's values before it reads
  // another record.
  evalSlot_ = slot;
  // slotRecord_ is kept apart from scratch_, because ReadValue may read a record into scratch_
  // while this row is still in use.
  evalRecord_ = table_->RecordPtr(slot, slotRecord_);
}

// Walks the column's index from the wanted end to the first value that is not a zero date. The
// order covers the table and not the view, so a constraint or row limit has no effect here. With 4
// rows the largest is looked for at positions 3, 2, 1, 0.
TVTblValue TVellDataset::IndexExtreme(int position, bool largest) {
  CheckTable("IndexExtreme");
  const TFieldDef& def = FieldDefs().at(size_t(position));
  const int32_t f = StoredFieldOf(def.fieldNo);
  const TIndexOrder& order = table_->Ensure(table_->FindIndex(IndexFor(def.name, "")));
  std::vector<uint8_t> scratch;
  const int32_t n = int32_t(order.size());
  for (int32_t k = 0; k < n; ++k) {
    const TVTblValue v =
        table_->FieldValue(table_->RecordPtr(order[size_t(largest ? n - 1 - k : k)], scratch), f);
    if (!IsNullDate(v)) return v;
  }
  return TVTblValue::Null(def.dataType);
}

// Returns false for an identifier that is not there, which is no error. The locks are recursive,
// so DeleteByIds can call this while it holds them.
bool TVellDataset::DeleteById(int32_t id) {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  CheckTable("DeleteById");
  if (readOnly_) throw Exception("Error in TVellDataSet.InternalDelete - table is read only.");
  std::lock_guard<std::recursive_mutex> bracket(table_->Lock());
  const int32_t slot = SlotOfId(id, nullptr);
  if (slot < 0) return false;
  for (size_t f = 0; f < table_->Fields().size(); ++f)
    if (IsBlobType(table_->Fields()[f].type)) table_->DeleteBLOBValue(int32_t(f), slot);
  table_->DeleteRecord(slot);
  return true;
}

int32_t TVellDataset::DeleteByIds(const std::vector<int32_t>& ids) {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  CheckTable("DeleteByIds");
  if (readOnly_) throw Exception("Error in TVellDataSet.InternalDelete - table is read only.");
  std::lock_guard<std::recursive_mutex> bracket(table_->Lock());
  // Few rows: a search in each order per row costs less than a pass over it.
  if (ids.size() * 1024 < size_t(table_->RecordCount())) {
    int32_t rows = 0;
    // Each identifier is looked up only after the deletion before it, so slots that have moved do
    // no harm, and a repeated identifier counts once.
    for (const int32_t id : ids) rows += DeleteById(id) ? 1 : 0;
    return rows;
  }
  std::vector<int32_t> slots;
  slots.reserve(ids.size());
  for (const int32_t id : ids)
    if (const int32_t slot = SlotOfId(id, nullptr); slot >= 0) slots.push_back(slot);
  // The blobs go first, while every slot still holds its own record.
  for (size_t f = 0; f < table_->Fields().size(); ++f)
    if (IsBlobType(table_->Fields()[f].type))
      for (const int32_t slot : slots) table_->DeleteBLOBValue(int32_t(f), slot);
  return table_->DeleteRecords(slots);
}

// Gives the rows in view order by identifier and not by slot, so the list still names the same
// rows after some have been deleted.
std::vector<int32_t> TVellDataset::VisibleIds() {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  CheckTable("VisibleIds");
  EnsureView();
  std::vector<int32_t> ids;
  std::vector<uint8_t> scratch;
  const int32_t count = VisibleCountRaw();
  ids.reserve(size_t(count));
  for (int32_t p = 0; p < count; ++p)
    ids.push_back(table_->RecordID(table_->RecordPtr(SlotAt(p), scratch)));
  return ids;
}

bool TVellDataset::RecordIdExists(int32_t id) {
  CheckTable("RecordIdExists");
  return SlotOfId(id, nullptr) >= 0;
}

}  // namespace kestro
