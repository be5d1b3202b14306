# Two commands set up everything: `make demo` and `make check`.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build/release
ASAN := build/sanitize

# A user needs the results, not the build tool's directory changes.
MAKEFLAGS += --no-print-directory

.PHONY: all demo check test sanitize install fuzz bench clean windows check-windows check-portable

# Quiet: the build's log is shown only when it fails.
all:
	@mkdir -p $(BUILD)
	@if ! { cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTFG_TESTS=OFF && \
	        cmake --build $(BUILD) -j $(JOBS) --target tfg; } >$(BUILD)/build.log 2>&1; then \
	  echo "The build failed; its log ($(BUILD)/build.log) ends with:"; tail -n 40 $(BUILD)/build.log; \
	  echo "Build failed."; exit 1; \
	fi

demo: all
	@bash examples/demo.sh $(BUILD)/tfg

test:
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTFG_TESTS=ON >/dev/null
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DTFG_SANITIZE=ON -DTFG_TESTS=ON >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# Both builds, quietly; the last line is the verdict and counts the tests of both.
check:
	@bash tests/setup.sh
	@bash tests/run_check.sh

# The whole suite once more with the Linux-only system calls compiled out,
# as the program runs on macOS and the BSDs.
check-portable:
	@bash tests/setup.sh
	@bash tests/run_check.sh portable

# tfg.exe for 64-bit Windows, cross-compiled (mingw-w64), and its zip in dist/.
windows:
	@bash packaging/windows.sh

# tfg.exe under Wine against the Linux tfg: the same commands on the test
# data must give the same files and console text.
check-windows: all windows
	@bash tests/windows/check.sh

install: all
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 755 $(BUILD)/tfg $(DESTDIR)$(PREFIX)/bin/tfg
	install -m 644 man/tfg.1 $(DESTDIR)$(PREFIX)/share/man/man1/tfg.1

fuzz:
	$(MAKE) -C fuzz

bench: all
	bash bench/run.sh

clean:
	rm -rf build dist
