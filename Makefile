# Two commands set up everything: `make demo` and `make check`.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build/release
ASAN := build/sanitize

.PHONY: all demo check test sanitize install fuzz bench clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTFG_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tfg

demo: all
	$(BUILD)/tfg -E -i -v examples/mapset.img

test:
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTFG_TESTS=ON >/dev/null
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DTFG_SANITIZE=ON -DTFG_TESTS=ON >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# Both builds, quietly; the last line counts the tests of both.
check:
	@bash tests/run_check.sh

install: all
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 755 $(BUILD)/tfg $(DESTDIR)$(PREFIX)/bin/tfg
	install -m 644 man/tfg.1 $(DESTDIR)$(PREFIX)/share/man/man1/tfg.1

fuzz:
	$(MAKE) -C fuzz

bench: all
	bash bench/run.sh

clean:
	rm -rf build
