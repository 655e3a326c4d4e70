# Shared by the set-up commands: package install and the build directory.
# Sourced, not run.

TEVRA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TEVRA_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-httpserver-dev qt6-websockets-dev
    qt6-translations-l10n libgl-dev libyajl-dev libbenchmark-dev patchelf desktop-file-utils dbus-daemon
    dpkg-dev file lintian)
# What scripts/deb-check needs besides: a fresh Debian root and a way to ask the stand-in server.
TEVRA_DEB_CHECK_PACKAGES=(debootstrap curl)

missing_packages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || printf '%s\n' "$pkg"
    done
}

# Whether sudo can run the install: without a password, or asking for it on
# the terminal that standard input is. Without a terminal a password prompt
# could never be answered; sudo asks on the controlling terminal, which a
# process started by `su -c` has none of, even with a terminal as input.
sudo_can_install() {
    command -v sudo >/dev/null || return 1
    sudo -n true 2>/dev/null && return 0
    [ -t 0 ] && { : </dev/tty; } 2>/dev/null
}

# ensure_packages PKG...: installs what is missing, as root or through sudo;
# otherwise names the exact command and fails.
ensure_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    local cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get update -q && DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
    elif sudo_can_install; then
        echo "Installing the missing packages through sudo: ${missing[*]}" >&2
        sudo DEBIAN_FRONTEND=noninteractive apt-get update -q && sudo DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
    else
        echo "Missing packages. Install them with:" >&2
        echo "  sudo ${cmd[*]}" >&2
        return 1
    fi
}

# build_tree DIR [CMAKE ARGS...]: configures DIR once, then builds it incrementally.
build_tree() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$TEVRA_ROOT" -B "$dir" -G Ninja "$@" || return 1
    fi
    cmake --build "$dir" --parallel "${TEVRA_JOBS:-$(nproc)}"
}

# sanitizer_build_dir [NAMES]: build/ for a plain build, build-<names>/ (commas as dashes) for a sanitizer one.
sanitizer_build_dir() {
    if [ -n "${1:-}" ]; then
        printf '%s\n' "$TEVRA_ROOT/build-${1//,/-}"
    else
        printf '%s\n' "$TEVRA_ROOT/build"
    fi
}

# export_run_environment: what the suites and the programs they start run with.
# The programs (tevra-gui, tevra-demo-server) are built with the same sanitizer
# and read these options too; like the suites, they ignore the toolkit's own
# accesses, and a fork that only execs a program is not fatal.
export_run_environment() {
    export QT_QPA_PLATFORM=offscreen
    export TSAN_OPTIONS=${TSAN_OPTIONS:-"halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 die_after_fork=0"}
    export ASAN_OPTIONS=${ASAN_OPTIONS:-"detect_leaks=0"}
}
