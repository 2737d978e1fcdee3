#include <cstdio>

#include "engine/common/allocator_policy.h"

#include "cli/kestro_cli.h"

int main(int argc, char** argv) {
  kestro::KeepFreedMemoryForReuse();
  kestro::TKestroCli cli(stdout, stderr);
  return cli.Main(argc, argv);
}
