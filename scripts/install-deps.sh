#!/usr/bin/env bash
# Installs the Debian 12 packages the client, its tests and its benches need.
# Quick when everything is present already: apt is only touched for missing packages.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache mold pkg-config
  qt6-base-dev qt6-declarative-dev qcoro-qt6-dev
  qml6-module-qtqml qml6-module-qtqml-models
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  nlohmann-json3-dev libtsl-ordered-map-dev libqrencode-dev libssl-dev openssl
  xvfb xauth libgl1-mesa-dri
  # A window manager that closes a window on request, for the window-close test; a system
  # tray and a pointer driver for the tray test.
  openbox wmctrl trayer xdotool
  # Names the line of a call the by-path file act check finds (llvm-objdump reads DWARF 5 line
  # tables right).
  llvm
  # Renders the application's logo from its SVG at build time.
  librsvg2-bin
  # The views: Chinese glyphs, the Material icon font and the flag emoji of the language button.
  fonts-wqy-microhei fonts-material-design-icons-iconfont fonts-noto-color-emoji
  # Qt's own texts (its file dialog) in Chinese.
  qt6-translations-l10n
  # The server cards' country flags, copied into the bundle by the build.
  iso-flags-png-320x240
  # zbarimg decodes the saved QR code images in the share dialog's tests.
  zbar-tools
  v2ray
  microsocks dante-server curl
  # The Win32 layer's tests: the mingw-w64 C++ compiler for 64-bit Windows (posix threads) and
  # Wine to run what it builds. Only the 64-bit parts: the client is a 64-bit program.
  g++-mingw-w64-x86-64-posix wine wine64
)

# Peers the benches compare against (bench/README.md); they skip a peer that is missing.
bench_packages=(socat privoxy tinyproxy apache2-utils)
if [ "${QUORVIA_BENCH_DEPS:-0}" = "1" ]; then
  packages+=("${bench_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The country table the build makes the smart mode's China address list from: Debian's
# tor-geoipdb. Installing that package would bring the tor daemon with it (a dependency), and
# only the table is wanted, so the package is fetched and unpacked on its own, never installed.
geoip_dir=/usr/local/share/quorvia/tor-geoipdb
if [ ! -f /usr/share/tor/geoip ] && [ ! -f "$geoip_dir/usr/share/tor/geoip" ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  download_dir="$(mktemp -d)"
  chmod 0777 "$download_dir"
  if ! (cd "$download_dir" && apt-get download -qq tor-geoipdb >/dev/null 2>&1); then
    $sudo_cmd apt-get update -qq
    (cd "$download_dir" && apt-get download -qq tor-geoipdb >/dev/null 2>&1) || true
  fi
  deb="$(ls "$download_dir"/tor-geoipdb_*.deb 2>/dev/null | head -1)"
  if [ -n "$deb" ]; then
    $sudo_cmd mkdir -p "$geoip_dir"
    $sudo_cmd dpkg-deb -x "$deb" "$geoip_dir"
    dpkg-deb -f "$deb" Version | $sudo_cmd tee "$geoip_dir/VERSION" >/dev/null
  else
    echo "install-deps: tor-geoipdb could not be fetched; the build will use the fallback China ranges" >&2
  fi
  rm -rf "$download_dir"
fi
