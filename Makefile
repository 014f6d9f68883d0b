# Rvelmo2 — build, test and demo entry points.
#   make demo   installs the package and runs the built-in example
#   make test   runs every test: engine (normal and sanitizer builds), R tests
#               (normal and sanitizer builds of the package, and under
#               valgrind), R CMD check
# BUILD may be overridden to keep separate build trees (e.g. BUILD=/tmp/b).

R       ?= R
RSCRIPT ?= Rscript
BUILD   ?= $(CURDIR)/build
RLIB    ?= $(BUILD)/rlib
NPROC   := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all test demo deps engine-test engine-asan r-install r-test r-asan-install r-test-asan r-check check-valgrind bench-engine clean

all: r-install

deps:
	@bash tools/install-deps.sh

test: engine-test engine-asan r-test r-test-asan check-valgrind r-check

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

# The same suite against the package built with AddressSanitizer and
# UndefinedBehaviorSanitizer, installed into its own library. The flags come
# from a private Makevars (R_MAKEVARS_USER), so no user file is read or
# written. R itself is not instrumented: it runs with the ASan runtime of
# the package's compiler preloaded. Any sanitizer error aborts R and fails;
# leak reports (every process writes its own log at exit) fail only when
# their allocation stack passes through the package (tools/sanitizer-summary.sh).
# The reports of ASan go to $(ASAN_BUILD)/logs (the summary prints them),
# those of UBSan to the test output.
ASAN_BUILD = $(BUILD)/r-asan
ASAN_RLIB  = $(ASAN_BUILD)/rlib
SANITIZE   = -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
# Sanitizer errors abort; leaks at exit do not change the exit status.
SAN_RUNTIME_OPTIONS = abort_on_error=1:halt_on_error=1:print_stacktrace=1:exitcode=0
r-asan-install: deps
	rm -rf $(ASAN_BUILD) && mkdir -p $(ASAN_BUILD)/pkg $(ASAN_RLIB)
	printf 'CFLAGS = -g -O1 %s\nCXXFLAGS = -g -O1 %s\nCXX17FLAGS = -g -O1 %s\nLDFLAGS = %s\n' \
	  '$(SANITIZE)' '$(SANITIZE)' '$(SANITIZE)' '$(SANITIZE)' > $(ASAN_BUILD)/Makevars
	cd $(ASAN_BUILD)/pkg && $(R) CMD build --no-build-vignettes --no-manual $(CURDIR) > build.log 2>&1 || (cat build.log; exit 1)
	R_MAKEVARS_USER=$(ASAN_BUILD)/Makevars $(R) CMD INSTALL --no-test-load -l $(ASAN_RLIB) \
	  $(ASAN_BUILD)/pkg/Rvelmo2_*.tar.gz > $(ASAN_BUILD)/pkg/install.log 2>&1 || (cat $(ASAN_BUILD)/pkg/install.log; exit 1)
	@grep -q __asan_init $(ASAN_RLIB)/Rvelmo2/libs/Rvelmo2.so || \
	  (echo "r-asan-install: the installed library is not instrumented" >&2; exit 1)

r-test-asan: r-asan-install
	rm -rf $(ASAN_BUILD)/logs && mkdir -p $(ASAN_BUILD)/logs
	@runtime=$$($$($(R) CMD config CXX17 | cut -d' ' -f1) -print-file-name=libasan.so); \
	  [ -f "$$runtime" ] || { echo "r-test-asan: no libasan.so for the package's compiler" >&2; exit 1; }; \
	  echo "r-test-asan: R tests with $$runtime preloaded"; \
	  status=0; \
	  LD_PRELOAD=$$runtime R_LIBS=$(ASAN_RLIB) \
	  ASAN_OPTIONS=$(SAN_RUNTIME_OPTIONS):detect_leaks=1:log_path=$(ASAN_BUILD)/logs/asan \
	  UBSAN_OPTIONS=$(SAN_RUNTIME_OPTIONS) \
	  $(RSCRIPT) -e '$(R_TEST_RUN)' || status=$$?; \
	  bash tools/sanitizer-summary.sh $(ASAN_BUILD)/logs || status=1; \
	  exit $$status

# The same suite under valgrind. Fails on an invalid read, write or free,
# and on a definite leak from the package.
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
