#!/usr/bin/env bash
# Installs the dependencies, builds the SDK four ways (normal, ASan+UBSan,
# TSan, and Release as packagers build it, at -O3, without tests) and runs
# the tests: every test on the normal build, the unit tests on the two
# sanitizer builds. The Release build checks that a packager's build
# compiles warning-free; its code is the code the normal build tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh
bash scripts/check-layers.sh

run_preset() {
    local preset=$1
    echo "=== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    [ "$preset" = release ] && return 0
    echo "=== $preset: test"
    # ThreadSanitizer needs a memory layout it knows; kernels with more
    # address-space randomisation than it expects make it abort at start-up,
    # so its tests run with randomisation off where that is allowed.
    local wrap=()
    if [ "$preset" = tsan ] && setarch "$(uname -m)" -R true 2>/dev/null; then
        wrap=(setarch "$(uname -m)" -R)
    fi
    "${wrap[@]}" ctest --preset "$preset"
}

start=$(date +%s)
for preset in default asan tsan release; do
    run_preset "$preset"
done
echo "=== all tests passed in $(( $(date +%s) - start )) s"
