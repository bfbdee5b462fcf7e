#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exit code: the tests' verdict.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

brevant_install_packages
brevant_build_tree "$brevant_build"

export QT_QPA_PLATFORM=offscreen
status=0

# The adapter library has no Qt, so it also runs under the sanitizers.
for san in thread address; do
    brevant_build_tree "$brevant_root/build-$san" -DBREVANT_ADAPTER_ONLY=ON -DBREVANT_SANITIZE=$san \
        -DCMAKE_BUILD_TYPE=Debug
    ctest --test-dir "$brevant_root/build-$san" --output-on-failure -j "$(nproc)" || status=1
done

# The whole project under AddressSanitizer and UndefinedBehaviorSanitizer: every
# test, a report fails it. Leak suppressions: tests/leak-suppressions.txt.
brevant_build_tree "$brevant_root/build-asan" -DBREVANT_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir "$brevant_root/build-asan" --output-on-failure -j "$(nproc)" || status=1

# The full suite last, so its summary closes the output.
ctest --test-dir "$brevant_build" --output-on-failure -j "$(nproc)" || status=1
exit $status
