#!/usr/bin/env bash
# Sets up a Debian 12 machine for Kestro and builds it.
#   scripts/dev.sh test   install what is missing, check the layout of the C++
#                         files (clang-format), build, run every test twice:
#                         a -Werror build and an ASan+UBSan build
#   scripts/dev.sh run    install what is missing, build, start the desktop program
#                         kestro-gui on the default database Kestro.kvb
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev zlib1g-dev libcrypto++-dev libedit-dev
          libcurl4-openssl-dev rclone
          qt6-base-dev qt6-svg-dev clang-format dpkg-dev)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

configure_and_build() {  # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

# Every C++ file as .clang-format lays it out.
check_format() {
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
}

# The Debian package holds everything the programs need: unpacked into a
# scratch folder, each starts from there.
check_package() {  # build dir
  local dir=$1 scratch
  (cd "$dir" && cpack -G DEB >/dev/null)
  scratch=$(mktemp -d)
  dpkg-deb -x "$dir"/kestro_*.deb "$scratch"
  for f in usr/bin/kestro-gui usr/bin/kestro usr/bin/kvbsql usr/share/doc/kestro/manual.html \
           usr/share/applications/kestro-gui.desktop usr/share/mime/packages/kestro.xml \
           usr/share/icons/hicolor/scalable/apps/kestro.svg; do
    [ -f "$scratch/$f" ] || { echo "the package lacks $f" >&2; return 1; }
  done
  local depends
  depends=$(dpkg-deb -f "$dir"/kestro_*.deb Depends)
  [[ $depends == *libqt6widgets6* ]] || { echo "the package declares no Qt: $depends" >&2; return 1; }
  for p in kestro-gui kestro kvbsql; do "$scratch/usr/bin/$p" --version >/dev/null; done
  "$scratch/usr/bin/kestro" --db "$scratch/check.kvb" new "$scratch/check.kvb" >/dev/null
  # The desktop program, offscreen, on that database: still running after
  # a few seconds (it would have failed at once), then told to quit.
  local status=0
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$scratch/config" \
    timeout -s TERM 4 "$scratch/usr/bin/kestro-gui" "$scratch/check.kvb" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 124 ] || { echo "kestro-gui from the package ended with $status" >&2; return 1; }
  rm -rf "$scratch"
  echo "package: $(basename "$dir"/kestro_*.deb) holds and starts all three programs"
}

run_tests() {
  check_format
  # Line tables are all the tests' failures and the sanitizers' reports
  # need (file and line); full debug info doubled the compile time.
  configure_and_build build/release -DKESTRO_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  ctest --test-dir build/release --output-on-failure -j "$(nproc)"
  check_package build/release
  # -O1, as the sanitizers' authors advise: half the compile time of -O2.
  configure_and_build build/asan -DKESTRO_WERROR=ON -DKESTRO_SANITIZE=address,undefined \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  # The model test's 10 000 actions take minutes under the sanitizers; a
  # tenth of them still walk every action there. Likewise every eighth
  # fault point of the fault loops.
  KESTRO_MODEL_ACTIONS=1000 KESTRO_FAULT_STRIDE=8 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build/asan --output-on-failure -j "$(nproc)"
}

case "${1:-}" in
  test)
    install_missing
    run_tests
    ;;
  run)
    # The desktop organizer on the default database; extra arguments (a
    # database file) go to kestro-gui.
    shift
    install_missing
    cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF >/dev/null
    cmake --build build/run --target kestro-gui kestro kvbsql -j "$(nproc)" >/dev/null
    exec build/run/gui/kestro-gui "$@"
    ;;
  *)
    echo "usage: $0 test|run" >&2
    exit 2
    ;;
esac
