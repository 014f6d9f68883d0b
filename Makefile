# Rvelmo2 — build, test and demo entry points.
#   make demo   installs the package and runs the built-in example
#   make test   runs every test: engine (normal and sanitizer builds), R tests
# BUILD may be overridden to keep separate build trees (e.g. BUILD=/tmp/b).

R       ?= R
RSCRIPT ?= Rscript
BUILD   ?= $(CURDIR)/build
RLIB    ?= $(BUILD)/rlib
NPROC   := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all test demo deps engine-test engine-asan r-install r-test r-check check-valgrind bench-engine clean

all: r-install

deps:
	@bash tools/install-deps.sh

test: engine-test engine-asan r-test r-check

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
# Test failures are shown but do not fail it: valgrind computes long double
# arithmetic in double precision, which changes how R parses some literals.
check-valgrind: r-install
	R_LIBS=$(RLIB) $(R) -d "valgrind --leak-check=full --log-file=$(BUILD)/valgrind.log" --vanilla --no-echo -e '$(subst stop_on_failure = TRUE,stop_on_failure = FALSE,$(R_TEST_RUN))'
	bash tools/valgrind-summary.sh $(BUILD)/valgrind.log

# The built-in example: extended Rosenbrock with 1,000 variables, velmo()
# against optim()'s L-BFGS-B and CG.
demo: r-install
	R_LIBS=$(RLIB) $(RSCRIPT) tools/demo.R $(RLIB)

# R CMD check --as-cran on the built tarball, offline: the checks that need
# the internet are switched off. Fails on any ERROR or WARNING.
r-check: deps
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	cd $(BUILD)/check && $(R) CMD build --no-build-vignettes --no-manual $(CURDIR) > build.log 2>&1 || (cat build.log; exit 1)
	cd $(BUILD)/check && _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_SYSTEM_CLOCK_=0 $(R) CMD check --as-cran --no-manual Rvelmo2_*.tar.gz > check.log 2>&1; \
	  status=$$?; cat check.log; \
	  if [ $$status -ne 0 ] || grep -qE '^Status:.*(ERROR|WARNING)' check.log; then exit 1; fi

clean:
	rm -rf $(BUILD)
