# make test  - set up what is missing, build, run every test
# make demo  - set up what is missing, build the modules, run the demonstration
# make bench - run the benchmarks (bench/README.md)
# make soak  - a long acquisition, memory, descriptors and threads; then
#              10,000 starts and stops of every object kind
# make asan  - the SDK's tests and the Python tests under AddressSanitizer and
#              UndefinedBehaviorSanitizer, in build-asan (slow: not run by CI)
# make tsan  - the SDK's tests and the Python tests under ThreadSanitizer, in
#              build-tsan (slow: not run by CI)

VENV   := .venv
PYTHON := $(CURDIR)/$(VENV)/bin/python
BUILD  := $(CURDIR)/build

.PHONY: all setup build test test-sdk test-python demo bench soak package-check clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja: CMakeLists.txt | setup
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja \
		-DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
		-DPython_EXECUTABLE=$(PYTHON) -DTARN_BUILD_TESTS=ON

# The development environment imports the modules straight from the build tree,
# after `make build` and `make demo` alike (a second checkout that shares the
# environment through a symbolic link does not redirect it, and its own targets
# find their build through PYTHONPATH). The environment is asked for its
# folder of packages as the recipe runs, once scripts/setup.sh has made it (a
# make variable would be expanded before), and the path file goes there only
# when that folder lies inside it.
define importable
@[ -L $(VENV) ] || $(PYTHON) scripts/dev-path.py $(VENV) $(BUILD)/python
endef

build: setup $(BUILD)/build.ninja
	$(VENV)/bin/cmake --build $(BUILD)
	$(importable)

# Every test skipped is listed with its reason, as pytest's -rs does: ctest's
# own list names them only, and GoogleTest tells the reason in the test's
# output (scripts/list-ctest-skips.py reads it from ctest's JUnit results).
# Under `make test` the list comes at the end, after the Python tests' and
# whatever the outcome of either: the C++ tests, then the Python tests (run
# whatever the C++ tests' outcome), then the list, then the outcome. A part
# of them: CTEST_ARGS (ctest's options, such as -R NAME) and PYTEST_ARGS
# (pytest's, tests by default).
CTEST_RESULTS := $(BUILD)/Testing/ctest-results.xml
CTEST_ARGS  :=
PYTEST_ARGS := tests
RUN_CTEST    = rm -f $(CTEST_RESULTS); \
	$(VENV)/bin/ctest --test-dir $(BUILD) --output-on-failure --output-junit $(CTEST_RESULTS) $(CTEST_ARGS)
RUN_PYTEST   = PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -rs $(PYTEST_ARGS)
LIST_SKIPS   = $(PYTHON) scripts/list-ctest-skips.py $(CTEST_RESULTS)

test-sdk: build
	@status=0; { $(RUN_CTEST); } || status=$$?; $(LIST_SKIPS); exit $$status

# -rs: the reason of every test skipped (what it needs that is missing here).
test-python: build
	$(RUN_PYTEST)

test: build
	@status=0; { $(RUN_CTEST); } || status=$$?; \
	echo "$(RUN_PYTEST)"; $(RUN_PYTEST) || status=$$?; \
	$(LIST_SKIPS); exit $$status

# The demonstration needs the three modules and the SDK libraries they load:
# the C++ tests, benchmarks and tools are left to `make test` and `make bench`.
MODULES := _tarn_base_313 _tarn_receive_313 _tarn_edge_313

demo:
	@echo "demo: set-up (scripts/setup.sh: the Debian packages and the .venv that are missing)"
	@bash scripts/setup.sh
	@echo "demo: configure (CMake into $(BUILD))"
	@$(MAKE) --no-print-directory $(BUILD)/build.ninja
	@echo "demo: build (the SDK libraries and the three modules)"
	$(VENV)/bin/cmake --build $(BUILD) --target $(MODULES)
	$(importable)
	@echo "demo: run (examples/demo.py)"
	PYTHONPATH=$(BUILD)/python $(PYTHON) examples/demo.py

# The benchmarks' own packages first (aravis's C client among them), then a
# configure that finds them, then the build.
bench: setup
	@TARN_APT_LIST=scripts/apt-bench-packages.txt bash scripts/setup.sh
	@[ ! -f $(BUILD)/build.ninja ] || $(VENV)/bin/cmake $(BUILD) >/dev/null
	$(MAKE) build
	PYTHONPATH=$(BUILD)/python $(PYTHON) bench/run.py

# Then every object kind that starts threads or sessions, 10,000 cycles each
# (tests/hostile/test_growth.py, which runs fewer under make test).
soak: build
	$(PYTHON) bench/soak.py
	TARN_GROWTH_CYCLES=10000 PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -rs -s tests/hostile/test_growth.py

# $(call sanitized_build,DIR,FLAGS): configures and builds everything, the
# tests included, in DIR with FLAGS for compiling and every kind of link.
define sanitized_build
$(VENV)/bin/cmake -S . -B $(1) -G Ninja \
	-DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
	-DPython_EXECUTABLE=$(PYTHON) -DTARN_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	"-DCMAKE_C_FLAGS=$(2)" "-DCMAKE_CXX_FLAGS=$(2)" \
	"-DCMAKE_EXE_LINKER_FLAGS=$(2)" "-DCMAKE_SHARED_LINKER_FLAGS=$(2)" \
	"-DCMAKE_MODULE_LINKER_FLAGS=$(2)"
$(VENV)/bin/cmake --build $(1)
endef

# A build of its own with both sanitizers (vptr checks left out: type
# information is hidden across the libraries), then the C++ tests and the
# Python tests under them, Python with the sanitizer runtime preloaded.
# Leaks are not reported (the interpreter keeps memory to its end);
# TARN_SANITIZED tells child programs to set no address-space limit, which
# the sanitizer's shadow memory exceeds; instead, a single allocation beyond
# 3 GiB (that limit) fails at once: malloc returns null, as it does under the limit.
# Measures of memory are left out (HACKING.md): they count the normal
# allocator's memory, which the sanitizer's allocator (its quarantine of
# freed blocks) replaces; the growth test runs in make test.
ASAN_BUILD := $(CURDIR)/build-asan
ASAN_FLAGS := -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer
ASAN_ENV    = TARN_SANITIZED=1 \
	ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1:strict_init_order=1:allocator_may_return_null=1:max_allocation_size_mb=3072 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ASAN_PRELOAD = $(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libubsan.so)

.PHONY: asan
asan: setup
	$(call sanitized_build,$(ASAN_BUILD),$(ASAN_FLAGS))
	$(ASAN_ENV) $(VENV)/bin/ctest --test-dir $(ASAN_BUILD) --output-on-failure
	$(ASAN_ENV) LD_PRELOAD="$(ASAN_PRELOAD)" TARN_BUILD_DIR=$(ASAN_BUILD) PYTHONPATH=$(ASAN_BUILD)/python \
		$(PYTHON) -m pytest -rs tests --ignore=tests/hostile/test_growth.py

# A build of its own under ThreadSanitizer, then the C++ tests (among them the
# programs that run every object kind at once, sdk/tests/together) and the
# Python tests, Python through scripts/tsan/python: the runtime preloaded into
# the interpreter alone (no shell takes it, and the tests start their children
# through one), its own Python children started through the wrapper again. Any
# report fails its test (the runtime's exit code; one in pytest's own process,
# the run, whose standard error pytest leaves uncaptured so that the report
# shows); scripts/tsan.supp names the reports of code outside the project and
# of the threads left to the process's end. die_after_fork=0: a child forked
# from a program with threads goes on to its exec. TARN_SANITIZED and the
# allocations beyond 3 GiB as for make asan. Left out: the tests of rates
# that the sanitizer's slowdown cannot keep, and the Python tests of
# TSAN_PYTHON_SKIPS (HACKING.md).
TSAN_BUILD := $(CURDIR)/build-tsan
TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer
TSAN_ENV    = TARN_SANITIZED=1 \
	TSAN_OPTIONS=second_deadlock_stack=1:history_size=4:die_after_fork=0:allocator_may_return_null=1:max_allocation_size_mb=3072:suppressions=$(CURDIR)/scripts/tsan.supp
TSAN_RATES := GvspFastcam|FastcamStream|ImpairedLinkStream|GvspRing\.AReceiverThatCannotKeepUp|GvspRing\.AnAutomaticReceiverLeavesJumbo|GvspReceive\.ResendRecovers
# The Python tests left out (HACKING.md): a rate and resends in time that the
# slowdown cannot keep, the children forked from a program with threads, which the runtime does not
# follow, and a program that reads on purpose the image of a buffer it gave
# back to its pipeline while the stream fills it (make asan checks its memory).
TSAN_PYTHON_SKIPS := \
	--deselect tests/receive/test_stream_receive.py::test_fastcam_large_frames_at_a_high_rate_arrive_whole \
	--deselect tests/edge/test_gendc_streaming.py::test_lost_packets_fail_the_container_or_are_resent \
	--deselect tests/hostile/test_fork.py::test_a_forked_child_leaves_what_it_inherited_to_its_parent \
	--deselect tests/hostile/test_fork.py::test_the_software_device_starts_again_while_children_hold_its_port \
	--deselect 'tests/hostile/test_lending.py::test_lent_objects_let_go_of_early[pipeline-buffers-given-back]'
TSAN_PYTHON = TARN_TSAN_PYTHON=$(PYTHON) TARN_TSAN_RUNTIME=$(shell $(CXX) -print-file-name=libtsan.so) \
	TARN_BUILD_DIR=$(TSAN_BUILD) PYTHONPATH=$(TSAN_BUILD)/python $(CURDIR)/scripts/tsan/python

.PHONY: tsan
tsan: setup
	$(call sanitized_build,$(TSAN_BUILD),$(TSAN_FLAGS))
	$(TSAN_ENV) $(VENV)/bin/ctest --test-dir $(TSAN_BUILD) --output-on-failure -E '$(TSAN_RATES)'
	$(TSAN_ENV) $(TSAN_PYTHON) -m pytest -rs --capture=sys tests --ignore=tests/hostile/test_growth.py \
		$(TSAN_PYTHON_SKIPS)

# Builds the wheel with scikit-build-core and imports it in a fresh environment.
package-check: setup
	bash scripts/package-check.sh

clean:
	rm -rf $(BUILD)
