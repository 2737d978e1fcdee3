#include <cstdio>

#include "cli/kestro_cli.h"

int main(int argc, char** argv) {
  kestro::TKestroCli cli(stdout, stderr);
  return cli.Main(argc, argv);
}
