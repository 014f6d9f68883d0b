# Rvelmo2 — build, test and demo entry points.
#   make demo   installs the package and runs the built-in example
#   make test   runs every test: engine (normal and sanitizer builds), R tests
# BUILD may be overridden to keep separate build trees (e.g. BUILD=/tmp/b).

R       ?= R
RSCRIPT ?= Rscript
BUILD   ?= $(CURDIR)/build
RLIB    ?= $(BUILD)/rlib
NPROC   := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all test demo deps engine-test engine-asan r-install r-test check-valgrind bench-engine clean

all: r-install

deps:
	@bash tools/install-deps.sh

test: engine-test engine-asan r-test

# ---- engine (standalone C++ via CMake) ----
engine-test: deps
	cmake -S . -B $(BUILD)/engine -DCMAKE_BUILD_TYPE=Release -DRVELMO2_TESTS=ON > /dev/null
	cmake --build $(BUILD)/engine -j$(NPROC)
	cd $(BUILD)/engine && ctest --output-on-failure -j$(NPROC)

engine-asan: deps
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRVELMO2_TESTS=ON -DRVELMO2_SANITIZE=ON > /dev/null
	cmake --build $(BUILD)/asan -j$(NPROC)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j$(NPROC)

bench-engine: deps
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DRVELMO2_TESTS=OFF -DRVELMO2_BENCH=ON > /dev/null
	cmake --build $(BUILD)/bench -j$(NPROC)

# ---- R package ----
# Built from a tarball so that the source tree never holds object files.
r-install: deps
	rm -rf $(BUILD)/pkg && mkdir -p $(BUILD)/pkg $(RLIB)
	cd $(BUILD)/pkg && $(R) CMD build --no-build-vignettes --no-manual $(CURDIR) > build.log 2>&1 || (cat build.log; exit 1)
	$(R) CMD INSTALL --no-test-load -l $(RLIB) $(BUILD)/pkg/Rvelmo2_*.tar.gz > $(BUILD)/pkg/install.log 2>&1 || (cat $(BUILD)/pkg/install.log; exit 1)

# The testthat suite against the installed package; any failure fails.
R_TEST_RUN = testthat::test_dir("tests/testthat", package = "Rvelmo2", load_package = "installed", reporter = "summary", stop_on_failure = TRUE)
r-test: r-install
	R_LIBS=$(RLIB) $(RSCRIPT) -e '$(R_TEST_RUN)'

# The same suite under valgrind (slow, so not part of `test`). Fails on an
# invalid read, write or free, and on a definite leak from the package.
check-valgrind: r-install
	R_LIBS=$(RLIB) $(R) -d "valgrind --leak-check=full --log-file=$(BUILD)/valgrind.log" --vanilla --no-echo -e '$(R_TEST_RUN)'
	bash tools/valgrind-summary.sh $(BUILD)/valgrind.log

clean:
	rm -rf $(BUILD)
