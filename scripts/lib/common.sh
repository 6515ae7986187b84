# Shared by the scripts: paths and the build.
# shellcheck shell=bash
NIMBREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Builds go through ccache when it is installed; paths under the tree are hashed relative to it,
# so that two checkouts of the tree share what was compiled.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$NIMBREL_ROOT" CCACHE_NOHASHDIR=1
fi

# build_tree DIR [cmake options...]: configures (once) and builds the tree into DIR.
build_tree() {
  local dir=$1
  shift
  cmake -S "$NIMBREL_ROOT" -B "$dir" "$@" >/dev/null &&
    cmake --build "$dir" -j "$(nproc)"
}

# free_port: a TCP port on the loopback address that nothing listens on, below the system's range
# for outgoing connections (32768 and up), which the many short database connections of a
# benchmark fill and a listener then cannot bind.
free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 12000))
    if ! (: </dev/tcp/127.0.0.1/"$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

# clang_compiler: the clang++ for sanitizer and fuzz builds (clang 14 lacks std::source_location
# with libstdc++ 12, so 16 it is).
clang_compiler() {
  command -v clang++-16 || { echo "clang++-16 is missing; run scripts/install-deps" >&2; return 1; }
}

# sanitizer_symbolizer: lets sanitizer reports name functions and lines.
sanitizer_symbolizer() {
  local symbolizer
  symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
  [ -n "$symbolizer" ] || return 0
  export ASAN_SYMBOLIZER_PATH="$symbolizer" TSAN_SYMBOLIZER_PATH="$symbolizer"
  export UBSAN_SYMBOLIZER_PATH="$symbolizer" LSAN_SYMBOLIZER_PATH="$symbolizer"
}
