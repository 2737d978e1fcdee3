// The shell's "open" verb on Linux for front ends without a window system:
// xdg-open, started detached, its result ignored as the organizer does.
#pragma once

#include "organizer/ports.h"

namespace kestro {

class TXdgOpener : public TShellOpener {
 public:
  bool Open(const std::string& target) override;
};

}  // namespace kestro
