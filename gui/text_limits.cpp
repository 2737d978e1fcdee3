/*
 * Limits line edits by the UTF-8 size of their text rather than by its number of characters.
 * LimitToBytes attaches the validator, and the delegate uses it for each in-place editor that is a
 * line edit.
 */
#include "gui/text_limits.h"

#include <QLineEdit>

#include "organizer/schema.h"

namespace kestro {

QValidator::State TUtf8LengthValidator::validate(QString& input, int& pos) const {
  (void)pos;
  // Invalid, unlike Intermediate, makes the line edit refuse the keystroke. With a limit of 4,
  // "éé" (4 bytes) passes and "ééa" (5 bytes) does not.
  return input.toUtf8().size() <= bytes_ ? Acceptable : Invalid;
}

void LimitToBytes(QLineEdit* edit, int bytes) {
  // The class has no Q_OBJECT, so qobject_cast could not find it. An existing limit is changed in
  // place; a missing or different validator is replaced by a new one that the edit owns.
  if (auto* v = dynamic_cast<const TUtf8LengthValidator*>(edit->validator())) {
    const_cast<TUtf8LengthValidator*>(v)->SetBytes(bytes);
    return;
  }
  edit->setValidator(new TUtf8LengthValidator(bytes, edit));
}

QWidget* TCategoryNameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  if (auto* line = qobject_cast<QLineEdit*>(editor)) LimitToBytes(line, int(kCategoryName.bytes));
  return editor;
}

}  // namespace kestro
