// Line edits that take no more text than the database field behind them
// holds: widths count UTF-8 bytes, so what is typed is what is stored.
#pragma once

#include <QStyledItemDelegate>
#include <QValidator>

class QLineEdit;

namespace kestro {

// Refuses a text whose UTF-8 form is longer than `bytes`.
class TUtf8LengthValidator : public QValidator {
 public:
  TUtf8LengthValidator(int bytes, QObject* parent) : QValidator(parent), bytes_(bytes) {}
  State validate(QString& input, int& pos) const override;
  void SetBytes(int bytes) { bytes_ = bytes; }

 private:
  int bytes_;
};

// Gives `edit` a limit of `bytes` (replacing one it had).
void LimitToBytes(QLineEdit* edit, int bytes);

// The tree's in-place rename: its editor takes no more than a category
// name holds.
class TCategoryNameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
};

}  // namespace kestro
