# Korvo Server: make run | make test | make deps | make build | make bench
BUILD ?= build
JOBS ?= $(shell nproc)
SANITIZE ?= 0
ISOLATED ?= $(abspath $(firstword $(wildcard ../shared/tools/isolated) scripts/isolated))
CMAKE_FLAGS ?=
ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS += -DKORVO_SANITIZE=ON
endif

.PHONY: deps build run test bench clean format

deps:
	./scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/server && ./korvo-server 8081

test: build
	cd $(BUILD) && $(ISOLATED) ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	./scripts/deps.sh bench
	$(ISOLATED) ./bench/run.sh $(BUILD)

format:
	find platform engine requests host vcls apps tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build build-sanitize
