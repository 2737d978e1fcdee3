// CREATE, DROP and ALTER TABLE.
#include <algorithm>
#include <cctype>

#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/session.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/operator_keys.h"
#include "engine/query/statement_helpers.h"
#include "engine/query/statements.h"

namespace kestro {

// ---- CREATE / DROP / ALTER TABLE ---------------------------------------------------------------

void TVellDDLTableManipulation::ExpectCommaOrClose(int code) {
  // Either token ends an element. It is only tested here, not consumed, because the loop in
  // ParseElements decides by it whether another element follows.
  if (token_.kind != tktComma && token_.kind != tktRightParenthesis) RaiseAtToken(code);
}

// Entered on KEY and left on the token after the closing parenthesis. PRIMARY KEY (a, b) appends a
// and b to primaryKey_ in that order, which is also the field order of the index that Execute
// builds.
void TVellDDLTableManipulation::ParsePrimaryKey() {
  // At KEY.
  AdvanceOrFail(2119);
  if (token_.kind != tktLeftParenthesis) RaiseAtToken(2119);
  do {
    AdvanceOrFail(2119);
    if (!IsBareWord(token_) && token_.kind != tktReservedWord && token_.kind != tktBracketedString)
      RaiseAtToken(2119);
    primaryKey_.push_back(token_.text);
    AdvanceOrFail(2120);
  } while (token_.kind == tktComma);
  if (token_.kind != tktRightParenthesis) RaiseAtToken(2120);
  // Steps past the key's own closing parenthesis. If it stayed current, the caller would take it
  // for the end of the whole element list.
  AdvanceOrFail(2120);
}

// Entered on the column name and left on the comma or closing parenthesis behind it, which
// ParseElements needs to see.
void TVellDDLTableManipulation::ParseColumn(bool alter) {
  Column c;
  c.name = token_.text;
  AdvanceOrFail(2006);
  // A name alone gets through here with type 0. That is enough for ALTER, as in DROP (a), while
  // CREATE is refused by the check at the end.
  if (token_.kind != tktComma && token_.kind != tktRightParenthesis) {
    // In ALTER, NULL or NOT right after the name means that no type was written. For MODIFY (a NOT
    // NULL) the type stays 0, and Execute then keeps the column's stored type and size.
    if (!alter || !(Is(token_, rwNULL) || Is(token_, rwNOT))) {
      if (!IsName(token_)) RaiseAtToken(2006);
      const uint8_t type = FieldTypeOfSqlName(token_.text);
      if (type == 0) throw VTblException(2007, {}, {token_.text, token_.line, token_.column});
      c.type = type;
      AdvanceOrFail(2044);
      // Only these three types take a length, and for them it is mandatory. Columns of other types
      // keep size 0.
      if (type == ftString || type == ftBytes || type == ftWideString) {
        if (token_.kind != tktLeftParenthesis) RaiseAtToken(2008);
        AdvanceOrFail(2009);
        if (token_.kind != tktInt) RaiseAtToken(2009);
        c.size = std::stoi(token_.text);
        AdvanceOrFail(2010);
        if (token_.kind != tktRightParenthesis) RaiseAtToken(2010);
        AdvanceOrFail(2044);
      }
    }
  }
  // NOT must be followed by NULL. Other names are stepped over without effect, and when
  // nullability is written twice the last one counts.
  while (token_.kind != tktComma && token_.kind != tktRightParenthesis) {
    if (Is(token_, rwNULL)) {
      c.nullable = 1;
    } else if (Is(token_, rwNOT)) {
      AdvanceOrFail(2011);
      if (!Is(token_, rwNULL)) RaiseAtToken(2011);
      c.nullable = 0;
    } else if (!IsName(token_)) {
      RaiseAtToken(2044);
    }
    AdvanceOrFail(2044);
  }
  if (!alter && c.type == 0) RaiseAtToken(2006);
  columns_.push_back(c);
}

// Entered on the opening parenthesis. Each branch must stop on a comma or a closing parenthesis,
// since the loop goes on only for a comma. Options may stand anywhere between the columns.
void TVellDDLTableManipulation::ParseElements(bool alter) {
  if (token_.kind != tktLeftParenthesis) RaiseAtToken(2004);
  do {
    AdvanceOrFail(2005);
    if (Is(token_, rwPASSWORD)) {
      AdvanceOrFail(2016);
      if (token_.kind != tktQuotedString) RaiseAtToken(2016);
      password_ = token_.text;
      AdvanceOrFail(2017);
      ExpectCommaOrClose(2017);
    } else if (alter && Is(token_, rwNEW)) {
      AdvanceOrFail(2016);
      if (!Is(token_, rwPASSWORD)) RaiseAtToken(2016);
      AdvanceOrFail(2016);
      if (token_.kind != tktQuotedString) RaiseAtToken(2016);
      newPassword_ = token_.text;
      // The flag tells an empty new password from none at all: an empty one makes Execute turn
      // encryption off, a missing one leaves the password alone.
      newPasswordGiven_ = true;
      AdvanceOrFail(2017);
      ExpectCommaOrClose(2017);
    } else if (Is(token_, rwBLOBCOMPRESSIONLEVEL)) {
      AdvanceOrFail(2019);
      if (!IsBareWord(token_) && token_.kind != tktReservedWord) RaiseAtToken(2019);
      std::string level = token_.text;
      for (char& ch : level) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      const char* names[] = {"NONE", "FASTEST", "DEFAULT", "MAX"};
      // Levels are stored one higher than their position, NONE as 1 up to MAX as 4, so that 0 can
      // mean both "not given" and, just below, "word not found".
      compression_ = 0;
      for (int i = 0; i < 4; ++i)
        if (level == names[i]) compression_ = i + 1;
      if (compression_ == 0)
        throw VTblException(2020, {}, {token_.text, token_.line, token_.column});
      AdvanceOrFail(2021);
      ExpectCommaOrClose(2021);
    } else if (Is(token_, rwBLOBBLOCKSIZE)) {
      AdvanceOrFail(2023);
      if (token_.kind != tktInt) RaiseAtToken(2023);
      blobBlockSize_ = std::stoi(token_.text);
      AdvanceOrFail(2024);
      ExpectCommaOrClose(2024);
    } else if (Is(token_, rwLASTAUTOINC)) {
      AdvanceOrFail(2026);
      if (token_.kind != tktInt) RaiseAtToken(2026);
      lastAutoInc_ = std::stoll(token_.text);
      AdvanceOrFail(2027);
      ExpectCommaOrClose(2027);
    } else if (Is(token_, rwAUTOINDEXES) || Is(token_, rwNOAUTOINDEXES)) {
      autoIndexes_ = Is(token_, rwAUTOINDEXES) ? 1 : 0;
      AdvanceOrFail(2017);
      ExpectCommaOrClose(2017);
    } else if (Is(token_, rwPRIMARY) && [&] {
                 // Peeking leaves token_ on PRIMARY, so without a following KEY the word falls
                 // through to the column branch.
                 TToken next;
                 return lexer_->PeekToken(next) && Is(next, rwKEY);
               }()) {
      Advance();
      ParsePrimaryKey();
      ExpectCommaOrClose(2120);
    } else {
      if (!IsName(token_)) RaiseAtToken(2005);
      ParseColumn(alter);
    }
  } while (token_.kind == tktComma);
  if (token_.kind != tktRightParenthesis) RaiseAtToken(2044);
  // Plain Advance, because the command may end here. The callers check that nothing follows.
  Advance();
}

void TVellDDLTableManipulation::ApplyLastAutoInc(TVellTable& table) {
  // Negative means no value to set. Otherwise the table is opened just for this, as its handle is
  // needed to read and write the header, and an equal value is not written again.
  if (lastAutoInc_ < 0) return;
  table.Open();
  if (table.TableHandle()->Header().lastAutoInc != lastAutoInc_)
    table.TableHandle()->SetLastAutoInc(int32_t(lastAutoInc_));
  table.Close();
}

TVellDDLCreateTable::TVellDDLCreateTable(TVellLexer* lexer) : TVellDDLTableManipulation(lexer) {
  CurrentToken();
  // Parsing happens during construction, so a syntax error leaves no statement object. Called from
  // here, the virtual Parse is this class's own.
  Parse();
}

void TVellDDLCreateTable::Parse() {
  Advance();  // TABLE
  if (!Advance()) throw VTblException(1004);
  if (Is(token_, rwMEMORY)) {
    inMemory_ = true;
    AdvanceOrFail(2003);
  }
  if (!IsBareWord(token_) && token_.kind != tktBracketedString && token_.kind != tktReservedWord)
    RaiseAtToken(2003);
  table_ = token_.text;
  AdvanceOrFail(2004);
  ParseElements(false);
  if (token_.kind != tktNone) RaiseAtToken(2015);
}

void TVellDDLCreateTable::Execute(TVellSQLContext& query, bool) {
  auto t = MakeStatementTable(query, table_, inMemory_, password_);
  // Checked outside the try block so that 2117 reaches the caller as it is. Inside, it would be
  // wrapped into 2014.
  if (t->Exists()) throw VTblException(2117, {}, {table_});
  try {
    std::vector<TFieldDef> defs;
    // The field number is taken from the size before the push, so the columns are numbered from 1
    // in the order written.
    for (const Column& c : columns_)
      defs.push_back({c.name, c.type, c.size, c.nullable == 0, int32_t(defs.size() + 1)});
    t->MutableFieldDefs() = defs;
    if (!primaryKey_.empty()) {
      std::string fields;
      for (const std::string& k : primaryKey_) fields += (fields.empty() ? "" : ",") + k;
      // A random number below 100000 is added to the first key column's name: for ID and 4711 the
      // index is called PK_ID4711.
      t->SetIndexDefs({{"PK_" + primaryKey_[0] + std::to_string(RandomBelow(100000)), fields, "",
                        "", uint8_t(ixPrimary | ixUnique)}});
    }
    // Options that were not written are not set at all, so the table's own defaults hold.
    // Subtracting 1 from compression_ undoes the shift made in parsing.
    if (autoIndexes_ >= 0) t->SetAutoIndexes(autoIndexes_ == 1);
    if (compression_ > 0) t->SetBLOBCompression(TCompressionLevel(compression_ - 1));
    if (blobBlockSize_ > 0) t->SetBLOBBlockSize(blobBlockSize_);
    t->CreateTable();
    t->MutableFieldDefs().clear();
    ApplyLastAutoInc(*t);
  } catch (const std::exception& e) {
    throw VTblException(2014, {}, {std::string(e.what())});
  }
}

TVellDDLDropTable::TVellDDLDropTable(TVellLexer* lexer) : TVellDDLTableManipulation(lexer) {
  CurrentToken();
  Parse();
}

void TVellDDLDropTable::Parse() {
  Advance();  // TABLE
  if (!Advance()) throw VTblException(2037);
  if (Is(token_, rwMEMORY)) {
    inMemory_ = true;
    AdvanceOrFail(2003);
  }
  if (!IsName(token_)) RaiseAtToken(2003);
  table_ = token_.text;
  // The command normally ends after the name, so reaching the end is no error here. With no
  // element list, password_ stays empty for DROP.
  Advance();
  if (token_.kind != tktNone) RaiseAtToken(2015);
}

void TVellDDLDropTable::Execute(TVellSQLContext& query, bool) {
  try {
    auto t = MakeStatementTable(query, table_, inMemory_, password_);
    // Thrown inside the try block, unlike the check in CREATE, so the caller sees 2033 with this
    // text as its argument.
    if (!t->Exists()) throw Exception("Table \"" + table_ + "\" does not exist.");
    t->DeleteTable();
  } catch (const std::exception& e) {
    throw VTblException(2033, {}, {std::string(e.what())});
  }
}

TVellDDLAlterTable::TVellDDLAlterTable(TVellLexer* lexer) : TVellDDLTableManipulation(lexer) {
  CurrentToken();
  Parse();
}

void TVellDDLAlterTable::Parse() {
  Advance();  // TABLE
  if (!Advance()) throw VTblException(2039);
  if (Is(token_, rwMEMORY)) {
    inMemory_ = true;
    AdvanceOrFail(2003);
  }
  if (!IsName(token_)) RaiseAtToken(2003);
  table_ = token_.text;
  AdvanceOrFail(2042);
  if (Is(token_, rwADD))
    mode_ = 0;
  else if (Is(token_, rwDROP))
    mode_ = 1;
  else if (Is(token_, rwMODIFY))
    mode_ = 2;
  else
    RaiseAtToken(token_.kind == tktReservedWord ? 2040 : 2041);
  AdvanceOrFail(2042);
  ParseElements(true);
  if (token_.kind != tktNone) RaiseAtToken(2043);
}

// Edits copies of the field and index definitions, then hands them to one restructure. An error
// before that call leaves the stored table as it was.
void TVellDDLAlterTable::Execute(TVellSQLContext& query, bool) {
  try {
    auto t = MakeStatementTable(query, table_, inMemory_, password_);
    t->Open();
    std::vector<TFieldDef> defs = t->FieldDefs();
    std::vector<TVellIndexDef> indexes = t->IndexDefs();
    // Read before the restructure so that the counter can be put back afterwards when the
    // statement gives no LASTAUTOINC.
    const int32_t last = t->TableHandle()->Header().lastAutoInc;
    t->Close();
    // Searches without regard to ASCII case. It holds defs by reference, so the index check
    // further down sees the columns as they are after the loop.
    auto find = [&](const std::string& name) {
      return std::find_if(defs.begin(), defs.end(),
                          [&](const TFieldDef& d) { return SameTextAscii(d.name, name); });
    };
    for (const Column& c : columns_) {
      if (mode_ == 0) {
        defs.push_back({c.name, c.type, c.size, c.nullable == 0, int32_t(defs.size() + 1)});
      } else if (mode_ == 1) {
        // Dropping an unknown column is silently ignored, whereas modifying one raises 2048, which
        // the catch below turns into 2047.
        if (auto it = find(c.name); it != defs.end()) defs.erase(it);
      } else {
        auto it = find(c.name);
        if (it == defs.end()) throw VTblException(2048, {}, {c.name});
        // Size goes with the type: writing a type replaces both, and leaving it out keeps both.
        if (c.type != 0) it->dataType = c.type, it->size = c.size;
        if (c.nullable >= 0) it->required = c.nullable == 0;
      }
    }
    // The AutoInc comes last in the definitions; the table wants it first.
    std::stable_partition(defs.begin(), defs.end(),
                          [](const TFieldDef& d) { return d.dataType == ftAutoInc; });
    // Indexes over dropped columns go with them.
    indexes.erase(std::remove_if(indexes.begin(), indexes.end(),
                                 [&](const TVellIndexDef& ix) {
                                   if ((ix.options & ixPrimary) != 0) return true;
                                   std::string f;
                                   // The added semicolon closes the last name, so "a,b" is tested
                                   // as a and b by the same branch. Commas count too, since the
                                   // keys built here are joined with them.
                                   for (char ch : ix.fields + ";") {
                                     if (ch == ';' || ch == ',') {
                                       if (!f.empty() && find(f) == defs.end()) return true;
                                       f.clear();
                                     } else if (ch != ' ') {
                                       f += ch;
                                     }
                                   }
                                   return false;
                                 }),
                  indexes.end());
    indexes.erase(std::remove_if(indexes.begin(), indexes.end(),
                                 [](const TVellIndexDef& ix) {
                                   return !ix.name.empty() && ix.name[0] == '@';
                                 }),
                  indexes.end());
    // No primary index is left in the list at this point, so the new one cannot become a second.
    if (!primaryKey_.empty()) {
      std::string fields;
      for (const std::string& k : primaryKey_) fields += (fields.empty() ? "" : ",") + k;
      indexes.push_back({"PK_" + primaryKey_[0] + std::to_string(RandomBelow(100000)), fields, "",
                         "", uint8_t(ixPrimary | ixUnique)});
    }
    // Adding, dropping and moving columns upset the numbers. After dropping the second of three, 1
    // and 3 become 1 and 2.
    for (size_t i = 0; i < defs.size(); ++i) defs[i].fieldNo = int32_t(i + 1);
    TVellTable::TRestructureOptions changes;
    if (compression_ > 0) changes.compression = TCompressionLevel(compression_ - 1);
    if (blobBlockSize_ > 0) changes.blobBlockSize = blobBlockSize_;
    if (autoIndexes_ >= 0) changes.autoIndexes = autoIndexes_ == 1;
    if (newPasswordGiven_) changes.newPassword = newPassword_;
    t->InternalRestructureTable(defs, indexes, {}, changes);
    // Must come before ApplyLastAutoInc, which opens the table again and by then needs the new
    // password.
    if (newPasswordGiven_) {
      t->SetPassword(newPassword_);
      t->SetEncrypted(!newPassword_.empty());
    }
    if (lastAutoInc_ < 0) lastAutoInc_ = last;
    ApplyLastAutoInc(*t);
  } catch (const std::exception& e) {
    throw VTblException(2047, {}, {std::string(e.what())});
  }
}

}  // namespace kestro
