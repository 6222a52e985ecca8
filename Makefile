# Korvo Server: make run | make test | make deps | make build | make bench | make fuzz
BUILD ?= build
JOBS ?= $(shell nproc)
SANITIZE ?= 0
ISOLATED ?= $(abspath $(firstword $(wildcard ../shared/tools/isolated) scripts/isolated))
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= json escape multipart getresponse http elf static_files placeholder
ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS += -DKORVO_SANITIZE=ON
# Stricter than the defaults; undefined behaviour stops the test with a stack trace.
export ASAN_OPTIONS ?= detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
endif

.PHONY: deps build run test bench fuzz clean format format-check

deps:
	./scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@echo "korvo-server: serving $(BUILD)/server on http://127.0.0.1:8081/"
	cd $(BUILD)/server && ./korvo-server 8081

test: build
	cd $(BUILD) && $(ISOLATED) ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	./scripts/deps.sh bench
	$(ISOLATED) ./bench/run.sh $(BUILD)

# libFuzzer programs (clang) run FUZZ_SECONDS each; see fuzz/run.sh.
fuzz:
	./scripts/deps.sh fuzz
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS:%=%_fuzz)
	$(ISOLATED) ./fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

format:
	find platform engine requests host vcls apps tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

# The sources as the repository's .clang-format writes them (CI checks this).
format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build build-sanitize build-fuzz
