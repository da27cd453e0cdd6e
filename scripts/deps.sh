# Sourced by scripts/run and scripts/test: installs the Debian packages the build needs, and
# only when one is missing, so a second run goes straight to the build.
QUELLOT_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-webengine-dev
  libqt6webenginecore6-bin libcurl4-openssl-dev libxml2-dev libssl-dev libzip-dev
  libcpp-httplib-dev libmicrohttpd-dev systemd zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth fonts-noto-cjk fonts-noto-color-emoji qt6-translations-l10n zip
  imagemagick curl libsqlite3-dev libpng-dev nlohmann-json3-dev libxapian-dev strace haproxy libroaring-dev)

# What checks the Debian package (CI's packager lane); the build does not need them.
QUELLOT_PACKAGING_TOOLS=(dpkg-dev lintian appstream desktop-file-utils man-db)

quellot_install_deps() { quellot_install_packages "${QUELLOT_PACKAGES[@]}"; }

# Installs the named packages that are missing.
quellot_install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures with one of CMakePresets.json's presets (QUELLOT_PRESET, dev by default) into the
# given folder and builds everything, or only the targets QUELLOT_TARGETS names; further
# arguments go to the configure step.
quellot_build() {
  local dir="$1" targets=()
  shift
  [ -n "${QUELLOT_TARGETS:-}" ] && read -r -a targets <<< "--target $QUELLOT_TARGETS"
  cmake -S "$QUELLOT_ROOT" --preset "${QUELLOT_PRESET:-dev}" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}

# Every test of a build folder; none found is a failure, not a pass.
quellot_ctest() {
  (cd "$1" && QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
    QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
    ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 300)
}
