# Thin wrapper around CMake. `make test` and `make run` work on a fresh Debian 12
# machine: both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps deps-windows configure build run test bench fuzz format clean windows test-windows check-locks

deps:
	scripts/install-deps

deps-windows:
	scripts/install-deps --windows

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	$(BUILD)/src/quorvane

# The Linux suites, then the browser tests, then the lock contracts checked by clang,
# then quorvane.exe cross-built and checked end to end under Wine, then the Windows
# unit tests under Wine.
test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	@if [ -x tests/e2e/run ]; then tests/e2e/run $(BUILD); fi
	$(MAKE) check-locks
	$(MAKE) test-windows

# Only clang reads the lock annotations (common/thread_annotations.h): the libraries
# and the program built with it, every warning an error, so a field touched without
# its lock or a ...Locked function called without it fails the run.
CLANGBUILD ?= build-clang
check-locks: deps
	CXX=clang++-16 CC=clang-16 cmake -S . -B $(CLANGBUILD) -DCMAKE_BUILD_TYPE=Debug -DQV_WERROR=ON \
	  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(CLANGBUILD) -j $(JOBS)

# Windows: quorvane.exe cross-compiled with MinGW-w64 (one static program), with the
# libraries scripts/mingw-libs built from Debian's sources. Its unit tests run under
# Wine in a prefix of their own, made once, with one wineserver kept alive for the run.
WINBUILD ?= build-windows
WINEPREFIX_TESTS ?= $(abspath $(WINBUILD))/wine-prefix

windows: deps-windows
	cmake -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DQV_MINGW_PREFIX=$$(scripts/mingw-libs --prefix) -DQV_WEBVIEW2_SDK=$$(scripts/webview2-sdk --path) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON \
	  -DQV_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(WINBUILD) -j $(JOBS) --target quorvane

# A host that cannot run x86-64 Windows programs (64-bit Arm) still builds them all,
# and skips the runs under Wine with one line saying why.
test-windows: windows
	cmake --build $(WINBUILD) -j $(JOBS)
	@if reason=$$(scripts/wine-run --cannot-run); then echo "test-windows: Windows tests built, not run: $$reason"; exit 0; fi; \
	  set -x; xvfb-run -a tests/windows/smoke $(WINBUILD) && \
	  export WINEPREFIX=$(WINEPREFIX_TESTS) WINEDEBUG=-all && \
	  scripts/wine-run --start && \
	  { cd $(WINBUILD) && xvfb-run -a ctest --output-on-failure -j $(JOBS) --timeout 600; status=$$?; wineserver -k; exit $$status; }

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-bench -j $(JOBS)
	scripts/run-bench build-bench

# libFuzzer targets need clang; Debian's clang-16 understands the C++23 library.
fuzz: deps
	CXX=clang++-16 CC=clang-16 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-bench build-fuzz $(CLANGBUILD)

# Installing on this machine: `make build`, then `sudo make install` (PREFIX defaults
# to /usr/local; DESTDIR stages the files for a package). The program, its PDF
# helper and its window module live together in $(PREFIX)/lib/quorvane, stripped,
# since the program looks for both beside itself; $(PREFIX)/bin/quorvane points
# there. The desktop entry makes the launcher findable in the desktop's menu, and
# the XDG autostart entry (in /etc/xdg/autostart, where sessions look, whatever the
# prefix) starts it hidden at login, for the hotkey to show. `make uninstall` removes exactly these
# files and leaves each user's own data alone.
#
# The paths reach the recipes through the environment ("$$PREFIX"), never as text
# spliced into a command or a printf format, so a prefix with spaces, quotes or %
# is installed as it stands; scripts/desktop-exec quotes it for the Exec lines and
# refuses one no desktop entry can name, before anything is installed.
PREFIX ?= /usr/local
AUTOSTARTDIR ?= /etc/xdg/autostart
export PREFIX DESTDIR AUTOSTARTDIR
DESKTOP_HEAD = '[Desktop Entry]' 'Type=Application' 'Name=Quorvane' 'Comment=Search files, calculate and ask from the keyboard'
DESKTOP_TAIL = 'Icon=quorvane' 'Terminal=false' 'Categories=Utility;' 'StartupNotify=false'

.PHONY: install uninstall

install:
	@for f in quorvane quorvane-pdf-text quorvane-window.so; do \
	  [ -x "$(BUILD)/src/$$f" ] || { echo "$(BUILD)/src/$$f is missing: run make build first" >&2; exit 1; }; \
	done
	@scripts/desktop-exec "$$PREFIX/bin/quorvane" >/dev/null
	install -Dm755 -s $(BUILD)/src/quorvane "$$DESTDIR$$PREFIX/lib/quorvane/quorvane"
	install -Dm755 -s $(BUILD)/src/quorvane-pdf-text "$$DESTDIR$$PREFIX/lib/quorvane/quorvane-pdf-text"
	install -Dm644 -s $(BUILD)/src/quorvane-window.so "$$DESTDIR$$PREFIX/lib/quorvane/quorvane-window.so"
	install -d "$$DESTDIR$$PREFIX/bin"
	ln -sfn ../lib/quorvane/quorvane "$$DESTDIR$$PREFIX/bin/quorvane"
	install -Dm644 frontend/img/logo.svg "$$DESTDIR$$PREFIX/share/icons/hicolor/scalable/apps/quorvane.svg"
	install -d "$$DESTDIR$$PREFIX/share/applications" "$$DESTDIR$$AUTOSTARTDIR"
	exec=$$(scripts/desktop-exec "$$PREFIX/bin/quorvane") && \
	printf '%s\n' $(DESKTOP_HEAD) "Exec=$$exec" $(DESKTOP_TAIL) \
	  > "$$DESTDIR$$PREFIX/share/applications/quorvane.desktop" && \
	printf '%s\n' $(DESKTOP_HEAD) "Exec=env QUORVANE_START_HIDDEN=1 $$exec" $(DESKTOP_TAIL) 'X-GNOME-Autostart-enabled=true' \
	  > "$$DESTDIR$$AUTOSTARTDIR/quorvane.desktop"
	chmod 644 "$$DESTDIR$$PREFIX/share/applications/quorvane.desktop" "$$DESTDIR$$AUTOSTARTDIR/quorvane.desktop"

uninstall:
	rm -f "$$DESTDIR$$PREFIX/lib/quorvane/quorvane" "$$DESTDIR$$PREFIX/lib/quorvane/quorvane-pdf-text" \
	  "$$DESTDIR$$PREFIX/lib/quorvane/quorvane-window.so" \
	  "$$DESTDIR$$PREFIX/bin/quorvane" "$$DESTDIR$$PREFIX/share/applications/quorvane.desktop" \
	  "$$DESTDIR$$PREFIX/share/icons/hicolor/scalable/apps/quorvane.svg" "$$DESTDIR$$AUTOSTARTDIR/quorvane.desktop"
	rmdir "$$DESTDIR$$PREFIX/lib/quorvane" 2>/dev/null || true
	@echo "Each user's own data is left in place: ~/.local/share/quorvane (history, launches, sign-in) and ~/.cache/quorvane (the index); remove them by hand to forget them."
