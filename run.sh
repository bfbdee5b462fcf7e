#!/usr/bin/env bash
# Installs what is missing, builds what ships (no tests or benchmarks), and
# starts Brevant from its program folder.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

brevant_install_packages
brevant_build_program "$brevant_build"

# Every file name the program uses is relative to its folder, as when it ships.
cd "$brevant_build/bin"
exec ./Brevant "$@"
