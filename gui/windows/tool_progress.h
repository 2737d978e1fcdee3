// The progress of a bookmark import, over the main window.
#pragma once

#include <cstdint>
#include <string>

#include "tools/tool_ports.h"

class QProgressDialog;
class QWidget;

namespace kestro {

class TToolProgressDialog : public TToolProgress {
 public:
  explicit TToolProgressDialog(QWidget* parent) : parent_(parent) {}
  ~TToolProgressDialog() override;
  void Start(const std::string& caption, int64_t total) override;
  void Step(int64_t done) override;
  void Finish() override;
  QProgressDialog* Dialog() const { return dialog_; }

 private:
  QWidget* parent_;
  QProgressDialog* dialog_ = nullptr;
  double scale_ = 1;
};

}  // namespace kestro
