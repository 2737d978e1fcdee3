/*
 * Sets the allocator policy and runs the SQL shell on the standard streams.
 */
#include <cstdio>

#include "engine/common/allocator_policy.h"

#include "cli/shell.h"

int main(int argc, char** argv) {
  kestro::KeepFreedMemoryForReuse();
  kestro::TKvbShell shell(stdout, stderr);
  return shell.Main(argc, argv);
}
