# HINTORA: the two everyday commands are `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD := build
SANBUILD := build-san

.PHONY: all run serve test tests-on bench fuzz deps test-deps clean install package
# The loopback port `make serve` listens on.
PORT ?= 2323
# Where `make install` puts the door (DESTDIR=... stages it elsewhere).
PREFIX ?= /usr/local

# The two programs, nothing else: the tests are built by `make test` only
# (the same build directory; building the programs never builds a test).
all: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target hintora hintora-catalog

# What building the door needs; test-deps adds what the tests need.
deps:
	@./.ci/deps --build

test-deps:
	@./.ci/deps

$(BUILD)/Makefile: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHINTORA_BUILD_TESTS=OFF

$(SANBUILD)/Makefile: | test-deps
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DHINTORA_SANITIZE=ON -DHINTORA_BUILD_TESTS=ON

# The build directory with the tests and benchmarks switched on.
tests-on: all | test-deps
	cmake -S . -B $(BUILD) -DHINTORA_BUILD_TESTS=ON >/dev/null

# Build, then run the door in local mode on the bundled example.
run: all
	cd examples && ../$(BUILD)/hintora door.cfg LOCAL

# Build, then take telnet callers on a loopback port, each on a node of its
# own with a DOOR32.SYS naming its socket (make serve PORT=2424).
serve: all
	examples/serve $(BUILD)/hintora $(PORT)

# Install the programs, the manual pages, the README, the sysop's guide and
# the examples under PREFIX (bin/, libexec/hintora/, share/man/man1/,
# share/doc/hintora/).
install: all
	cmake --build $(BUILD) -j $(JOBS) --target man_pages
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Build the .deb and the .tar.gz release archive into build/ (the .deb's
# programs load the system's C++ runtime and libtelnet, the archive's carry
# them).
package: all
	cmake --build $(BUILD) -j $(JOBS) --target man_pages system_runtime_programs
	cd $(BUILD) && cpack

# Build and run every test: once plainly and once under ASan and UBSan.
test: tests-on $(SANBUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANBUILD) && ctest --output-on-failure -j $(JOBS)

# Build, then print the benchmarks' figures (bench/README.md says what each
# row means).
bench: tests-on
	cmake --build $(BUILD) -j $(JOBS)
	bench/run $(BUILD)

# Build the fuzz targets with clang and run each for FUZZ_SECONDS.
fuzz:
	fuzz/run

clean:
	rm -rf $(BUILD) $(SANBUILD) build-fuzz
