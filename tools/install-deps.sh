#!/usr/bin/env bash
# Installs what the tests need on a fresh Debian machine, when missing.
set -euo pipefail
need=()
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v R >/dev/null 2>&1 || need+=(r-base-dev)
# `make check-valgrind` runs the R tests under valgrind.
command -v valgrind >/dev/null 2>&1 || need+=(valgrind)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "missing: ${need[*]} (install them, or run as root)" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
# The sanitizer build of the package links the AddressSanitizer and
# UndefinedBehaviorSanitizer runtimes of R's C++ compiler (the ASan one is
# preloaded into R by `make r-test-asan`); Debian ships them with the
# compiler's libgcc-<version>-dev, which g++ normally pulls in.
cxx=$(R CMD config CXX17 | cut -d' ' -f1)
if [ ! -f "$("$cxx" -print-file-name=libasan.so)" ] || [ ! -f "$("$cxx" -print-file-name=libubsan.so)" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "missing: the sanitizer runtimes of $cxx (libgcc-<version>-dev; install it, or run as root)" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "libgcc-$("$cxx" -dumpversion | cut -d. -f1)-dev"
fi
# R CMD check --as-cran scans the package's configure script with
# checkbashisms, from devscripts (without its many recommended packages).
if ! command -v checkbashisms >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends devscripts
fi
if ! Rscript -e 'quit(status = !requireNamespace("testthat", quietly = TRUE))' >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && apt-get install -y -qq r-cran-testthat >/dev/null 2>&1; then :; else
        Rscript -e 'install.packages("testthat", repos = "https://cloud.r-project.org")'
    fi
fi
