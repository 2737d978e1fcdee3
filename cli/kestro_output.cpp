// The output of kestro's lists: an aligned table for a terminal (measured
// in columns, control characters escaped, long cells shortened), or CSV and
// JSON for scripts.
#include <algorithm>
#include <cstdio>

#include "engine/common/datetime.h"

#include "cli/kestro_cli.h"
#include "cli/text_output.h"
#include "organizer/main_logic.h"
#include "organizer/schema.h"

namespace kestro {
namespace {

// The widest a cell of the terminal table gets; longer ones end in "…".
constexpr size_t kMaxCellColumns = 60;

// A date-time field for scripts: ISO 8601, "" when empty.
std::string IsoDateTime(TField& f) {
  if (f.IsNull()) return {};
  TTimeStamp ts;
  // A value that cannot be turned into a time stamp goes out in the field's own text, so a script
  // can meet a string here that is not ISO 8601.
  if (!TryDateTimeToTimeStamp(f.AsDateTime(), ts)) return f.AsString();
  int y, mo, d, h, mi, s, ms;
  DecodeDate(ts.date, y, mo, d);
  DecodeTime(ts.time, h, mi, s, ms);
  char text[32];
  // Milliseconds are decoded but not written, and no time zone is added: 7:08:09.250 on 5 March
  // 2024 becomes 2024-03-05T07:08:09.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
  return text;
}

}  // namespace

// All the vectors run parallel to the header and are indexed by column without a check, so a row
// with fewer cells than the header would be read past its end. JSON and CSV get the cells in full;
// only the table escapes and shortens them.
void TKestroCli::PrintTable(const std::vector<std::string>& header,
                            const std::vector<std::vector<std::string>>& rows,
                            const std::vector<std::string>& jsonKeys,
                            const std::vector<bool>& numeric, const std::vector<bool>& dates) {
  if (format_ == TFormat::Json) {
    std::fprintf(out_, "[");
    for (size_t r = 0; r < rows.size(); ++r) {
      std::fprintf(out_, "%s\n  {", r ? "," : "");
      for (size_t i = 0; i < header.size(); ++i) {
        const std::string& v = rows[r][i];
        // Numeric cells go out without quotes, so the caller must supply a valid JSON token such
        // as 12 or true. An empty cell becomes null in a numeric or date column and "" in a text
        // column.
        const std::string value =
            numeric[i] || (dates[i] && v.empty()) ? (v.empty() ? "null" : v) : JsonString(v);
        std::fprintf(out_, "%s%s: %s", i ? ", " : "", JsonString(jsonKeys[i]).c_str(),
                     value.c_str());
      }
      std::fprintf(out_, "}");
    }
    // Without rows the result is "[]" on one line, which is still valid JSON.
    std::fprintf(out_, "%s]\n", rows.empty() ? "" : "\n");
    return;
  }
  if (format_ == TFormat::Csv) {
    // CSV takes its column names from jsonKeys, not from the header, so scripts find the same
    // names in both formats.
    for (size_t i = 0; i < jsonKeys.size(); ++i)
      std::fprintf(out_, "%s%s", i ? "," : "", CsvField(jsonKeys[i]).c_str());
    std::fprintf(out_, "\n");
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i)
        std::fprintf(out_, "%s%s", i ? "," : "", CsvField(row[i]).c_str());
      std::fprintf(out_, "\n");
    }
    return;
  }
  // Cells as a terminal shows them: control characters escaped, long
  // texts shortened, widths in columns.
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const auto& row : rows) {
    auto& shown = cells.emplace_back();
    for (const std::string& v : row) shown.push_back(TerminalCell(v, kMaxCellColumns));
  }
  std::vector<size_t> width(header.size());
  // Widths start from the headings, so a column is at least as wide as its heading, also when
  // there are no rows.
  for (size_t i = 0; i < header.size(); ++i) width[i] = DisplayWidth(header[i]);
  for (const auto& row : cells)
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], DisplayWidth(row[i]));
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t i = 0; i < cells.size(); ++i) {
      // The width is the maximum over the heading and all shown cells, so this unsigned
      // subtraction cannot wrap. With a width of 6, a numeric "42" gets four spaces before it and
      // a text "ab" four after it.
      const std::string pad(width[i] - DisplayWidth(cells[i]), ' ');
      const std::string cell = numeric[i] ? pad + cells[i] : cells[i] + pad;
      text += (i ? "  " : "") + cell;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::fprintf(out_, "%s\n", text.c_str());
  };
  line(header);
  for (const auto& row : cells) line(row);
}

// Lists what the main form's resource query holds at the moment. An inactive query gives no rows,
// so the output is the headings alone or an empty JSON array. The walk moves the query's own
// cursor and leaves it at the end.
void TKestroCli::PrintList() {
  TFMain& m = *main_;
  TVellQuery& q = m.QryRes;
  const bool filings = m.ShowMode == 1 || m.ShowMode == 2;
  std::vector<std::string> header{"Id",     "Type",  "Title",   "Link",  "N Cat",
                                  "Rating", "Added", "Visited", "Marked"};
  std::vector<std::string> keys{"id",     "type",  "title",   "path",  "numCat",
                                "rating", "added", "visited", "marked"};
  std::vector<bool> numeric{true, false, false, false, true, false, false, false, false};
  std::vector<bool> dates{false, false, false, false, false, false, true, true, false};
  if (format_ != TFormat::Table) {
    numeric[1] = numeric[5] = true;  // codes for scripts, names on screen
    // The mark goes out as true or false; flagging the column as numeric keeps the quotes away, so
    // JSON gets a boolean.
    numeric[8] = true;
  }
  // The category column goes in front of all four vectors at once to keep them parallel. This has
  // to come after the settings above, whose indexes 1, 5 and 8 count without it.
  if (filings) {
    header.insert(header.begin(), "Cat");
    keys.insert(keys.begin(), "category");
    numeric.insert(numeric.begin(), true);
    dates.insert(dates.begin(), false);
  }
  std::vector<std::vector<std::string>> rows;
  if (q.Active()) {
    // One notice at the end, not a following of every row.
    q.DisableControls();
    try {
      for (q.First(); !q.Eof(); q.Next()) {
        const int32_t type = q.FieldByName("TypeRes").AsInteger();
        const int32_t rating = q.FieldByName("Rating").AsInteger();
        const bool marked = q.FieldByName("Mark").AsInteger() == 1;
        std::vector<std::string> row;
        // IdCat is read only in the two modes that list filings, matching the extra column
        // inserted above.
        if (filings) row.push_back(q.FieldByName("IdCat").AsString());
        const bool table = format_ == TFormat::Table;
        row.push_back(q.FieldByName("IdRes").AsString());
        row.push_back(table ? std::string(TypeGridName(type)) : std::to_string(type));
        row.push_back(q.FieldByName("NmRes").AsString());
        row.push_back(q.FieldByName("PathRes").AsString());
        row.push_back(q.FieldByName("NumCat").AsString());
        row.push_back(table ? std::string(RatingGridName(rating)) : std::to_string(rating));
        TField& added = q.FieldByName("AddDt");
        TField& visited = q.FieldByName("VizitDt");
        row.push_back(table ? added.AsString() : IsoDateTime(added));
        row.push_back(table ? visited.AsString() : IsoDateTime(visited));
        row.push_back(table ? (marked ? "*" : "") : (marked ? "true" : "false"));
        rows.push_back(std::move(row));
      }
    } catch (...) {
      // The controls are switched on again on this path too, or a failing row would leave the
      // query's notices off for whatever runs next.
      q.EnableControls();
      throw;
    }
    q.EnableControls();
  }
  PrintTable(header, rows, keys, numeric, dates);
}

}  // namespace kestro
