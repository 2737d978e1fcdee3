// Computed columns over one input.
#include "engine/query/operators.h"

namespace kestro {

TVellAOTableExpr::TVellAOTableExpr(std::unique_ptr<TVellAO> child) {
  left_ = std::move(child);
  name_ = left_->Name();
  columns_ = left_->Columns();
}

// The child's rows are all copied into rows_ first; placing, filtering and computing then follow
// in this order, without reading the child again.
void TVellAOTableExpr::Open() {
  left_->Open();
  rows_.clear();
  for (bool ok = left_->First(); ok; ok = left_->Next()) rows_.push_back(left_->CurrentRow());
  PlaceRows();
  FilterRows();
  ComputeColumns();
}

}  // namespace kestro
