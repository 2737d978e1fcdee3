/*
 * Sets the allocator policy and the folder of the blob directory cache, then returns what
 * TKestroCli makes of the arguments.
 */
#include <cstdio>

#include "engine/common/allocator_policy.h"
#include "engine/tables/blob_directory_cache.h"

#include "cli/kestro_cli.h"
#include "platform/settings_store.h"

int main(int argc, char** argv) {
  kestro::KeepFreedMemoryForReuse();
  kestro::SetBlobDirectoryCacheFolder(kestro::DefaultBlobDirectoryCacheFolder());
  kestro::TKestroCli cli(stdout, stderr);
  return cli.Main(argc, argv);
}
